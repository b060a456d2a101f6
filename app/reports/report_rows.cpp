/*
 * Stores report rows as small index records and makes the cell texts on demand. Each order is kept
 * once in orders_, and rows point at it by index. Product names, colours and site names go through
 * TextTables, so a repeated name is stored once. LongestNumber follows every value added, so
 * longestNumber can give the widest text of a numeric column without formatting each cell.
 */
#include "reports/report_rows.h"

#include "model/money.h"
#include "model/orvane_date_time.h"

#include <algorithm>
#include <cmath>

namespace reports {

QStringList ReportRows::row(size_t index) const
{
    // Cells come from the subclass's cellText, so the list matches what the grid shows.
    QStringList cells;
    for (int c = 0; c < columnCount(); ++c)
        cells << cellText(c, int(index));
    return cells;
}

std::uint32_t ReportRows::keepOrder(std::uint32_t id, std::int32_t stamp, std::int32_t number)
{
    // dates_ grows alongside orders_ with a null string that marks a date not yet formatted. The
    // returned index is what the rows store.
    orders_.push_back({id, stamp, number});
    dates_.emplace_back();
    return std::uint32_t(orders_.size() - 1);
}

QString ReportRows::orderId(std::uint32_t order) const
{
    return QString::number(orders_[order].id);
}

QString ReportRows::orderDate(std::uint32_t order) const
{
    // The date is formatted on the first request and the text kept for later requests; a null
    // entry means it has not been formatted yet.
    QString &text = dates_[order];
    if (text.isNull()) {
        dbDateTime date;
        date.stamp = orders_[order].stamp;
        text = orvaneDateTime(date).asText();
        if (text.isNull())
            text = QStringLiteral(""); // no date: known to be empty
    }
    return text;
}

QString ReportRows::orderNumber(std::uint32_t order) const
{
    return QString::number(orders_[order].number);
}

std::uint32_t ReportRows::TextTable::add(const QString &text)
{
    // An equal text returns the index it already has, so adding "A", "B", "A" gives 0, 1, 0.
    auto known = index_.constFind(text);
    if (known != index_.constEnd())
        return *known;
    const std::uint32_t at = std::uint32_t(texts_.size());
    texts_ << text;
    index_.insert(text, at);
    return at;
}

void LongestNumber::add(double value)
{
    if (!std::isfinite(value))
        return; // shown empty
    negative_ = negative_ || value < 0;
    largest_ = std::max(largest_, std::fabs(value));
}

// Example: with a largest magnitude of 999.996, floor gives 999 and adding 1 gives "1000", which
// has 4 digits. Adding 3 gives 7, or 8 when any value was negative.
int LongestNumber::amountLength() const
{
    // One more than the largest, for a fraction that rounds up to the next whole number.
    return int(QString::number(std::floor(largest_) + 1, 'f', 0).size()) + 3 + (negative_ ? 1 : 0);
}

int LongestNumber::wholeLength() const
{
    // 'f' with no decimals rounds, so a largest value of 12.6 counts as "13", which is 2
    // characters long.
    return int(QString::number(largest_, 'f', 0).size()) + (negative_ ? 1 : 0);
}

void ItemReportRows::beginOrder(std::uint32_t id, std::int32_t stamp, std::int32_t number)
{
    order_ = keepOrder(id, stamp, number);
}

void ItemReportRows::addItem(const QString &productName, const QString &color, float price, std::int32_t quantity)
{
    items_.push_back({order_, names_.add(productName), colors_.add(color), price, quantity});
    prices_.add(price);
    quantities_.add(quantity);
    // The amount is the long double product, the same one column 7 shows and report_rules sums for
    // the totals.
    amounts_.add(double((long double)quantity * (long double)price));
}

int ItemReportRows::longestNumber(int col) const
{
    // Only price, quantity and amount are measured, and every other column gives -1.
    switch (col) {
    case 5:
        return prices_.amountLength();
    case 6:
        return quantities_.wholeLength();
    case 7:
        return amounts_.amountLength();
    default:
        return -1;
    }
}

QString ItemReportRows::cellText(int col, int row) const
{
    // A row outside the stored items gives an empty cell.
    if (row < 0 || size_t(row) >= items_.size())
        return QString();
    const Item &item = items_[size_t(row)];
    switch (col) {
    case 0:
        return orderId(item.order);
    case 1:
        return orderDate(item.order);
    case 2:
        return orderNumber(item.order);
    case 3:
        return names_.at(item.name);
    case 4:
        return colors_.at(item.color);
    case 5:
        return formatAmount(item.price);
    case 6:
        return QString::number(item.quantity);
    case 7:
        // In extended precision, as the totals add it up.
        return formatAmount(double((long double)item.quantity * (long double)item.price));
    default:
        return QString();
    }
}

void StatementRows::addOrder(std::uint32_t id, std::int32_t stamp, std::int32_t number, const QString &siteName,
                             double amount)
{
    rows_.push_back({keepOrder(id, stamp, number), sites_.add(siteName), amount});
    amounts_.add(amount);
}

int StatementRows::longestNumber(int col) const
{
    // Only column 4, the amount, is measured.
    return col == 4 ? amounts_.amountLength() : -1;
}

QString StatementRows::cellText(int col, int row) const
{
    if (row < 0 || size_t(row) >= rows_.size())
        return QString();
    const Row &r = rows_[size_t(row)];
    switch (col) {
    case 0:
        return orderId(r.order);
    case 1:
        return orderDate(r.order);
    case 2:
        return orderNumber(r.order);
    case 3:
        return sites_.at(r.site);
    case 4:
        return formatAmountFixed(r.amount);
    default:
        return QString();
    }
}

} // namespace reports
