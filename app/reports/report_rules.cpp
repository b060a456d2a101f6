/*
 * Reads orders from the database and turns them into ReportTables for the report window. It also
 * supplies the column sets, headings and row-position rules that window uses. itemRows selects
 * purchase or preparation orders in the date range, walks each order's items, applies the product
 * and colour filters, and passes the remaining items to ItemReportRows while summing quantity and
 * amount. statementReport sums each purchase order into one StatementRows line. Both commit the
 * database after reading and fill a totals row from sums kept in long double.
 */
#include "reports/report_rules.h"

#include "kit/stored_text.h"
#include "model/money.h"
#include "model/records.h"

#include <QHash>

#include <cstring>

namespace reports {

namespace {

// Orders of one table in the date range, oldest first, of the supplier and site when
// set. Every value is a bound parameter.
template<class Order>
int selectOrders(dbCursor<Order> &orders, dbQuery &query, dbDateTime &from, dbDateTime &to,
                 dbReference<Supplier> &supplier, dbReference<Site> &site, bool useSite)
{
    // The date clause starts the query. Supplier and site conditions are added only when their
    // references are set, and ordering by transDate comes last.
    query = dbDateTime::betweenClause("transDate", from, to);
    if (supplier != dbReference<Supplier>())
        query, "and supplier=", supplier;
    if (useSite && site != dbReference<Site>())
        query, "and site=", site;
    query, "order by";
    query, dbDateTime::ascendingClause("transDate");
    // Returns the number of orders selected. Callers treat 0 as no orders, and otherwise read from
    // the current record onward with next().
    return orders.select(query);
}

QStringList blankRow(int columns)
{
    // A row of null strings, in which callers then fill only the totals columns.
    QStringList row;
    for (int c = 0; c < columns; ++c)
        row << QString();
    return row;
}

// Each stored text decoded once per report: a report repeats its product names, colours
// and site names over many rows.
template<class T>
class NameCache {
public:
    const QString &of(const dbReference<T> &ref)
    {
        // The cache is keyed by object id. A null reference, or one goTo cannot reach, is cached
        // as an empty name and not looked up again.
        auto known = names_.constFind(ref.objectId());
        if (known != names_.constEnd())
            return *known;
        QString name;
        if (ref != dbReference<T>() && cursor_.goTo(ref))
            name = kit::decodeStored(cursor_->name);
        return *names_.insert(ref.objectId(), name);
    }

private:
    dbCursor<T> cursor_;
    QHash<std::uint32_t, QString> names_;
};

class ColorCache {
public:
    const QString &of(const char *stored)
    {
        // fromRawData wraps the stored bytes for the lookup without copying them, and a null
        // pointer counts as an empty colour.
        const QByteArray bytes = QByteArray::fromRawData(stored ? stored : "", stored ? qsizetype(std::strlen(stored)) : 0);
        auto known = colors_.constFind(bytes);
        if (known != colors_.constEnd())
            return *known;
        // The key inserted is a deep copy, because the raw bytes belong to the current item record
        // and do not outlive it.
        return *colors_.insert(QByteArray(bytes.constData(), bytes.size()), kit::decodeStored(stored));
    }

private:
    QHash<QByteArray, QString> colors_;
};

template<class Order, class Item>
ReportTable itemRows(const ReportFilter &filter, dbDatabase &db)
{
    ReportTable table;
    table.columns = itemReportColumns();
    // Columns after 4 are the ones showTable widens for numbers.
    table.lastLeftColumn = 4;
    auto rows = std::make_shared<ItemReportRows>();
    table.rows = rows;
    dbCursor<Order> orders;
    dbQuery query;
    dbDateTime from = filter.from;
    dbDateTime to = filter.to;
    dbReference<Supplier> supplier(filter.supplier);
    dbReference<Site> site(filter.site);
    const int n = selectOrders(orders, query, from, to, supplier, site, true);
    // The amount is summed in long double as the same product each row shows in column 7.
    long double amount = 0;
    if (n > 0) {
        dbCursor<Item> item;
        NameCache<Product> products;
        ColorCache colors;
        do {
            // beginOrder runs even when no item passes the filters, and such an order is kept with
            // no rows.
            rows->beginOrder(orders.currentReference().objectId(), orders->transDate.stamp, orders->id);
            std::vector<dbReference<Item>> refs(orders->items.get(), orders->items.get() + orders->items.length());
            for (const dbReference<Item> &ref : refs) {
                // Empty references and items that goTo cannot reach are skipped.
                if (ref == dbReference<Item>() || !item.goTo(ref))
                    continue;
                if (filter.product != 0 && item->product.objectId() != filter.product)
                    continue;
                // The colour is decoded once, then used both for the filter and for the row.
                const QString &color = colors.of(item->color);
                if (!colorMatches(color, filter.color))
                    continue;
                rows->addItem(products.of(item->product), color, item->price, item->quantity);
                table.totalQuantity += item->quantity;
                amount += (long double)item->quantity * (long double)item->price;
            }
        } while (orders.next());
    }
    // The commit runs after reading, even when no orders were selected.
    db.commit();
    table.itemCount = int(rows->size());
    table.totalAmount = double(amount);
    // With no orders selected there is no totals row. Orders whose items were all filtered out
    // still give a totals row of zeros.
    if (n > 0) {
        table.hasTotals = true;
        table.headerFixed = true;
        table.totals = blankRow(8);
        table.totals[1] = totalsCaption;
        // Column 2 carries the count of item rows, and columns 6 and 7 carry the total quantity
        // and amount.
        table.totals[2] = QString::number(table.itemCount);
        table.totals[6] = QString::number(table.totalQuantity);
        table.totals[7] = formatAmount(table.totalAmount);
    }
    return table;
}

} // namespace

std::vector<ReportColumn> itemReportColumns()
{
    return {{QStringLiteral("ID"), 1},      {QStringLiteral("日期"), 100}, {QStringLiteral("編號"), 80},
            {QStringLiteral("材料名稱"), 280}, {QStringLiteral("顏色"), 60},  {QStringLiteral("單價"), 60},
            {QStringLiteral("數量"), 40},    {QStringLiteral("金額"), 80}};
}

std::vector<ReportColumn> statementColumns()
{
    return {{QStringLiteral("ID"), 1},
            {QStringLiteral("日期"), 100},
            {QStringLiteral("編號"), 100},
            {QStringLiteral("地盤"), 400},
            {QStringLiteral("金額"), 100}};
}

int lastLeftColumnOf(ReportKind kind)
{
    switch (kind) {
    case purchaseReport:
    case prepareReport:
        return 4;
    case monthlyStatement:
        return 3;
    case noReport:
        break;
    }
    return 0;
}

bool colorMatches(const QString &itemColor, const QString &filter)
{
    // An empty filter matches every colour, and otherwise the match is a case-sensitive substring:
    // "Red" matches "Dark Red" but not "red".
    return filter.isEmpty() || itemColor.contains(filter, Qt::CaseSensitive);
}

ReportTable itemReport(ReportKind kind, const ReportFilter &filter, dbDatabase &db)
{
    // Any kind other than purchaseReport, noReport included, reads the preparation tables.
    if (kind == purchaseReport)
        return itemRows<PO, PI>(filter, db);
    return itemRows<Prepare, PrepareI>(filter, db);
}

ReportTable statementReport(const ReportFilter &filter, dbDatabase &db)
{
    ReportTable table;
    table.columns = statementColumns();
    table.lastLeftColumn = 3;
    auto rows = std::make_shared<StatementRows>();
    table.rows = rows;
    dbCursor<PO> orders;
    dbQuery query;
    dbDateTime from = filter.from;
    dbDateTime to = filter.to;
    dbReference<Supplier> supplier(filter.supplier);
    // The site reference stays null and useSite is false, so the statement covers every site of
    // the supplier.
    dbReference<Site> site;
    const int n = selectOrders(orders, query, from, to, supplier, site, false);
    long double total = 0;
    if (n > 0) {
        dbCursor<PI> item;
        NameCache<Site> sites;
        do {
            // The items of each order are summed into one row, and unreachable items add nothing.
            long double amount = 0;
            std::vector<dbReference<PI>> refs(orders->items.get(), orders->items.get() + orders->items.length());
            for (const dbReference<PI> &ref : refs) {
                if (ref != dbReference<PI>() && item.goTo(ref))
                    amount += (long double)item->quantity * (long double)item->price;
            }
            rows->addOrder(orders.currentReference().objectId(), orders->transDate.stamp, orders->id,
                           sites.of(orders->site), double(amount));
            total += amount;
        } while (orders.next());
    }
    db.commit();
    table.itemCount = int(rows->size());
    table.totalAmount = double(total);
    // The statement always gets a totals row, even with no orders, but the title row is fixed only
    // when orders were found.
    table.headerFixed = n > 0;
    table.hasTotals = true;
    table.totals = blankRow(5);
    table.totals[1] = totalsCaption;
    table.totals[2] = QString::number(table.itemCount);
    table.totals[4] = formatAmountFixed(table.totalAmount);
    return table;
}

ReportHeading reportHeading(ReportKind kind, const QString &siteText, const QString &supplierText,
                            const QString &fromText, const QString &toText)
{
    ReportHeading h;
    // The range reads 由, the from text, 至, then the to text.
    const QString range = QStringLiteral("由") + fromText + QStringLiteral("至") + toText;
    switch (kind) {
    case purchaseReport:
    case prepareReport: {
        h.drawn = true;
        h.title = kind == purchaseReport ? QStringLiteral("訂貨單報表") : QStringLiteral("備貨單報表");
        // Site and supplier are joined by three spaces and trimmed, so with only a supplier the
        // subtitle is just its name; with neither, the all-sites caption is used.
        h.subtitle = (siteText + QStringLiteral("   ") + supplierText).trimmed();
        if (h.subtitle.isEmpty())
            h.subtitle = QStringLiteral("所有地盤和供應商");
        h.subSubtitle = range;
        break;
    }
    case monthlyStatement:
        h.drawn = true;
        h.title = QStringLiteral("月結單");
        h.subtitle = supplierText.trimmed();
        h.subSubtitle = range;
        break;
    case noReport:
        break;
    }
    return h;
}

bool canSortReport(int rowCount)
{
    // Three rows means a title row, one data row and the totals row.
    return rowCount >= 3;
}

bool rowOpensOrder(int row, int rowCount)
{
    // Row 0 is the title and the last row is the totals, so both are excluded.
    return row > 0 && row < rowCount - 1;
}

} // namespace reports
