#pragma once
// Prints a string grid onto a page document as a table that flows over pages at the
// grid's screen column widths and row heights (one screen pixel = one page unit).
// Columns of width 0 are left out. At a page break the page is closed, the next page
// (existing or new) is taken, the new-page handler may change the margins, and the
// fixed rows are printed again on top when asked for.
// Each cell is drawn in its column less a gap on its right, so that neighbouring texts
// never touch; a column too narrow for a number it holds is widened on paper (the
// grid keeps its widths), since a number cut at the edge reads as another. A table
// then wider than the paper (from its left edge to the right margin) is shrunk to
// the paper's width as a whole, texts and row heights with it, so that every column
// stays on the page and every number whole.
// Printing only pages the table: each page keeps its stretch of rows, whose cells are
// drawn (through the cell handler) when the page is read or drawn. The grid's texts,
// row heights and fonts must therefore stay as they are while the pages live; the
// column widths, options and handlers are taken as they are at printing.

#include "kit/page_document.h"

#include <functional>
#include <optional>
#include <vector>

namespace kit {

class StringGrid;

class GridPrinter {
public:
    enum Option {
        RepeatFixedRows = 1,
        VerticalLines = 2,
        HorizontalLines = 4,
    };
    // Draws one cell on the canvas (the document, its current page the cell's page);
    // the canvas holds the body or fixed font and the cell pen when it is called.
    using DrawCellHandler =
        std::function<void(int col, int row, PageDocument &canvas, const QRectF &rect)>;
    // At a page break: the margins (mm) of the new page, in and out.
    using NewPageHandler = std::function<void(double &topMarginMm, double &bottomMarginMm)>;

    explicit GridPrinter(PageDocument &document) : doc_(document) {}

    void setGrid(const StringGrid *grid) { grid_ = grid; }
    const StringGrid *grid() const { return grid_; }

    void setBodyFont(const QFont &font) { bodyFont_ = font; }
    void setFixedFont(const QFont &font) { fixedFont_ = font; }
    void setCellPenColor(const QColor &color) { cellPen_ = color; }
    QColor cellPenColor() const { return cellPen_; }
    void setOptions(int options) { options_ = options; }
    int options() const { return options_; }
    // Rows stop this far above the page footer.
    void setBottomMargin(double mm) { bottomMarginMm_ = mm; }
    double bottomMargin() const { return bottomMarginMm_; }
    // Page units kept free at the right of every cell (none unless set).
    void setCellGap(double units) { cellGap_ = units; }
    double cellGap() const { return cellGap_; }
    // Whether columns are widened for their numbers (on unless set off).
    void setWidenForNumbers(bool on) { widenForNumbers_ = on; }
    // The widths the last print gave the columns, and the scale the table was then
    // drawn at (below 1 when it was shrunk to the paper).
    const std::vector<int> &printedWidths() const { return printedWidths_; }
    double printedScale() const { return printedScale_; }
    void setDrawCellHandler(DrawCellHandler handler) { drawCell_ = std::move(handler); }
    void setNewPageHandler(NewPageHandler handler) { newPage_ = std::move(handler); }

    // Prints the attached grid with its top-left corner at (x, y) on the current page.
    // Afterwards the current page is the table's last page.
    void print(double x, double y);
    // Off: the cells are drawn at once (the same operations, on the same pages).
    void setDeferred(bool deferred) { deferred_ = deferred; }
    bool deferred() const { return deferred_; }
    // Where the table ended: its last page and the y below its last row.
    int endPage() const { return endPage_; }
    double endY() const { return endY_; }

    // What the kit draws for a cell when there is no handler: the text in a box
    // filling the cell, left-aligned and vertically centred.
    static void defaultDrawCell(const StringGrid &grid, int col, int row, PageDocument &canvas,
                                const QRectF &rect);

private:
    PageDocument &doc_;
    const StringGrid *grid_ = nullptr;
    std::optional<QFont> bodyFont_;  // the grid's own font when not set
    std::optional<QFont> fixedFont_;
    QColor cellPen_ = Qt::black;
    int options_ = 0;
    double bottomMarginMm_ = 0;
    double cellGap_ = 0;
    bool widenForNumbers_ = true;
    std::vector<int> printedWidths_;
    double printedScale_ = 1;
    DrawCellHandler drawCell_;
    NewPageHandler newPage_;
    int endPage_ = 1;
    double endY_ = 0;
    bool deferred_ = true;
};

} // namespace kit
