#include "orders/order_columns.h"

#include "kit/string_grid.h"

namespace orders {

void restoreColumnWidths(kit::StringGrid &grid, int gridNumber, OrderStore &store)
{
    const std::vector<std::pair<int, int>> stored = store.columnWidths(gridNumber);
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
        widths.push_back(grid.colWidth(c));
    store.saveColumnWidths(gridNumber, widths);
}

} // namespace orders
