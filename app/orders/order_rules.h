#pragma once
// The order windows' rules that need no window and no database: numbering, the
// search fields, the texts the lists and editors show, the picker's entries and the
// budget comparison.

#include "model/orvane_date_time.h"
#include "model/records.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace orders {

// The proposal for a new order: the larger of year × 10000 + 1 and the highest
// stored number + 1. When the highest number is already the largest 32-bit value,
// counting on is impossible: the year's first number is proposed, for the user to edit.
std::int32_t nextOrderNumber(int year, std::optional<std::int32_t> highest);

// The number search and the number field: trimmed of blanks, a whole decimal number
// within the 32-bit signed range (an optional sign), else nothing.
std::optional<std::int32_t> parseOrderNumber(const QString &text);

// The unit price and quantity texts of an item as the windows read them: the price as
// its 4-byte real holds it, the quantity one that fits 32 bits.
std::optional<double> parsePrice(const QString &text);
std::optional<std::int32_t> parseQuantity(const QString &text);
// The quantity as the item row shows and prints it: the text of the number stored
// ("03" is "3"); a text that is not a number stays as typed.
QString quantityText(const QString &typed);

// The list's default search range: today at 23:59:59, and the first of that month at
// 00:00:00.
struct DateRange {
    orvaneDateTime from;
    orvaneDateTime to;
};
DateRange defaultDateRange(const dbDateTime &now);

// Display texts shared by the lists, the editors and the pickers.
QString siteText(const QString &name, const QString &mainContractor); // name (總承建商: company)
QString contactText(const QString &contact, const QString &tel, const QString &fax);
QString consigneeText(const QString &name, const QString &tel);

// The consignee index is stored in one signed byte: no more than this many are offered.
inline constexpr int maxConsignees = maxSiteContacts;

// Item amount: quantity × unit price, two decimals; texts that are not numbers count 0.
QString itemAmountText(const QString &quantity, const QString &price);
// The sum of the amount texts, two decimals.
QString itemsTotalText(const QStringList &amounts);

// The picker's entries: a price that shows as 0 or less, or a text that is not a
// number, is refused with the texts below.
enum class PickerEntry { Ok, BadPrice, BadQuantity };
PickerEntry checkPickerEntry(const QString &price, const QString &quantity);
inline constexpr const char *badPriceMessage = "單價錯誤.";
inline constexpr const char *badQuantityMessage = "數量錯誤.";

// The editor's own refusals.
inline constexpr const char *noCompanyMessage = "請選擇公司, 如果未設定公司, 可以在 [系統設定] 內加入.";
inline constexpr const char *noConsigneeMessage = "請選擇收貨人.";
inline constexpr const char *noSupplierMessage = "請選擇供應商.";
inline constexpr const char *noSiteMessage = "請選擇地盤.";
inline constexpr const char *duplicateItemMessage = "材料已在列表, 不能加入.";
inline constexpr const char *badNumberMessage = "編號錯誤.";
QString deleteItemQuestion(const QString &productName);  // 刪除 '...'嗎?

// The list's texts.
inline constexpr const char *noSelectionMessage = "沒有選擇資料.";
QString totalText(int rows);                            // 總數: n
QString deleteOrderQuestion(std::int32_t number);        // 刪除資料 '...' 嗎?
// The budget refusal for a new order (inserting) or a changed one.
QString overBudgetMessage(const QString &productName, bool inserting);
// The budget could not be checked (a failed selection, damaged data): the save is refused.
QString budgetCheckFailedMessage(const QString &productName, bool inserting);

// One item as the budget rules see it.
struct ItemKey {
    std::uint32_t product = 0;
    QByteArray color; // stored bytes, compared exactly
    std::int32_t quantity = 0;
};

// The quantity an order holds of a product and colour: the quantity of its first item
// with both equal; 0 when it has none.
std::int64_t orderQuantityOf(const std::vector<ItemKey> &items, std::uint32_t product,
                             const QByteArray &color);

// A site's budget line.
struct BudgetLine {
    std::uint32_t product = 0;
    QByteArray color;
    std::int32_t quantity = 0;
};

// Whether a total stays within the budget: the first line of the product and colour
// decides; without one there is no limit.
bool withinBudget(const std::vector<BudgetLine> &lines, std::uint32_t product,
                  const QByteArray &color, std::int64_t total);

} // namespace orders

namespace orders {
// A field whose text the stored code page cannot hold: the refusal naming the field,
// or nothing when it can be stored.
std::optional<QString> unstorableField(const QString &label, const QString &text);
} // namespace orders
