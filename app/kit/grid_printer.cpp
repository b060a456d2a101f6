/*
 * Lays a string grid out over pages. print measures the column widths, widening them for numbers
 * and shrinking the whole table to the paper, then walks the rows and cuts a stretch at each page
 * break. Every stretch becomes a GridRows sharing one GridFlow, the settings fixed at printing,
 * and draws its rows later as deferred page content or at once. The document's font, pen, brush,
 * font colour and text scale are restored afterwards, inside one beginUpdate/endUpdate pair.
 */
#include "kit/grid_printer.h"

#include "kit/number_fit.h"
#include "kit/string_grid.h"

#include <algorithm>
#include <cmath>

namespace kit {
namespace {

// What every page of one printed table shares, as it was when the table was printed.
struct GridFlow {
    // Held through a shared_ptr by every page's GridRows, so it outlives print; the grid itself is
    // only pointed to.
    const StringGrid *grid = nullptr;
    // One entry per grid column, after widening; a width of 0 or below leaves the column out when
    // drawn.
    std::vector<int> widths;
    double scale = 1; // widths, heights, gap and texts: the table shrunk to the paper
    QFont bodyFont;
    QFont fixedFont;
    QColor cellPen;
    double gap = 0;
    int options = 0;
    int fixedRows = 0;
    GridPrinter::DrawCellHandler drawCell;
};

// One page's stretch of the table: the fixed rows again when asked for, then rows
// first..end-1, from y down.
class GridRows : public DeferredContent {
public:
    GridRows(std::shared_ptr<const GridFlow> flow, double x, double y, int first, int end,
             bool repeatFixed)
        : flow_(std::move(flow)), x_(x), y_(y), first_(first), end_(end), repeatFixed_(repeatFixed)
    {
    }

    // The repeated fixed rows start at y_, and the stretch's own rows follow below them; print
    // left the same height free when it moved y at the break.
    void draw(PageDocument &canvas) const override
    {
        double y = y_;
        if (repeatFixed_)
            for (int f = 0; f < flow_->fixedRows; ++f)
                y = drawRow(canvas, f, y);
        for (int row = first_; row < end_; ++row)
            y = drawRow(canvas, row, y);
    }

private:
    // Returns the y below the row. The canvas state is set again before every cell, since the
    // previous cell's handler or vertical lines may have changed it. Example: widths {100, 0, 50},
    // scale 0.5, gap 4: the first cell is 48 wide at x_, the second column is skipped, the third
    // is 23 wide at x_ + 50.
    double drawRow(PageDocument &canvas, int row, double y) const
    {
        const GridFlow &flow = *flow_;
        const double height = flow.grid->rowHeight(row) * flow.scale;
        const bool fixed = row < flow.fixedRows;
        double left = x_;
        for (int col = 0; col < static_cast<int>(flow.widths.size()); ++col) {
            if (flow.widths[col] <= 0)
                continue;
            const double width = flow.widths[col] * flow.scale;
            // A column narrower than its gap gets an empty rect rather than a negative one.
            QRectF rect(left, y, std::max(0.0, width - flow.gap * flow.scale), height);
            canvas.setFont(fixed ? flow.fixedFont : flow.bodyFont);
            canvas.setTextScale(flow.scale);
            canvas.setFontColor(Qt::black);
            canvas.setPen(QPen(flow.cellPen, 1));
            canvas.setBrush(Qt::NoBrush);
            if (flow.drawCell)
                flow.drawCell(col, row, canvas, rect);
            else
                GridPrinter::defaultDrawCell(*flow.grid, col, row, canvas, rect);
            if (flow.options & GridPrinter::VerticalLines) {
                canvas.setPen(QPen(Qt::black, 1));
                canvas.line(left, y, left, y + height);
                canvas.line(left + width, y, left + width, y + height);
            }
            left += width;
        }
        if (flow.options & GridPrinter::HorizontalLines) {
            canvas.setPen(QPen(Qt::black, 1));
            canvas.line(x_, y, left, y);
            canvas.line(x_, y + height, left, y + height);
        }
        return y + height;
    }

    std::shared_ptr<const GridFlow> flow_;
    double x_;
    double y_;
    int first_;
    int end_;
    bool repeatFixed_;
};

} // namespace

void GridPrinter::defaultDrawCell(const StringGrid &grid, int col, int row, PageDocument &canvas,
                                  const QRectF &rect)
{
    canvas.textBox(rect, grid.cell(col, row), Qt::AlignLeft | Qt::AlignVCenter);
}

// Set first, so a print without a grid reports where it started.
void GridPrinter::print(double x, double y)
{
    endPage_ = doc_.currentPage();
    endY_ = y;
    if (!grid_)
        return;
    auto flow = std::make_shared<GridFlow>();
    flow->grid = grid_;
    flow->bodyFont = bodyFont_.value_or(grid_->font());
    flow->fixedFont = fixedFont_.value_or(grid_->font());
    flow->cellPen = cellPen_;
    flow->gap = cellGap_;
    flow->options = options_;
    flow->fixedRows = grid_->fixedRows();
    flow->drawCell = drawCell_;

    const QFont savedFont = doc_.font();
    // The fonts as the page holds them, to measure the numbers in.
    doc_.setFont(flow->fixedFont);
    const QFont fixedOnPage = doc_.font();
    doc_.setFont(flow->bodyFont);
    const QFont bodyOnPage = doc_.font();
    // A number's width plus the gap, rounded up, replaces the column's width only when larger.
    // Example: width 40, widest number 41.3, gap 4: the column prints 46 wide.
    for (int col = 0; col < grid_->colCount(); ++col) {
        int width = grid_->colWidth(col);
        if (width > 0 && widenForNumbers_) {
            const double widest = std::max(widestNumber(*grid_, col, bodyOnPage, flow->fixedRows),
                                           widestNumber(*grid_, col, fixedOnPage, 0, flow->fixedRows));
            if (widest > 0)
                width = std::max(width, int(std::ceil(widest + cellGap_)));
        }
        flow->widths.push_back(width);
    }
    // Kept before scaling: printedWidths holds the unscaled widths and printedScale the factor.
    printedWidths_ = flow->widths;
    // A table wider than the paper from x to the right margin is shrunk to it as a
    // whole, so that every column stays on the page and every number whole.
    const double room = doc_.printableRight() - x;
    double tableWidth = 0;
    for (int width : flow->widths)
        tableWidth += std::max(width, 0);
    // Example: widths summing to 800 with 600 units of room give 0.75. When x is at or beyond the
    // right margin, the room is 0 or less and the scale stays 1.
    flow->scale = tableWidth > room && room > 0 ? room / tableWidth : 1;
    printedScale_ = flow->scale;

    const QPen savedPen = doc_.pen();
    const QBrush savedBrush = doc_.brush();
    const QColor savedColor = doc_.fontColor();
    const double savedScale = doc_.textScale();
    doc_.beginUpdate();
    // When deferred, the page keeps the stretch and draws it later; otherwise it is drawn now on
    // the current page. Either way, place runs before nextPage.
    auto place = [&](int first, int end, double top, bool repeat) {
        auto rows = std::make_shared<GridRows>(flow, x, top, first, end, repeat);
        if (deferred_)
            doc_.addDeferred(std::move(rows));
        else
            rows->draw(doc_);
    };

    double topMm = doc_.margins().top();
    double bottomMm = bottomMarginMm_;
    // Only the margins decide the limit, and they change only at a page break.
    auto limitNow = [&] { return doc_.footerTop() - mmToUnits(bottomMm); };
    double limit = limitNow();
    const int rowCount = grid_->rowCount();
    const int fixedRows = flow->fixedRows;
    int first = 0;
    double top = y;
    bool repeat = false;
    int rowsOnPage = 0;
    const double scale = flow->scale;
    for (int row = 0; row < rowCount; ++row) {
        const double height = grid_->rowHeight(row) * scale;
        // rowsOnPage keeps a page from being closed with no rows on it.
        if (rowsOnPage > 0 && y + height > limit) {
            place(first, row, top, repeat);
            doc_.nextPage();
            // The handler may change both margins; the new limit and the new top are then taken
            // from them.
            if (newPage_)
                newPage_(topMm, bottomMm);
            limit = limitNow();
            y = mmToUnits(topMm);
            rowsOnPage = 0;
            first = row;
            top = y;
            // Fixed rows repeat only when asked for and only when the page does not start inside
            // them; their scaled height is skipped in y.
            repeat = (options_ & RepeatFixedRows) && row >= fixedRows;
            if (repeat)
                for (int f = 0; f < fixedRows; ++f)
                    y += grid_->rowHeight(f) * scale;
        }
        // A row taller than a whole page is printed anyway, so the flow always ends.
        y += height;
        ++rowsOnPage;
    }
    if (rowCount > 0)
        place(first, rowCount, top, repeat);
    endPage_ = doc_.currentPage();
    endY_ = y;
    doc_.setFont(savedFont);
    doc_.setPen(savedPen);
    doc_.setBrush(savedBrush);
    doc_.setFontColor(savedColor);
    doc_.setTextScale(savedScale);
    doc_.endUpdate();
}

} // namespace kit
