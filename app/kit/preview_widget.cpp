/*
 * Shows the document's current page as paper on a grey backdrop, scaled from page units to pixels
 * by zoom and screen resolution, and prints page ranges through the printer list. pageRect places
 * the paper from that scale and the scroll bar values, updateScrollBars sizes the bars from it,
 * and paintEvent draws there with renderPage. Document changes, zoom and resizes re-range the bars
 * and repaint.
 */
#include "kit/preview_widget.h"

#include "kit/page_document.h"
#include "kit/page_renderer.h"
#include "kit/printers.h"

#include <QPainter>
#include <QScrollBar>

#include <cmath>

namespace kit {
namespace {
constexpr int paperGap = 12;
}

PreviewWidget::PreviewWidget(QWidget *parent, PageDocument *document)
    : QAbstractScrollArea(parent), doc_(document ? document : new PageDocument(this))
{
    viewport()->setAutoFillBackground(false);
    connect(doc_, &PageDocument::changed, this, [this] {
        updateScrollBars();
        viewport()->update();
    });
    updateScrollBars();
}

void PreviewWidget::setZoom(int percent)
{
    percent = std::max(percent, 1);
    if (percent == zoom_)
        return;
    zoom_ = percent;
    updateScrollBars();
    viewport()->update();
    emit zoomChanged(zoom_);
}

void PreviewWidget::zoomIn()
{
    setZoom(zoom_ + zoomStep_);
}

void PreviewWidget::zoomOut()
{
    // At or below one step the zoom stays put, e.g. 10 % with a step of 10.
    if (zoom_ > zoomStep_)
        setZoom(zoom_ - zoomStep_);
}

int PreviewWidget::pageCount() const
{
    return doc_->pageCount();
}

int PreviewWidget::currentPage() const
{
    return doc_->currentPage();
}

void PreviewWidget::setCurrentPage(int page)
{
    if (page < 1 || page > pageCount() || page == currentPage())
        return;
    doc_->setCurrentPage(page);
    viewport()->update();
    emit pageChanged(page);
}

const PrinterEntry &PreviewWidget::printer() const
{
    // Cached on first use, so a later change of the system's default is not seen.
    if (!printer_)
        printer_ = PrinterList::current().defaultPrinter();
    return *printer_;
}

PrintOutcome PreviewWidget::printRange(int from, int to, const ProgressStep &pageDone)
{
    return PrinterList::print(*doc_, printer(), from, to, this, pageDone, mayReplace_);
}

double PreviewWidget::scale() const
{
    return zoom_ / 100.0 * logicalDpiX() / unitsPerInch;
}

QRect PreviewWidget::pageRect() const
{
    int w = static_cast<int>(std::lround(doc_->pageWidth() * scale()));
    int h = static_cast<int>(std::lround(doc_->pageHeight() * scale()));
    // A narrower page is centred (viewport 800, page 600 gives x 100); a wider one keeps paperGap
    // at its left and moves with the scroll bar.
    int x = std::max(paperGap, (viewport()->width() - w) / 2) - horizontalScrollBar()->value();
    int y = paperGap - verticalScrollBar()->value();
    return QRect(x, y, w, h);
}

void PreviewWidget::updateScrollBars()
{
    QRect page = pageRect();
    QSize area = viewport()->size();
    // Leaves paperGap on both sides: page 900 in viewport 800 scrolls 0..124.
    horizontalScrollBar()->setRange(0, std::max(0, page.width() + 2 * paperGap - area.width()));
    verticalScrollBar()->setRange(0, std::max(0, page.height() + 2 * paperGap - area.height()));
    horizontalScrollBar()->setPageStep(area.width());
    verticalScrollBar()->setPageStep(area.height());
    verticalScrollBar()->setSingleStep(20);
    horizontalScrollBar()->setSingleStep(20);
}

void PreviewWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), QColor(0x80, 0x80, 0x80));
    QRect page = pageRect();
    painter.fillRect(page.translated(4, 4), QColor(0x40, 0x40, 0x40));
    painter.fillRect(page, Qt::white);
    // Clipped before the transform, so drawing outside the paper stops at its edge.
    painter.setClipRect(page);
    painter.translate(page.topLeft());
    painter.scale(scale(), scale());
    renderPage(*doc_, currentPage(), painter);
}

void PreviewWidget::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

// Nothing is shifted: pageRect reads the bar values, so a repaint places the page.
void PreviewWidget::scrollContentsBy(int, int)
{
    viewport()->update();
}

} // namespace kit
