#pragma once
// Printed orders and cancellation notices: the layout on the page document (plain
// functions over the texts the editor shows), and the editor's print actions that read
// its controls, the packages and the settings' footer and show the preview.

#include "orders/order_form.h"

#include <QFont>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class dbDatabase;

namespace kit {
class PageDocument;
}

namespace orders {

struct PrintedItem {
    QString name;
    QString quantity;
    QString package;
    QString color;
};

// What a printed order carries, as the editor shows it.
struct PrintedOrder {
    bool purchase = false;
    QString company;
    QString title;
    QString date;          // the order's date in the short date format
    QString supplierCode;  // printed before the number
    QString number;
    QString supplier;
    QString contact;
    QString site;
    QString consignee;     // purchase orders only
    QString itemsHeading;  // the editor's orderLabel
    std::vector<PrintedItem> items;
    QString remarkLabel = QStringLiteral("備註:");
    QString remark;
    int footerHeight = 100; // of the settings record

    // The fonts of the editor's controls.
    QFont windowFont;
    QFont supplierFont;
    QFont itemsHeadingFont;
    QFont itemsFont;
    QFont remarkFont;
};

// Heights of the layout, in page units.
int headingRuleY(bool purchase);     // 300 / 350
int firstItemY(bool purchase);       // 385 / 425
int continuationItemY(bool purchase); // first item line on a later page

// Draws the footer on the document's current page.
using FooterDrawer = std::function<void(kit::PageDocument &page)>;

// Company name and title centred on the page, and the rule, on the current page.
void drawOrderHeading(kit::PageDocument &page, const PrintedOrder &order);
// The header lines, the items, the footer on every page and the remark. Items that do
// not fit above the footer continue on further pages, each with the letterhead, the
// date and number line and the footer; the remark follows the last item.
void drawOrderBody(kit::PageDocument &page, const PrintedOrder &order, const FooterDrawer &footer);

// The remark's lines as the memo shows them.
QStringList remarkLines(const QString &remark);

// What the editor shows now, saved or not, with the packages of its products and the
// footer height of the settings read from the database.
PrintedOrder printedOrder(const TOrderForm &editor, OrderPrint what, dbDatabase &db);

// Draws the order or its notice on the page: the settings are loaded into an unseen
// settings window, which draws the footer.
void drawOrder(TOrderForm &editor, OrderPrint what, kit::PageDocument &page, dbDatabase &db);

// The editor's print actions: the preview owned by the editor, shown modally.
void printOrder(TOrderForm &editor, OrderPrint what, dbDatabase &db);
// Plugs printOrder into the editors' print actions.
void installOrderPrinting(dbDatabase &db);
void installOrderPrinting();

} // namespace orders
