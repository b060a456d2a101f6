#include "kit/page_renderer.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QScreen>

#include <algorithm>

namespace kit {
namespace {

void drawOp(const PageOp &op, QPainter &painter)
{
    switch (op.kind) {
    case PageOp::Text: {
        painter.setFont(op.font);
        painter.setPen(op.fontColor);
        QFontMetricsF metrics(op.font);
        if (op.textScale == 1) {
            painter.drawText(QPointF(op.pos.x(), op.pos.y() + metrics.ascent()), op.text);
            break;
        }
        painter.save();
        painter.translate(op.pos);
        painter.scale(op.textScale, op.textScale);
        painter.drawText(QPointF(0, metrics.ascent()), op.text);
        painter.restore();
        break;
    }
    case PageOp::TextBox: {
        painter.setPen(op.pen);
        painter.setBrush(op.brush);
        if (op.pen.style() != Qt::NoPen || op.brush.style() != Qt::NoBrush)
            painter.drawRect(op.rect);
        painter.setFont(op.font);
        painter.setPen(op.fontColor);
        int flags = op.alignment | (op.wordWrap ? Qt::TextWordWrap : Qt::TextSingleLine);
        painter.save();
        painter.setClipRect(op.rect, Qt::IntersectClip);
        if (op.textScale == 1) {
            painter.drawText(op.rect, flags, op.text);
        } else {
            // Laid out in the box as the unscaled font sees it, then scaled.
            const double scale = op.textScale;
            painter.translate(op.rect.topLeft());
            painter.scale(scale, scale);
            painter.drawText(QRectF(0, 0, op.rect.width() / scale, op.rect.height() / scale), flags,
                             op.text);
        }
        painter.restore();
        break;
    }
    case PageOp::Line:
        painter.setPen(op.pen);
        painter.drawLine(op.line);
        break;
    case PageOp::Rectangle:
        painter.setPen(op.pen);
        painter.setBrush(op.brush);
        painter.drawRect(op.rect);
        break;
    case PageOp::Polygon:
        painter.setPen(op.pen);
        painter.setBrush(op.brush);
        painter.drawPolygon(op.polygon);
        break;
    }
}

bool clampRange(const PageDocument &document, int &from, int &to)
{
    from = std::max(from, 1);
    to = std::min(to, document.pageCount());
    return from <= to;
}

// Hands the PDF writer's bytes on to the device and remembers a write that fell
// short, which the writer does not look at. That write is tried once more, for the
// system's reason to be kept; nothing the writer gives after it is written.
class CheckedSink : public QIODevice {
public:
    explicit CheckedSink(QIODevice &target) : target_(target) { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    bool failed() const { return failed_; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        if (failed_)
            return -1;
        const qint64 written = target_.write(data, size);
        if (written != size) {
            failed_ = true;
            // A write that fell short leaves no reason on a file; asking once more for what
            // it still buffers, or else for the rest, meets the system's refusal, which the
            // file then keeps.
            auto *file = qobject_cast<QFileDevice *>(&target_);
            if (!file || file->flush()) {
                const qint64 done = std::max<qint64>(written, 0);
                target_.write(data + done, size - done);
            }
        }
        return failed_ ? -1 : size;
    }

private:
    QIODevice &target_;
    bool failed_ = false;
};

void preparePdf(const PageDocument &document, QPdfWriter &pdf, int resolution)
{
    pdf.setPageSize(document.paperSize());
    pdf.setPageOrientation(document.orientation() == PageOrientation::Landscape ? QPageLayout::Landscape
                                                                                : QPageLayout::Portrait);
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    pdf.setTitle(document.jobSettings().title);
    pdf.setResolution(resolution);
}

} // namespace

void renderPage(const PageDocument &document, int page, QPainter &painter)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    document.forEachOp(page, [&painter](const PageOp &op) { drawOp(op, painter); });
    const PageCaption &caption = document.footerCaption();
    if (!caption.text.isEmpty()) {
        double left = document.printableLeft();
        double right = document.printableRight();
        double top = document.footerTop();
        double bottom = document.pageHeight() - mmToUnits(document.margins().bottom());
        if (caption.line) {
            painter.setPen(QPen(caption.color, 1));
            painter.drawLine(QPointF(left, top), QPointF(right, top));
        }
        painter.setFont(caption.font);
        painter.setPen(caption.color);
        painter.drawText(QRectF(QPointF(left, top), QPointF(right, bottom)),
                         static_cast<int>(caption.alignment | Qt::AlignVCenter) | Qt::TextSingleLine,
                         document.footerText(page));
    }
    painter.restore();
}

QImage renderPageImage(const PageDocument &document, int page, double scale)
{
    QSize size(static_cast<int>(document.pageWidth() * scale + 0.5),
               static_cast<int>(document.pageHeight() * scale + 0.5));
    QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.scale(scale, scale);
    renderPage(document, page, painter);
    painter.end();
    return image;
}

int screenResolution()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? qRound(screen->logicalDotsPerInchY()) : static_cast<int>(unitsPerInch);
}

PageRun writePdf(const PageDocument &document, QIODevice &device, int from, int to, int resolution,
                 const ProgressStep &pageDone)
{
    if (!clampRange(document, from, to))
        return PageRun::Failed;
    CheckedSink sink(device);
    QPdfWriter pdf(&sink);
    preparePdf(document, pdf, resolution);
    QPainter painter;
    if (!painter.begin(&pdf))
        return PageRun::Failed;
    // Page units are 1/96 inch; the PDF counts in its own resolution.
    const double scale = resolution / unitsPerInch;
    for (int page = from; page <= to; ++page) {
        if (page > from && !pdf.newPage()) {
            painter.end();
            return PageRun::Failed;
        }
        painter.save();
        painter.scale(scale, scale);
        renderPage(document, page, painter);
        painter.restore();
        if (sink.failed()) {
            painter.end();
            return PageRun::Failed;
        }
        if (pageDone && !pageDone(page - from + 1)) {
            painter.end();
            return PageRun::Cancelled;
        }
    }
    return painter.end() && !sink.failed() ? PageRun::Completed : PageRun::Failed;
}

PageRun exportPdf(const PageDocument &document, const QString &fileName, int from, int to,
                  QString *error, const ProgressStep &pageDone)
{
    auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return PageRun::Failed;
    };
    int first = from;
    int last = to;
    if (!clampRange(document, first, last))
        return fail(QStringLiteral("no page in the range"));
    QFileInfo info(fileName);
    if (fileName.isEmpty() || !info.absoluteDir().exists())
        return fail(QStringLiteral("the folder does not exist"));
    if (info.isDir())
        return fail(QStringLiteral("a folder has that name"));
    // Written beside the file and moved over it once whole and on the disk: a cancelled
    // or failed print leaves an older file of that name as it was. Uncommitted, the
    // partial file is dropped with the object.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("the file cannot be written"));
    const PageRun run = writePdf(document, file, first, last, pdfFileResolution, pageDone);
    if (run == PageRun::Cancelled)
        return run;
    // The commit would not tell of a failure to write out what the file still buffers.
    if (run != PageRun::Completed || !file.flush() || !file.commit())
        return fail(QStringLiteral("the file cannot be written"));
    return PageRun::Completed;
}

} // namespace kit
