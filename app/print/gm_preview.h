#pragma once
// The page preview of the print window: shows one page of a page document at a zoom
// in percent, moves between pages, and prints page ranges on the chosen printer.
// Callers draw on its canvas (the document; drawing goes to the current page) in
// page units of 1/96 inch.

#include "kit/page_document.h"

#include <QScrollArea>
#include <QStringList>

namespace print {
class PageView;
}

class TGmPreview : public QScrollArea {
    Q_OBJECT
public:
    // The highest zoom the preview shows, in percent.
    static constexpr int maxZoom = 500;

    explicit TGmPreview(QWidget *parent = nullptr);
    ~TGmPreview() override;

    // The page canvas: font, pen, text width, text, lines, page width and height.
    kit::PageDocument &canvas() { return *document_; }
    const kit::PageDocument &document() const { return *document_; }

    void setOrientation(kit::PageOrientation orientation) { document_->setOrientation(orientation); }
    kit::PageOrientation orientation() const { return document_->orientation(); }
    int pageWidth() const { return document_->pageWidth(); }
    int pageHeight() const { return document_->pageHeight(); }
    void setMargins(double left, double top, double right, double bottom)
    {
        document_->setMargins(left, top, right, bottom);
    }

    void clear() { document_->clear(); }
    void beginUpdate() { document_->beginUpdate(); }
    void endUpdate() { document_->endUpdate(); }

    int pageCount() const { return document_->pageCount(); }
    int currentPage() const { return document_->currentPage(); }
    // Out-of-range pages are ignored.
    void setCurrentPage(int page);
    void firstPage() { setCurrentPage(1); }
    void prevPage() { setCurrentPage(currentPage() - 1); }
    void nextPage() { setCurrentPage(currentPage() + 1); }
    void lastPage() { setCurrentPage(pageCount()); }

    // Zoom in percent, 1 to maxZoom.
    int zoom() const { return zoom_; }
    void setZoom(int percent);
    int zoomStep() const { return zoomStep_; }
    void setZoomStep(int step) { zoomStep_ = step > 0 ? step : 1; }

    // The printers to choose from and the one printing goes to.
    QStringList printers() const { return printers_; }
    int printerIndex() const { return printerIndex_; }
    void setPrinterIndex(int index);
    // Pages from..to clamped to the document (nothing when from > to after that).
    bool printRange(int from, int to);
    bool printCurrentPage() { return printRange(currentPage(), currentPage()); }

signals:
    void pageChanged(int page);
    void zoomChanged(int percent);

private:
    void relayout();

    kit::PageDocument *document_;
    print::PageView *view_;
    int zoom_ = 100;
    int zoomStep_ = 10;
    QStringList printers_;
    int printerIndex_ = -1;
};
