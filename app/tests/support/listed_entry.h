#pragma once
// Whether the opened list of a drop-down box drew an entry whole, read off its pixels:
// the rows of the entry that hold ink against those of each of its lines drawn whole
// on a line of its own. A line cut at its top or bottom, or laid over another, has
// fewer.

#include "kit/combo_box.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace stockora::test {

struct Ink {
    int rows = 0;   // rows holding any ink
    QRect bounds;   // the ink's extent; null without ink
    int widestGap = 0; // the most rows without ink between two rows with
};

inline int colourDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// The pixels of the area that differ from the background.
inline Ink inkIn(const QImage &image, const QRect &area, QRgb background)
{
    constexpr int faint = 24;
    Ink ink;
    int lastRow = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        bool any = false;
        for (int x = area.left(); x <= area.right(); ++x) {
            if (colourDistance(image.pixel(x, y), background) <= faint)
                continue;
            any = true;
            ink.bounds |= QRect(x, y, 1, 1);
        }
        if (!any)
            continue;
        if (lastRow >= 0)
            ink.widestGap = std::max(ink.widestGap, y - lastRow - 1);
        lastRow = y;
        ++ink.rows;
    }
    return ink;
}

// The colour of the area farthest from the background: the text's, where it has any.
inline QRgb inkColour(const QImage &image, const QRect &area, QRgb background)
{
    QRgb farthest = background;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (colourDistance(image.pixel(x, y), background) > colourDistance(farthest, background))
                farthest = image.pixel(x, y);
    return farthest;
}

// The ink of the text drawn whole on one line, in the colours given.
inline Ink inkOfLine(const QString &text, const QFont &font, QRgb background, QRgb colour)
{
    const QFontMetrics metrics(font);
    QImage image(metrics.horizontalAdvance(text) + 40, 4 * metrics.height() + 40, QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(QColor(colour));
    painter.drawText(QRect(20, 20, image.width() - 40, image.height() - 40),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, text);
    painter.end();
    return inkIn(image, image.rect(), background);
}

// The opened list as it is drawn now.
inline QImage listImage(kit::ComboBox &box)
{
    return box.view()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The inside of the entry's row as the list shows it, clear of a frame the style may draw
// round it. Qt makes the rows of the entries that fit wider than the list.
inline QRect listedRect(kit::ComboBox &box, int index)
{
    const QRect row = box.view()->visualRect(box.model()->index(index, box.modelColumn()));
    return (row & box.view()->viewport()->rect()).adjusted(1, 1, -1, -1);
}

// The ink of the entry in the opened list, against the entry's background (seen at its
// right end, where no text reaches).
inline Ink listedInk(kit::ComboBox &box, const QImage &list, int index, QRgb *background = nullptr,
                     QRgb *colour = nullptr)
{
    const QRect row = listedRect(box, index);
    const QRgb behind = list.pixel(row.right() - 1, row.top() + 1);
    if (background)
        *background = behind;
    if (colour)
        *colour = inkColour(list, row, behind);
    return inkIn(list, row, behind);
}

// The opened list shows the entry whole: its lines hold all of its text, each within the
// row, and every row of each line's ink is drawn, none over another line's and none on
// the entry's edges.
inline void expectListedWhole(kit::ComboBox &box, int index)
{
    const QString entry = box.itemText(index);
    SCOPED_TRACE(entry.left(20).toStdString());
    const QStringList lines = box.listedLines(index);
    EXPECT_EQ(lines.join(QString()), entry);
    const QRect row = listedRect(box, index);
    const QImage list = listImage(box);
    QRgb background = 0, colour = 0;
    const Ink drawn = listedInk(box, list, index, &background, &colour);
    const QFontMetrics metrics(box.font());
    int expectedRows = 0;
    for (const QString &line : lines) {
        EXPECT_LE(metrics.horizontalAdvance(line), row.width()) << line.toStdString();
        expectedRows += inkOfLine(line, box.font(), background, colour).rows;
    }
    EXPECT_EQ(drawn.rows, expectedRows) << "rows " << row.top() << ".." << row.bottom();
    EXPECT_GT(drawn.bounds.top(), row.top());
    EXPECT_LT(drawn.bounds.bottom(), row.bottom());
    EXPECT_LE(drawn.bounds.right(), row.right());
}

} // namespace stockora::test
