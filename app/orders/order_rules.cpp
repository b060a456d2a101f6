/*
 * Stateless rules for the order windows: proposing and parsing order numbers, parsing prices and
 * quantities, the default search range, display and message texts, validating picker entries,
 * looking up budgets, and checking whether a text can be stored. Every function works only on its
 * arguments, so none needs a window or the database.
 */
#include "orders/order_rules.h"

#include "kit/number_text.h"
#include "model/money.h"

#include <limits>

namespace orders {

std::int32_t nextOrderNumber(int year, std::optional<std::int32_t> highest)
{
    // The arithmetic is 64-bit so that neither year×10000 nor highest+1 can overflow. For year 7
    // the first number is 70001; a highest of 70041 gives 70042, and a highest of 69999 gives
    // 70001.
    const std::int64_t first = std::int64_t(year) * 10000 + 1;
    std::int64_t next = first;
    if (highest && std::int64_t(*highest) + 1 > first)
        next = std::int64_t(*highest) + 1;
    if (next > std::numeric_limits<std::int32_t>::max())
        next = first;
    // When the year's first number itself exceeds the 32-bit range, which happens for years above
    // 214748, the proposal falls back to 1.
    if (next > std::numeric_limits<std::int32_t>::max() || next < std::numeric_limits<std::int32_t>::min())
        next = 1;
    return static_cast<std::int32_t>(next);
}

std::optional<std::int32_t> parseOrderNumber(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    // Only digits are allowed, with a sign permitted in the first position alone, so "1 2", "1.0"
    // and "1e3" fail, while "+5" passes.
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t.at(i);
        const bool sign = i == 0 && (c == QLatin1Char('-') || c == QLatin1Char('+'));
        if (!sign && (c < QLatin1Char('0') || c > QLatin1Char('9')))
            return std::nullopt;
    }
    bool ok = false;
    // toInt rejects values outside the int range, and a lone "+" or "-" passes the character check
    // but fails here.
    const int value = t.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<double> parsePrice(const QString &text)
{
    return kit::parseReal4(text);
}

std::optional<std::int32_t> parseQuantity(const QString &text)
{
    return parseOrderNumber(text);
}

QString quantityText(const QString &typed)
{
    const std::optional<std::int32_t> quantity = parseQuantity(typed);
    return quantity ? QString::number(*quantity) : typed;
}

// The range's end is today with its time set to 23:59, and its start is midnight on the first of
// the same month.
DateRange defaultDateRange(const dbDateTime &now)
{
    DateRange range;
    orvaneDateTime today(now);
    today.setTimeOfDay(QStringLiteral("23:59"));
    range.to = today;
    range.from = orvaneDateTime(today.year(), today.month(), 1, 0, 0, 0);
    return range;
}

QString siteText(const QString &name, const QString &mainContractor)
{
    return name + QStringLiteral(" (總承建商: ") + mainContractor + QStringLiteral(")");
}

QString contactText(const QString &contact, const QString &tel, const QString &fax)
{
    return contact + QStringLiteral(" (電話: ") + tel + QStringLiteral(" 傳真: ") + fax + QStringLiteral(")");
}

QString consigneeText(const QString &name, const QString &tel)
{
    return name + QStringLiteral(" (電話: ") + tel + QStringLiteral(")");
}

QString itemAmountText(const QString &quantity, const QString &price)
{
    // Quantity "3" with price "2.5" gives 7.5 as a two-decimal amount; an unreadable text counts
    // as 0, and an unreadable quantity always makes the amount 0.
    const double q = parseQuantity(quantity).value_or(0);
    const double p = parsePrice(price).value_or(0);
    return formatAmountFixed(q * p);
}

QString itemsTotalText(const QStringList &amounts)
{
    double sum = 0;
    // Each unreadable amount adds nothing to the sum.
    for (const QString &a : amounts)
        sum += kit::parseReal(a).value_or(0); // amounts are not stored: any finite one
    return formatAmountFixed(sum);
}

PickerEntry checkPickerEntry(const QString &price, const QString &quantity)
{
    const std::optional<double> p = parsePrice(price);
    const std::optional<std::int32_t> q = parseQuantity(quantity);
    // A readable price that does not show above zero is reported first. A price of "abc" with a
    // quantity of "5" is not caught here; it falls through to the last check and is reported as
    // BadQuantity.
    if (p && !showsAboveZero(*p))
        return PickerEntry::BadPrice;
    if (q && *q <= 0)
        return PickerEntry::BadQuantity;
    if (!p || !q)
        return PickerEntry::BadQuantity;
    return PickerEntry::Ok;
}

QString deleteItemQuestion(const QString &productName)
{
    return QStringLiteral("刪除 '") + productName + QStringLiteral("嗎?");
}

QString totalText(int rows)
{
    return QStringLiteral("總數: ") + QString::number(rows);
}

QString deleteOrderQuestion(std::int32_t number)
{
    return QStringLiteral("刪除資料 '") + QString::number(number) + QStringLiteral("' 嗎?");
}

QString overBudgetMessage(const QString &productName, bool inserting)
{
    return QStringLiteral("材料 '") + productName
        + (inserting ? QStringLiteral("' 超過預算, 不能加入.") : QStringLiteral("' 超過預算, 不能更改."));
}

QString budgetCheckFailedMessage(const QString &productName, bool inserting)
{
    return QStringLiteral("材料 '") + productName
        + (inserting ? QStringLiteral("' 預算檢查錯誤, 不能加入.") : QStringLiteral("' 預算檢查錯誤, 不能更改."));
}

// Only the first item with the same product and colour counts; later duplicates are ignored.
std::int64_t orderQuantityOf(const std::vector<ItemKey> &items, std::uint32_t product,
                             const QByteArray &color)
{
    for (const ItemKey &item : items) {
        if (item.product == product && item.color == color)
            return item.quantity;
    }
    return 0;
}

// An equal total is within budget, and a product and colour with no budget line is unlimited.
bool withinBudget(const std::vector<BudgetLine> &lines, std::uint32_t product,
                  const QByteArray &color, std::int64_t total)
{
    for (const BudgetLine &line : lines) {
        if (line.product == product && line.color == color)
            return std::int64_t(line.quantity) >= total;
    }
    return true;
}

} // namespace orders

#include "kit/stored_text.h"

namespace orders {

std::optional<QString> unstorableField(const QString &label, const QString &text)
{
    const qsizetype pos = kit::firstUnstorable(text);
    if (pos < 0)
        return std::nullopt;
    // A high surrogate followed by its pair is shown as both code units, so the message names a
    // whole character.
    const int len = text.at(pos).isHighSurrogate() && pos + 1 < text.size() ? 2 : 1;
    return label + QStringLiteral(" 有不能儲存的字 '") + text.mid(pos, len) + QStringLiteral("'.");
}

} // namespace orders
