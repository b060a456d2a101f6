#include "reports/report_rules.h"

#include "kit/stored_text.h"
#include "model/money.h"
#include "model/records.h"

namespace reports {

namespace {

// Orders of one table in the date range, oldest first, of the supplier and site when
// set. Every value is a bound parameter.
template<class Order>
int selectOrders(dbCursor<Order> &orders, dbQuery &query, dbDateTime &from, dbDateTime &to,
                 dbReference<Supplier> &supplier, dbReference<Site> &site, bool useSite)
{
    query = dbDateTime::betweenClause("transDate", from, to);
    if (supplier != dbReference<Supplier>())
        query, "and supplier=", supplier;
    if (useSite && site != dbReference<Site>())
        query, "and site=", site;
    query, "order by";
    query, dbDateTime::ascendingClause("transDate");
    return orders.select(query);
}

QStringList blankRow(int columns)
{
    QStringList row;
    for (int c = 0; c < columns; ++c)
        row << QString();
    return row;
}

template<class Order, class Item>
ReportTable itemRows(const ReportFilter &filter, dbDatabase &db)
{
    ReportTable table;
    table.columns = itemReportColumns();
    table.lastLeftColumn = 4;
    dbCursor<Order> orders;
    dbQuery query;
    dbDateTime from = filter.from;
    dbDateTime to = filter.to;
    dbReference<Supplier> supplier(filter.supplier);
    dbReference<Site> site(filter.site);
    const int n = selectOrders(orders, query, from, to, supplier, site, true);
    long double amount = 0;
    if (n > 0) {
        dbCursor<Item> item;
        dbCursor<Product> product;
        do {
            const QString orderId = QString::number(orders.currentReference().objectId());
            const QString date = orvaneDateTime(orders->transDate).asText();
            const QString number = QString::number(orders->id);
            std::vector<dbReference<Item>> refs(orders->items.get(), orders->items.get() + orders->items.length());
            for (const dbReference<Item> &ref : refs) {
                if (ref == dbReference<Item>() || !item.goTo(ref))
                    continue;
                if (filter.product != 0 && item->product.objectId() != filter.product)
                    continue;
                const QString color = kit::decodeStored(item->color);
                if (!colorMatches(color, filter.color))
                    continue;
                QString name;
                if (item->product != dbReference<Product>() && product.goTo(item->product))
                    name = kit::decodeStored(product->name);
                const long double lineAmount = (long double)item->quantity * (long double)item->price;
                table.rows.push_back({orderId, date, number, name, color, formatAmount(item->price),
                                      QString::number(item->quantity), formatAmount(double(lineAmount))});
                table.totalQuantity += item->quantity;
                amount += lineAmount;
            }
        } while (orders.next());
    }
    db.commit();
    table.itemCount = int(table.rows.size());
    table.totalAmount = double(amount);
    if (n > 0) {
        table.hasTotals = true;
        table.headerFixed = true;
        table.totals = blankRow(8);
        table.totals[1] = totalsCaption;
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
    return filter.isEmpty() || itemColor.contains(filter, Qt::CaseSensitive);
}

ReportTable itemReport(ReportKind kind, const ReportFilter &filter, dbDatabase &db)
{
    if (kind == purchaseReport)
        return itemRows<PO, PI>(filter, db);
    return itemRows<Prepare, PrepareI>(filter, db);
}

ReportTable statementReport(const ReportFilter &filter, dbDatabase &db)
{
    ReportTable table;
    table.columns = statementColumns();
    table.lastLeftColumn = 3;
    dbCursor<PO> orders;
    dbQuery query;
    dbDateTime from = filter.from;
    dbDateTime to = filter.to;
    dbReference<Supplier> supplier(filter.supplier);
    dbReference<Site> site;
    const int n = selectOrders(orders, query, from, to, supplier, site, false);
    long double total = 0;
    if (n > 0) {
        dbCursor<PI> item;
        dbCursor<Site> siteCursor;
        do {
            long double amount = 0;
            std::vector<dbReference<PI>> refs(orders->items.get(), orders->items.get() + orders->items.length());
            for (const dbReference<PI> &ref : refs) {
                if (ref != dbReference<PI>() && item.goTo(ref))
                    amount += (long double)item->quantity * (long double)item->price;
            }
            QString siteName;
            if (orders->site != dbReference<Site>() && siteCursor.goTo(orders->site))
                siteName = kit::decodeStored(siteCursor->name);
            table.rows.push_back({QString::number(orders.currentReference().objectId()),
                                  orvaneDateTime(orders->transDate).asText(), QString::number(orders->id),
                                  siteName, formatAmountFixed(double(amount))});
            total += amount;
        } while (orders.next());
    }
    db.commit();
    table.itemCount = int(table.rows.size());
    table.totalAmount = double(total);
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
    const QString range = QStringLiteral("由") + fromText + QStringLiteral("至") + toText;
    switch (kind) {
    case purchaseReport:
    case prepareReport: {
        h.drawn = true;
        h.title = kind == purchaseReport ? QStringLiteral("訂貨單報表") : QStringLiteral("備貨單報表");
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

kit::PageOrientation reportOrientation(int totalColumnWidth)
{
    return totalColumnWidth > 701 ? kit::PageOrientation::Landscape : kit::PageOrientation::Portrait;
}

bool canSortReport(int rowCount)
{
    return rowCount >= 3;
}

bool rowOpensOrder(int row, int rowCount)
{
    return row > 0 && row < rowCount - 1;
}

} // namespace reports
