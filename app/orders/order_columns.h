#pragma once
// Saved column widths of the order windows' grids, through the order store.

#include "orders/order_store.h"

namespace kit {
class StringGrid;
}

namespace orders {

// The stored widths of the grid number applied (columns outside the grid ignored), or,
// when none are stored, one row per column inserted with the current chosen widths.
void restoreColumnWidths(kit::StringGrid &grid, int gridNumber, OrderStore &store);
// The chosen widths written into the stored rows of the grid number (none added).
void saveColumnWidths(const kit::StringGrid &grid, int gridNumber, OrderStore &store);

} // namespace orders

#include "masterdata/stores.h"

namespace orders {

// The saved widths of an order store as the list frame reads and writes them.
class OrderColumnWidthStore : public masterdata::ColumnWidthStore {
public:
    explicit OrderColumnWidthStore(OrderStore &store) : store_(store) {}
    std::vector<masterdata::ColumnWidthRow> rows(int gridNumber) override;
    void insertRows(int gridNumber, const std::vector<masterdata::ColumnWidthRow> &rows) override;
    void updateRows(int gridNumber, const std::vector<int> &widths) override;

private:
    OrderStore &store_;
};

} // namespace orders
