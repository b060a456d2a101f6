/*
 * Holds the site editor's checks and messages as plain functions over grid text and order items,
 * so they run without a window. The budget grid is matched by the product id as decimal text and
 * the colour text exactly. The consignee functions turn the rows' load positions into the
 * old-to-new map and the remove and add checks the editor applies.
 */
#include "masterdata/site_rules.h"
#include "model/records.h"

#include "kit/string_grid.h"
#include "masterdata/list_rules.h"
#include "model/money.h"

namespace masterdata {

int findBudgetLine(const kit::StringGrid &grid, RecordId product, const QString &color,
                   int exceptRow)
{
    const QString id = QString::number(product);
    // Row 0 is skipped, and 0 is returned when nothing matches, so 0 never names a real line. For
    // product 42, a row matches when its product cell is "42" and its colour equals the given
    // colour, case included.
    for (int row = 1; row < grid.rowCount(); row++)
        if (row != exceptRow && grid.cell(bcProduct, row) == id
            && grid.cell(bcColor, row) == color)
            return row;
    return 0;
}

bool lineHasOrders(const QString &prepared, const QString &ordered)
{
    // Only the exact text "0" counts as none, so "", "00" or "0.0" count as having orders.
    return prepared != QLatin1String("0") || ordered != QLatin1String("0");
}

std::optional<QString> budgetLineRefusal(RecordId product, const QString &priceText,
                                         const QString &quantityText)
{
    if (product == 0)
        return QStringLiteral("請選擇材料.");
    std::optional<double> price = parseReal(priceText);
    if (!price)
        return QStringLiteral("數量錯誤.");
    if (!showsAboveZero(*price))
        return QStringLiteral("單價錯誤.");
    std::optional<int> quantity = parseInteger(quantityText);
    // An unparsed quantity and a zero or negative one give the same refusal.
    if (!quantity || *quantity <= 0)
        return QStringLiteral("數量錯誤.");
    return std::nullopt;
}

bool quantityBelowTotals(int quantity, const QString &prepared, const QString &ordered)
{
    // Text that does not parse as a number becomes 0. For example, quantity 5 with prepared "3"
    // and ordered "7" is below, because of the ordered total.
    return quantity < prepared.toInt() || quantity < ordered.toInt();
}

int orderContribution(const std::vector<OrderItem> &items, RecordId product,
                      const QByteArray &color)
{
    // Only the first matching item counts, the same rule addOrder uses for the site totals.
    for (const OrderItem &item : items)
        if (item.product == product && item.color == color)
            return item.quantity;
    return 0;
}

std::map<int, int> consigneeRenumbering(const std::vector<int> &origins)
{
    std::map<int, int> moves;
    // Rows with origin -1 are left out. For origins {2, -1, 0} the map is 0→2 and 2→0.
    for (int row = 0; row < int(origins.size()); row++)
        if (origins[row] >= 0)
            moves[origins[row]] = row;
    return moves;
}

bool consigneeRemovable(int origin, const std::set<int> &usedPositions)
{
    // A row added in the editor, with origin below 0, can always be removed.
    return origin < 0 || usedPositions.count(origin) == 0;
}

bool consigneeAddable(int count)
{
    return count < maxSiteContacts;
}

QString removeLineQuestion(const QString &name)
{
    return QStringLiteral("刪除 '") + name + QStringLiteral("嗎?");
}

QString consigneeInUseMessage(const QString &name)
{
    return QStringLiteral("收貨人 '") + name + QStringLiteral("' 已有訂貨單使用, 不能刪除.");
}

QString consigneeLimitMessage()
{
    return QStringLiteral("每個地盤最多 %1 個收貨人, 不能再加入.").arg(maxSiteContacts);
}

} // namespace masterdata
