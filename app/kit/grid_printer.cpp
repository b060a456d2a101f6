#include "kit/grid_printer.h"

#include "kit/string_grid.h"

namespace kit {

void GridPrinter::defaultDrawCell(const StringGrid &grid, int col, int row, PageDocument &canvas,
                                  const QRectF &rect)
{
    canvas.textBox(rect, grid.cell(col, row), Qt::AlignLeft | Qt::AlignVCenter);
}

double GridPrinter::printRow(int row, double x, double y)
{
    const double height = grid_->rowHeight(row);
    const bool fixed = row < grid_->fixedRows();
    double left = x;
    for (int col = 0; col < grid_->colCount(); ++col) {
        int width = grid_->colWidth(col);
        if (width <= 0)
            continue;
        QRectF rect(left, y, width, height);
        doc_.setFont(fixed ? fixedFont_.value_or(grid_->font()) : bodyFont_.value_or(grid_->font()));
        doc_.setFontColor(Qt::black);
        doc_.setPen(QPen(cellPen_, 1));
        doc_.setBrush(Qt::NoBrush);
        if (drawCell_)
            drawCell_(col, row, doc_, rect);
        else
            defaultDrawCell(*grid_, col, row, doc_, rect);
        if (options_ & VerticalLines) {
            doc_.setPen(QPen(Qt::black, 1));
            doc_.line(left, y, left, y + height);
            doc_.line(left + width, y, left + width, y + height);
        }
        left += width;
    }
    if (options_ & HorizontalLines) {
        doc_.setPen(QPen(Qt::black, 1));
        doc_.line(x, y, left, y);
        doc_.line(x, y + height, left, y + height);
    }
    return y + height;
}

void GridPrinter::print(double x, double y)
{
    endPage_ = doc_.currentPage();
    endY_ = y;
    if (!grid_)
        return;
    const QFont savedFont = doc_.font();
    const QPen savedPen = doc_.pen();
    const QBrush savedBrush = doc_.brush();
    const QColor savedColor = doc_.fontColor();
    doc_.beginUpdate();
    double topMm = doc_.margins().top();
    double bottomMm = bottomMarginMm_;
    auto limit = [&] { return doc_.footerTop() - mmToUnits(bottomMm); };
    int rowsOnPage = 0;
    for (int row = 0; row < grid_->rowCount(); ++row) {
        double height = grid_->rowHeight(row);
        if (rowsOnPage > 0 && y + height > limit()) {
            doc_.nextPage();
            if (newPage_)
                newPage_(topMm, bottomMm);
            y = mmToUnits(topMm);
            rowsOnPage = 0;
            if ((options_ & RepeatFixedRows) && row >= grid_->fixedRows()) {
                for (int f = 0; f < grid_->fixedRows(); ++f)
                    y = printRow(f, x, y);
            }
        }
        // A row taller than a whole page is printed anyway, so the flow always ends.
        y = printRow(row, x, y);
        ++rowsOnPage;
    }
    endPage_ = doc_.currentPage();
    endY_ = y;
    doc_.setFont(savedFont);
    doc_.setPen(savedPen);
    doc_.setBrush(savedBrush);
    doc_.setFontColor(savedColor);
    doc_.endUpdate();
}

} // namespace kit
