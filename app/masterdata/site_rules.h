#pragma once
// The site editor's rules on its consignee and budget-line grids, and the prepared
// and ordered totals of a budget line.

#include "masterdata/stores.h"

#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace kit {
class StringGrid;
}

namespace masterdata {

// Budget-line grid columns.
enum BudgetColumn {
    bcProduct = 0, bcName, bcColor, bcAskPrice, bcPrice, bcBudgetPrice, bcQuantity,
    bcPrepared, bcOrdered, budgetColumnCount
};

// The row (1 and on) holding a line of this product and colour (exact text), other than
// exceptRow; 0 when there is none.
int findBudgetLine(const kit::StringGrid &grid, RecordId product, const QString &color,
                   int exceptRow = 0);

// A line with prepared or ordered quantities ("0" in both columns means none).
bool lineHasOrders(const QString &prepared, const QString &ordered);

// The budget-line dialog's checks, first failure first: product chosen, price a number
// that shows above 0 as its field holds it, quantity an integer above 0. The refusal,
// or nothing when all pass.
std::optional<QString> budgetLineRefusal(RecordId product, const QString &priceText,
                                         const QString &quantityText);

// The new quantity may not fall below either total (each on its own).
bool quantityBelowTotals(int quantity, const QString &prepared, const QString &ordered);

// One order's item as the totals read it.
struct OrderItem {
    RecordId product = 0;
    QByteArray color; // stored bytes
    int quantity = 0;
};
// What one order adds to a budget line: the quantity of its first item of the product
// whose colour is byte for byte the line's; 0 when it has none.
int orderContribution(const std::vector<OrderItem> &items, RecordId product,
                      const QByteArray &color);

// For the consignee rows of a saved site, the positions they were loaded from (-1 for
// rows added since): old position -> new position of every loaded consignee that stays.
std::map<int, int> consigneeRenumbering(const std::vector<int> &origins);

// A consignee row may be removed unless a purchase order names its loaded position.
bool consigneeRemovable(int origin, const std::set<int> &usedPositions);

// A consignee more can be added while the site has fewer than purchase orders can name.
bool consigneeAddable(int count);

// Texts of the site editor.
QString removeLineQuestion(const QString &name); // "刪除 '" + name + "嗎?"
QString consigneeInUseMessage(const QString &name);
QString consigneeLimitMessage();

} // namespace masterdata
