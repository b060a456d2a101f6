/*
 * Keeps grid column widths in the order store, directly for the order editor's grid and, through
 * OrderColumnWidthStore, for the list frame's column-width interface.
 */
#include "orders/order_columns.h"

#include "kit/string_grid.h"

namespace orders {

void restoreColumnWidths(kit::StringGrid &grid, int gridNumber, OrderStore &store)
{
    const std::vector<std::pair<int, int>> stored = store.columnWidths(gridNumber);
    // With nothing stored for this grid number, the grid keeps its widths and they are stored as
    // its first rows.
    if (stored.empty()) {
        std::vector<int> widths;
        for (int c = 0; c < grid.colCount(); ++c)
            widths.push_back(grid.colWidth(c));
        store.insertColumnWidths(gridNumber, widths);
        return;
    }
    for (const auto &[col, width] : stored) {
        if (col >= 0 && col < grid.colCount())
            grid.setColWidth(col, width);
    }
}

void saveColumnWidths(const kit::StringGrid &grid, int gridNumber, OrderStore &store)
{
    std::vector<int> widths;
    for (int c = 0; c < grid.colCount(); ++c)
        widths.push_back(grid.ownColWidth(c));
    store.saveColumnWidths(gridNumber, widths);
}

} // namespace orders

namespace orders {

std::vector<masterdata::ColumnWidthRow> OrderColumnWidthStore::rows(int gridNumber)
{
    std::vector<masterdata::ColumnWidthRow> rows;
    for (const auto &[col, width] : store_.columnWidths(gridNumber))
        rows.push_back({col, width});
    return rows;
}

void OrderColumnWidthStore::insertRows(int gridNumber, const std::vector<masterdata::ColumnWidthRow> &rows)
{
    // Rows come one per column, in column order.
    std::vector<int> widths;
    for (const masterdata::ColumnWidthRow &row : rows) {
        // A row is taken only when its column equals the next expected index, e.g. rows for
        // columns 0, 1, 3 give widths for 0 and 1 only, since 3 never matches 2; a repeated column
        // is skipped the same way.
        if (row.col == int(widths.size()))
            widths.push_back(row.width);
    }
    store_.insertColumnWidths(gridNumber, widths);
}

void OrderColumnWidthStore::updateRows(int gridNumber, const std::vector<int> &widths)
{
    store_.saveColumnWidths(gridNumber, widths);
}

} // namespace orders
