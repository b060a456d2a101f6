#pragma once
// The string grid of the list windows, editors and reports: a table of texts in
// which row 0 is the title row, with the vocabulary the windows are written in
// (row and column count, fixed rows, cells addressed column first, column widths
// down to 1 pixel, whole-row selection with its top and bottom row, the window's
// own cell drawing, title-click sorting that moves whole rows).

#include "kit/grid_row_source.h"

#include <QColor>
#include <QStringList>
#include <QTableView>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QFontMetrics;
class QPainter;

namespace kit {

class StringGridModel;
class StringGridHeader;

class StringGrid : public QTableView {
    Q_OBJECT
public:
    struct CellState {
        bool fixed = false;    // the cell lies in a fixed row
        bool selected = false; // the cell's row lies within the selection
    };
    // Draws one cell; the painter carries the grid's font and a black pen.
    using DrawCellHandler =
        std::function<void(int col, int row, QPainter &canvas, const QRect &rect, CellState state)>;
    // Before a title-click sort: false refuses it; the handler may change the row count,
    // and only the rows from the fixed rows to the row count then are sorted.
    using CanSortHandler = std::function<bool(int col)>;
    // After a title-click sort.
    using ClickSortHandler = std::function<void(int col)>;

    explicit StringGrid(QWidget *parent = nullptr);
    ~StringGrid() override;

    // Rows, title row 0 included. Fewer rows than fixed rows lowers the fixed rows.
    // Rows cut off keep their texts and come back when the count grows again
    // (as the Windows grid does); addRow gives a blank row.
    int rowCount() const { return rowCount_; }
    void setRowCount(int rows);
    // Appends a blank row and returns its index.
    int addRow();
    // Moves every row below up by one and drops the last.
    void deleteRow(int row);
    // Bulk loads: every row below the title row is replaced by the given rows, with one
    // refresh of the view; the row count becomes 1 + their number, the fixed rows stay
    // below it. A source's rows keep no text of their own until a cell is set.
    void loadRows(std::shared_ptr<const GridRowSource> rows);
    void loadRows(std::vector<QStringList> rows);

    int colCount() const { return colCount_; }
    void setColCount(int cols);

    // Fixed rows stay on top and are not sorted or selected; at most rowCount() - 1.
    int fixedRows() const { return fixedRows_; }
    void setFixedRows(int rows);

    QString cell(int col, int row) const;
    // Whether the row's texts are still read from the loaded rows' source.
    bool rowFromSource(int row) const
    {
        return row >= 0 && size_t(row) < rows_.size() && rows_[size_t(row)].source >= 0;
    }
    // The source's longest number in the column (GridRowSource::longestNumber); -1 when
    // there is no source or it does not know.
    int sourceLongestNumber(int col) const;
    void setCell(int col, int row, const QString &text);
    // Empties every cell of every row, the cut-off rows included.
    void clearCells();

    // The width the column is shown at.
    int colWidth(int col) const;
    // Sets the column's chosen width and shows it at that width; a widening the grid
    // had for its numbers is dropped. A column the user drags takes the dragged width
    // as its chosen width in the same way.
    void setColWidth(int col, int width);
    // Shows the column at this width (room for its numbers), never narrower than its
    // chosen width, which it keeps: what is saved and what decides a printout's
    // orientation.
    void widenColumn(int col, int width);
    // The width set for the column (its default, a stored width or the user's drag),
    // whatever the grid widened it to for its numbers.
    int chosenColWidth(int col) const;
    int totalColWidth() const;
    int totalChosenColWidth() const;
    void setColumnSizing(bool userMayResize);

    int defaultRowHeight() const;
    void setDefaultRowHeight(int height);
    int rowHeight(int row) const;

    // The selected rows; with no selectable row both are the last row (0 for the title alone).
    int selectionTop() const;
    int selectionBottom() const;
    void setSelectedRows(int top, int bottom);
    void setSelectedRow(int row) { setSelectedRows(row, row); }

    QColor gridLineColor() const { return gridLineColor_; }
    void setGridLineColor(const QColor &color);
    QColor fixedColor() const { return fixedColor_; }
    void setFixedColor(const QColor &color);
    QColor highlightColor() const;

    // With a handler and default drawing off, the handler alone draws every cell;
    // with default drawing on, it draws on top of the grid's own drawing.
    void setDrawCellHandler(DrawCellHandler handler);
    void setDefaultDrawing(bool on);
    bool defaultDrawing() const { return defaultDrawing_; }

    // Sorting by a click on a title cell; off until enabled.
    void setSortOnTitleClick(bool on) { sortOnTitleClick_ = on; }
    void setCanSortHandler(CanSortHandler handler) { canSort_ = std::move(handler); }
    void setClickSortHandler(ClickSortHandler handler) { clickSort_ = std::move(handler); }
    // Sorts the rows below the fixed rows by one column, moving whole rows. Texts
    // that both read as numbers compare as numbers, others as texts; stable.
    void sortRows(int col, bool ascending);
    // What a click on the title cell of a column does (also callable by tests).
    void clickTitle(int col);

    // The list windows' own cell drawing: black text; row 0 on the fixed colour; a
    // selected row on the highlight colour with white text; columns up to
    // lastLeftColumn 1 pixel from the left edge, the others ending 5 pixels before the
    // right edge; vertically centred (integer halving of the free height).
    static void drawAlignedCell(const StringGrid &grid, QPainter &canvas, int col, int row,
                                const QRect &rect, CellState state, int lastLeftColumn);

    // Changes whenever a text, a row or a column changes, and never repeats: measures
    // of the texts taken at one stamp hold while it stays.
    std::uint64_t textStamp() const { return textStamp_; }

    // The text as a cell with room pixels shows it: whole when it fits, else its start
    // and "…", never cut so that a number reads as another.
    static QString shownText(const QFontMetrics &metrics, const QString &text, int room);

    // Paints a cell as the grid does (used by the view and its title row).
    void paintCell(QPainter &painter, const QRect &rect, int col, int row);

signals:
    void dblClick();
    void enterPressed();
    // The selection moved to another row.
    void cellSelected(int col, int row);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    friend class StringGridModel;
    int headerRows() const { return fixedRows_ > 0 ? 1 : 0; }
    int viewRow(int row) const { return row - headerRows(); }
    void ensureSelection(int preferredRow);
    void textsChanged();
    void defaultPaint(QPainter &painter, const QRect &rect, int col, int row, CellState state);
    void resizeColumn(int col, int width);

    // A row of its own texts, or a row of the source read on demand.
    struct Row {
        int source = -1; // the source's row, or -1
        QStringList cells;
    };
    Row blankRow() const { return Row{-1, QStringList(colCount_, QString())}; }
    void ownTexts(Row &row);

    StringGridModel *model_;
    StringGridHeader *header_;
    std::vector<Row> rows_; // rows_.size() >= rowCount_; the rest are cut-off rows
    std::shared_ptr<const GridRowSource> source_;
    int sourceCols_ = 0; // columns of the source rows still shown (fewer after setColCount)
    int rowCount_ = 1;
    int colCount_ = 5;
    int fixedRows_ = 0;
    QColor gridLineColor_ = QColor(0xC0, 0xC0, 0xC0);
    QColor fixedColor_ = QColor(0xD4, 0xD0, 0xC8);
    DrawCellHandler drawCell_;
    bool defaultDrawing_ = true;
    bool sortOnTitleClick_ = false;
    CanSortHandler canSort_;
    ClickSortHandler clickSort_;
    int lastSortCol_ = -1;
    bool lastSortAscending_ = false;
    int lastReportedRow_ = -1;
    std::uint64_t textStamp_ = 0;
    // Columns shown wider than chosen, for their numbers: column, chosen width.
    std::map<int, int> widened_;
    bool sizing_ = false; // the grid itself is sizing a column
};

} // namespace kit
