#include "orders/order_columns.h"

#include "masterdata/list_rules.h"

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
        if (row.col == int(widths.size()))
            widths.push_back(row.width);
    }
    store_.insertColumnWidths(gridNumber, widths);
}

void OrderColumnWidthStore::updateRows(int gridNumber, const std::vector<int> &widths)
{
    store_.saveColumnWidths(gridNumber, widths);
}

// The list frame's steps, through the order store.
void restoreColumnWidths(kit::StringGrid &grid, int gridNumber, OrderStore &store)
{
    OrderColumnWidthStore widths(store);
    masterdata::restoreColumnWidths(grid, gridNumber, widths);
}

void saveColumnWidths(const kit::StringGrid &grid, int gridNumber, OrderStore &store)
{
    OrderColumnWidthStore widths(store);
    masterdata::saveColumnWidths(grid, gridNumber, widths);
}

} // namespace orders
