#include "kit/page_document.h"

#include "kit/fonts.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace kit {
namespace {

QFont pixelFont(QFont font)
{
    if (font.pixelSize() <= 0) {
        double points = font.pointSizeF();
        font.setPixelSize(points > 0 ? pointsToPixels(points) : 16);
    }
    return font;
}

} // namespace

PageDocument::PageDocument(QObject *parent) : QObject(parent), pages_(1), font_(mingFont(16))
{
    footer_.font = mingFont(13);
}

void PageDocument::setPaperSize(QPageSize::PageSizeId id)
{
    paper_ = QPageSize(id);
    touch();
}

void PageDocument::setOrientation(PageOrientation orientation)
{
    orientation_ = orientation;
    touch();
}

QSizeF PageDocument::pageSizeMm() const
{
    QSizeF size = paper_.size(QPageSize::Millimeter);
    if (orientation_ == PageOrientation::Landscape)
        size.transpose();
    return size;
}

int PageDocument::pageWidth() const
{
    return static_cast<int>(std::lround(mmToUnits(pageSizeMm().width())));
}

int PageDocument::pageHeight() const
{
    return static_cast<int>(std::lround(mmToUnits(pageSizeMm().height())));
}

void PageDocument::setMargins(double left, double top, double right, double bottom)
{
    margins_ = QMarginsF(left, top, right, bottom);
    touch();
}

double PageDocument::printableLeft() const
{
    return mmToUnits(margins_.left());
}

double PageDocument::printableRight() const
{
    return pageWidth() - mmToUnits(margins_.right());
}

void PageDocument::setFooterCaption(const PageCaption &caption)
{
    footer_ = caption;
    footer_.font = pixelFont(caption.font);
    touch();
}

QString PageDocument::footerText(int page) const
{
    QString text = footer_.text;
    text.replace(QStringLiteral("{NUMPAGES}"), QString::number(pageCount()));
    text.replace(QStringLiteral("{PAGE}"), QString::number(page));
    return text;
}

double PageDocument::footerTop() const
{
    double bottom = pageHeight() - mmToUnits(margins_.bottom());
    if (footer_.text.isEmpty())
        return bottom;
    return bottom - QFontMetricsF(footer_.font).height();
}

void PageDocument::setCurrentPage(int page)
{
    if (page < 1 || page > pageCount())
        return;
    current_ = page - 1;
}

int PageDocument::newPage()
{
    pages_.emplace_back();
    current_ = pageCount() - 1;
    touch();
    return currentPage();
}

void PageDocument::nextPage()
{
    if (currentPage() < pageCount())
        setCurrentPage(currentPage() + 1);
    else
        newPage();
}

void PageDocument::clear()
{
    pages_.clear();
    pages_.emplace_back();
    current_ = 0;
    touch();
}

const std::vector<PageOp> &PageDocument::pageOps(int page) const
{
    static const std::vector<PageOp> none;
    if (page < 1 || page > pageCount())
        return none;
    const Page &p = pages_[page - 1];
    if (p.deferred.empty())
        return p.ops;
    if (!p.laidOut) {
        auto ops = std::make_unique<std::vector<PageOp>>();
        forEachOp(page, [&ops](const PageOp &op) { ops->push_back(op); });
        p.laidOut = std::move(ops);
    }
    return *p.laidOut;
}

bool PageDocument::hasDeferred(int page) const
{
    return page >= 1 && page <= pageCount() && !pages_[page - 1].deferred.empty();
}

void PageDocument::prepareCanvas(PageDocument &canvas) const
{
    canvas.paper_ = paper_;
    canvas.orientation_ = orientation_;
    canvas.margins_ = margins_;
    canvas.footer_ = footer_;
    canvas.job_ = job_;
    canvas.batch_ = 1; // nobody listens
}

void PageDocument::forEachOp(int page, const std::function<void(const PageOp &op)> &visit) const
{
    if (page < 1 || page > pageCount())
        return;
    const Page &p = pages_[page - 1];
    size_t next = 0;
    for (const auto &[at, content] : p.deferred) {
        for (; next < at && next < p.ops.size(); ++next)
            visit(p.ops[next]);
        PageDocument canvas;
        prepareCanvas(canvas);
        content->draw(canvas);
        for (const PageOp &op : canvas.pages_.front().ops)
            visit(op);
    }
    for (; next < p.ops.size(); ++next)
        visit(p.ops[next]);
}

void PageDocument::addDeferred(std::shared_ptr<const DeferredContent> content)
{
    if (!content)
        return;
    Page &p = pages_[current_];
    p.deferred.emplace_back(p.ops.size(), std::move(content));
    p.laidOut.reset();
    touch();
}

void PageDocument::setFont(const QFont &font)
{
    font_ = pixelFont(font);
}

void PageDocument::setFontSize(double points)
{
    font_.setPixelSize(pointsToPixels(points));
}

void PageDocument::setFontPixelHeight(int pixels)
{
    font_.setPixelSize(pixels > 0 ? pixels : 1);
}

void PageDocument::setFontStyle(bool bold, bool italic, bool underline)
{
    font_.setBold(bold);
    font_.setItalic(italic);
    font_.setUnderline(underline);
}

double PageDocument::textWidth(const QString &text) const
{
    return QFontMetricsF(font_).horizontalAdvance(text) * textScale_;
}

QString PageDocument::fittedText(const QString &text, double width) const
{
    const QFontMetricsF metrics(font_);
    const double room = std::max(width, 0.0) / textScale_;
    // A text no longer than the room in the font's widest character needs no measuring.
    if (text.size() * metrics.maxWidth() <= room || metrics.horizontalAdvance(text) <= room)
        return text;
    return metrics.elidedText(text, Qt::ElideRight, room);
}

double PageDocument::textHeight() const
{
    return QFontMetricsF(font_).height() * textScale_;
}

void PageDocument::textOut(double x, double y, const QString &text)
{
    PageOp op;
    op.kind = PageOp::Text;
    op.pos = QPointF(x, y);
    op.text = text;
    op.font = font_;
    op.textScale = textScale_;
    op.fontColor = fontColor_;
    add(std::move(op));
}

void PageDocument::centredTextOut(double y, const QString &text)
{
    const double left = printableLeft();
    const double right = printableRight();
    const QString shown = fittedText(text, right - left);
    const double width = textWidth(shown);
    textOut(std::clamp((pageWidth() - width) / 2, left, std::max(left, right - width)), y, shown);
}

void PageDocument::textBox(const QRectF &box, const QString &text, Qt::Alignment alignment,
                           bool wordWrap)
{
    PageOp op;
    op.kind = PageOp::TextBox;
    op.rect = box;
    op.text = text;
    op.font = font_;
    op.textScale = textScale_;
    op.fontColor = fontColor_;
    op.alignment = static_cast<int>(alignment);
    op.wordWrap = wordWrap;
    op.pen = pen_;
    op.brush = brush_;
    add(std::move(op));
}

void PageDocument::line(double x1, double y1, double x2, double y2)
{
    PageOp op;
    op.kind = PageOp::Line;
    op.line = QLineF(x1, y1, x2, y2);
    op.pen = pen_;
    add(std::move(op));
}

void PageDocument::rectangle(const QRectF &rect)
{
    PageOp op;
    op.kind = PageOp::Rectangle;
    op.rect = rect;
    op.pen = pen_;
    op.brush = brush_;
    add(std::move(op));
}

void PageDocument::polygon(const QPolygonF &points)
{
    PageOp op;
    op.kind = PageOp::Polygon;
    op.polygon = points;
    op.pen = pen_;
    op.brush = brush_;
    add(std::move(op));
}

void PageDocument::beginUpdate()
{
    ++batch_;
}

void PageDocument::endUpdate()
{
    if (batch_ > 0 && --batch_ == 0 && dirty_) {
        dirty_ = false;
        emit changed();
    }
}

void PageDocument::add(PageOp op)
{
    Page &p = pages_[current_];
    p.ops.push_back(std::move(op));
    p.laidOut.reset();
    touch();
}

void PageDocument::touch()
{
    if (batch_ > 0) {
        dirty_ = true;
        return;
    }
    emit changed();
}

} // namespace kit
