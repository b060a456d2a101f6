#pragma once
// The report window's rules apart from the window: the filters, the rows and totals of
// the purchase-order and preparation-note reports and of the monthly statement, the
// printed headings and orientation, and which rows sort and open.

#include "model/orvane_date_time.h"
#include "reports/report_rows.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class dbDatabase;

namespace reports {

using RecordId = std::uint32_t;

enum ReportKind { noReport = 0, purchaseReport = 1, prepareReport = 2, monthlyStatement = 3 };

struct ReportFilter {
    orvaneDateTime from; // both ends included
    orvaneDateTime to;
    RecordId supplier = 0; // 0: every supplier
    RecordId site = 0;     // 0: every site
    RecordId product = 0;  // 0: every product
    QString color;         // empty: every colour
};

struct ReportColumn {
    QString title;
    int width;
};

// What a report puts into the grid: the header, the data rows (column 0 the order's
// object identifier), the totals row when there is one, and whether the header
// becomes a fixed row.
struct ReportTable {
    std::vector<ReportColumn> columns;
    int lastLeftColumn = 0;
    std::shared_ptr<ReportRows> rows; // never null
    bool hasTotals = false;
    QStringList totals;
    bool headerFixed = false;
    // The totals, for tests and the window alike.
    int itemCount = 0;
    std::int64_t totalQuantity = 0;
    double totalAmount = 0;
};

std::vector<ReportColumn> itemReportColumns();   // purchase orders, preparation notes
std::vector<ReportColumn> statementColumns();    // monthly statement
int lastLeftColumnOf(ReportKind kind);

// A colour filter keeps an item when it is empty or the item's colour contains it,
// character by character (never inside a double-byte character of the stored text).
bool colorMatches(const QString &itemColor, const QString &filter);

// The purchase-order (kind 1) or preparation-note (kind 2) report; commits the read pass.
ReportTable itemReport(ReportKind kind, const ReportFilter &filter, dbDatabase &db);
// The monthly statement of the filter's supplier, purchase orders only; the site,
// product and colour filters do not apply. Commits the read pass.
ReportTable statementReport(const ReportFilter &filter, dbDatabase &db);

inline const QString noSupplierMessage = QStringLiteral("請先選擇供應商.");
inline const QString totalsCaption = QStringLiteral("總數:");

// The printed heading of a report.
struct ReportHeading {
    bool drawn = false;
    QString title, subtitle, subSubtitle;
};
ReportHeading reportHeading(ReportKind kind, const QString &siteText, const QString &supplierText,
                            const QString &fromText, const QString &toText);

// The header-click sort leaves the totals row out: rows from the fixed rows to the
// row count less one are sorted, and only when there are at least three rows.
bool canSortReport(int rowCount);
// A double-click opens the order of a row other than the header and the totals row.
bool rowOpensOrder(int row, int rowCount);

} // namespace reports
