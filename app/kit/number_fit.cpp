#include "kit/number_fit.h"

#include "kit/string_grid.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>

namespace kit {

bool readsAsNumber(QStringView text)
{
    text = text.trimmed();
    qsizetype i = 0;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
        ++i;
    bool digits = false;
    bool point = false;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits = true;
        else if (c == QLatin1Char(',') && !point)
            continue;
        else if (c == QLatin1Char('.') && !point)
            point = true;
        else
            return false;
    }
    return digits;
}

namespace {

// Measures already taken: a report's columns are measured for the screen and again
// for paper, in the same font, over hundreds of thousands of rows.
struct Measure {
    std::uint64_t stamp;
    int col, fromRow, endRow;
    QString font;
    double widest;
};
std::deque<Measure> &measures()
{
    static std::deque<Measure> kept;
    return kept;
}

} // namespace

double widestNumber(const StringGrid &grid, int col, const QFont &font, int fromRow, int endRow)
{
    if (endRow < 0 || endRow > grid.rowCount())
        endRow = grid.rowCount();
    const QString fontKey = font.key();
    for (const Measure &m : measures())
        if (m.stamp == grid.textStamp() && m.col == col && m.fromRow == fromRow && m.endRow == endRow
            && m.font == fontKey)
            return m.widest;
    const QFontMetricsF metrics(font);
    // No number is wider than its length in the widest of its characters: most
    // cells need no measuring once a wide one is found, and the widest (a total)
    // is most often last.
    double widestChar = 0;
    for (QChar c : QStringLiteral("0123456789+-.,"))
        widestChar = std::max(widestChar, metrics.horizontalAdvance(c));
    double widest = 0;
    // Rows whose source knows its longest number are not read one by one.
    const int longest = grid.sourceLongestNumber(col);
    for (int row = endRow - 1; row >= std::max(fromRow, 0); --row) {
        if (longest >= 0 && grid.rowFromSource(row)) {
            widest = std::max(widest, longest * widestChar);
            continue;
        }
        const QString text = grid.cell(col, row);
        if (text.size() * widestChar <= widest || !readsAsNumber(text))
            continue;
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    measures().push_back({grid.textStamp(), col, fromRow, endRow, fontKey, widest});
    if (measures().size() > 64)
        measures().pop_front();
    return widest;
}

void widenForNumbers(StringGrid &grid, int col, int margin)
{
    const int widest = int(std::ceil(widestNumber(grid, col, grid.font(), grid.fixedRows())));
    grid.widenColumn(col, widest > 0 ? widest + margin : 0);
}

} // namespace kit
