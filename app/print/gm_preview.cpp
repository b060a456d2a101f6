#include "print/gm_preview.h"

#include "kit/page_renderer.h"
#include "print/printers.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace print {

// The paper at the preview's zoom; paints only what is exposed.
class PageView : public QWidget {
public:
    PageView(TGmPreview *preview, QWidget *parent) : QWidget(parent), preview_(preview)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.fillRect(event->rect(), Qt::white);
        painter.setClipRect(event->rect());
        double scale = preview_->zoom() / 100.0;
        painter.scale(scale, scale);
        kit::renderPage(preview_->document(), preview_->currentPage(), painter);
    }

private:
    TGmPreview *preview_;
};

} // namespace print

TGmPreview::TGmPreview(QWidget *parent)
    : QScrollArea(parent), document_(new kit::PageDocument(this)), view_(nullptr)
{
    view_ = new print::PageView(this, this);
    setWidget(view_);
    setWidgetResizable(false);
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setBackgroundRole(QPalette::Dark);
    printers_ = print::printerNames();
    printerIndex_ = print::currentPrinterIndex(printers_);
    connect(document_, &kit::PageDocument::changed, this, [this] { relayout(); });
    relayout();
}

TGmPreview::~TGmPreview() = default;

void TGmPreview::setCurrentPage(int page)
{
    if (page < 1 || page > pageCount() || page == currentPage())
        return;
    document_->setCurrentPage(page);
    view_->update();
    emit pageChanged(page);
}

void TGmPreview::setZoom(int percent)
{
    percent = std::clamp(percent, 1, maxZoom);
    if (percent == zoom_)
        return;
    zoom_ = percent;
    relayout();
    emit zoomChanged(zoom_);
}

void TGmPreview::setPrinterIndex(int index)
{
    if (index >= 0 && index < printers_.size())
        printerIndex_ = index;
}

bool TGmPreview::printRange(int from, int to)
{
    from = std::max(from, 1);
    to = std::min(to, pageCount());
    if (from > to || printerIndex_ < 0 || printerIndex_ >= printers_.size())
        return false;
    return print::printDocument(this, *document_, printers_.at(printerIndex_), from, to);
}

void TGmPreview::relayout()
{
    double scale = zoom_ / 100.0;
    view_->resize(std::max(1, static_cast<int>(std::lround(pageWidth() * scale))),
                  std::max(1, static_cast<int>(std::lround(pageHeight() * scale))));
    view_->update();
}
