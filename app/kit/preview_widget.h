#pragma once
// The page preview: shows the current page of a page document at a zoom, pages
// through it and prints it on a printer of the printer list.

#include "kit/printers.h"

#include <QAbstractScrollArea>

#include <optional>

namespace kit {

class PageDocument;

class PreviewWidget : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Shows its own document, or the given one (not owned).
    explicit PreviewWidget(QWidget *parent = nullptr, PageDocument *document = nullptr);

    PageDocument &document() { return *doc_; }
    const PageDocument &document() const { return *doc_; }

    // Zoom in percent of the page's real size (100 after construction).
    int zoom() const { return zoom_; }
    void setZoom(int percent);
    int zoomStep() const { return zoomStep_; }
    void setZoomStep(int step) { zoomStep_ = step > 0 ? step : 1; }
    void zoomIn();
    // Only while the zoom is above one step.
    void zoomOut();

    // The page shown is the document's current page.
    int pageCount() const;
    int currentPage() const;
    void setCurrentPage(int page);
    void firstPage() { setCurrentPage(1); }
    void previousPage() { setCurrentPage(currentPage() - 1); }
    void nextPage() { setCurrentPage(currentPage() + 1); }
    void lastPage() { setCurrentPage(pageCount()); }

    // The printer that printing uses: the one set, else the system's default one,
    // asked for when first needed.
    const PrinterEntry &printer() const;
    void setPrinter(const PrinterEntry &printer) { printer_ = printer; }
    // Asked before the PDF printer replaces an existing file; without it none is replaced.
    void setReplaceQuestion(ReplaceQuestion question) { mayReplace_ = std::move(question); }
    // pageDone is told after each printed page and may cancel between pages.
    PrintOutcome printRange(int from, int to, const ProgressStep &pageDone = {});
    PrintOutcome printCurrentPage(const ProgressStep &pageDone = {})
    {
        return printRange(currentPage(), currentPage(), pageDone);
    }

    // One screen pixel per page unit at 100 % on a 96-dpi screen.
    double scale() const;

signals:
    void pageChanged(int page);
    void zoomChanged(int percent);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void updateScrollBars();
    QRect pageRect() const;

    PageDocument *doc_;
    int zoom_ = 100;
    int zoomStep_ = 10;
    mutable std::optional<PrinterEntry> printer_;
    ReplaceQuestion mayReplace_;
};

} // namespace kit
