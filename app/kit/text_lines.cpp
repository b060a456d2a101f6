/*
 * Breaks text into display lines with QTextLayout, one layout for each paragraph between '\n'
 * characters. layOut runs the layout and hands each line's text and natural width to a callback.
 * wrappedLines collects the texts, using a wrap mode that may also break inside a word.
 * hasWordWiderThan wraps at word boundaries only and reports whether any line's natural width
 * passes the limit. lineHeight measures one line on its own through the font metrics.
 */
#include "kit/text_lines.h"

#include <QFont>
#include <QFontMetricsF>
#include <QtMath>
#include <QTextLayout>

#include <algorithm>

namespace kit {
namespace {

// Lays each paragraph out in lines of the width; told each line's text and its width.
template<typename Line>
void layOut(const QString &text, const QFont &font, int width, QTextOption::WrapMode mode, Line line)
{
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(mode);
        layout.setTextOption(option);
        layout.beginLayout();
        bool any = false;
        for (QTextLine next = layout.createLine(); next.isValid(); next = layout.createLine()) {
            // A zero or negative width is raised to 1 pixel, so a line is still laid out, holding
            // as little text as the wrap mode allows.
            next.setLineWidth(std::max(width, 1));
            line(paragraph.mid(next.textStart(), next.textLength()), next.naturalTextWidth());
            any = true;
        }
        layout.endLayout();
        // Where the layout created no line for a paragraph, the paragraph is still reported once,
        // whole, with width 0, so every paragraph yields at least one line.
        if (!any)
            line(paragraph, 0.0);
    }
}

} // namespace

QStringList wrappedLines(const QString &text, const QFont &font, int width)
{
    QStringList lines;
    layOut(text, font, width, QTextOption::WrapAtWordBoundaryOrAnywhere,
           [&lines](const QString &line, qreal) { lines << line; });
    return lines;
}

int lineHeight(const QString &line, const QFont &font)
{
    // The bounding area is effectively unbounded (2^24 each way), so the height is the single
    // line's own and not a clipped one. Rounding up keeps a fractional height from cutting off a
    // pixel row.
    const QRectF drawn = QFontMetricsF(font).boundingRect(QRectF(0, 0, 1 << 24, 1 << 24),
                                                          Qt::AlignLeft | Qt::TextSingleLine, line);
    return qCeil(drawn.height());
}

bool hasWordWiderThan(const QString &text, const QFont &font, int width)
{
    bool wider = false;
    layOut(text, font, width, QTextOption::WordWrap,
           [&](const QString &, qreal lineWidth) { wider = wider || lineWidth > width; });
    return wider;
}

} // namespace kit
