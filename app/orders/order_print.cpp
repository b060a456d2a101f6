/*
 * Lays out printed orders and cancellation notices on a page document. printedOrder copies the
 * editor's texts, fonts, product package names and the stored footer height into a PrintedOrder.
 * drawOrder draws the heading and then drawOrderBody, which places the header lines and the items
 * with page breaks, adds the remark, and finally revisits every page of the order to draw the
 * footer. printOrder draws into a modal preview, and installOrderPrinting registers it as the
 * editors' print action.
 */
#include "orders/order_print.h"

#include "kit/page_document.h"
#include "kit/stored_text.h"
#include "kit/string_grid.h"
#include "kit/widgets.h"
#include "model/app_data.h"
#include "model/app_database.h"
#include "model/orvane_date_time.h"
#include "model/records.h"
#include "print/print_preview_form.h"
#include "settings/company_form.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>

#include <algorithm>

namespace orders {

namespace {

// The left margin; the heading rule stops the same distance from the right edge.
constexpr int pageLeft = 50;
// Room kept between the last item line and the footer's rule.
constexpr int footerRuleGap = 10;

// A line of the order from x on. One that would run past the printable area is cut at
// its margin, plainly (its start and "…"), as an over-long cell of a printed grid is.
void lineAt(kit::PageDocument &page, double x, int y, const QString &text)
{
    // The text is cut to the width left between x and the printable right edge.
    page.textOut(x, y, page.fittedText(text, page.printableRight() - x));
}

// The date and number line at the top of the order's header; repeated on every
// further page, so that a loose page can be matched to its order.
void drawDateAndNumber(kit::PageDocument &page, const PrintedOrder &order)
{
    const bool po = order.purchase;
    page.setFont(order.supplierFont);
    page.setFontColor(Qt::black);
    page.setFontStyle(true);
    page.setFontSize(14);
    // The line sits at 145, between the title at 95 and the heading rule at 300 or 350.
    const int y = 145;
    lineAt(page, pageLeft, y, (po ? QStringLiteral("訂貨日期: ") : QStringLiteral("備貨日期: ")) + order.date);
    lineAt(page, 500, y,
           QStringLiteral("編號: ") + order.supplierCode + order.number + (po ? QString() : QStringLiteral("P")));
}

void startPage(kit::PageDocument &page, const PrintedOrder &order)
{
    // The heading and date line change the font, so callers must restore the items or remark font
    // after each new page.
    page.newPage();
    drawOrderHeading(page, order);
    drawDateAndNumber(page, order);
}

int footerTop(const kit::PageDocument &page, const PrintedOrder &order)
{
    return page.pageHeight() - order.footerHeight;
}

// The package name of a product; empty when the product or its package is gone.
QString packageName(RecordId productId)
{
    // Id 0 means no product; a missing product, an empty package reference or a missing package
    // each give an empty name.
    if (productId == 0)
        return QString();
    dbCursor<Product> product;
    if (!product.goTo(dbReference<Product>(productId)))
        return QString();
    const dbReference<Package> ref = product->package;
    if (ref == dbReference<Package>())
        return QString();
    dbCursor<Package> package;
    if (!package.goTo(ref))
        return QString();
    return kit::decodeStored(package->name);
}

} // namespace

// The purchase rule is 50 lower to leave room for the consignee line.
int headingRuleY(bool purchase)
{
    return purchase ? 350 : 300;
}

// These match where drawOrderBody reaches its first item: 145+40+30+40+80+50 gives 385, and the
// consignee's extra 40 gives 425.
int firstItemY(bool purchase)
{
    return purchase ? 425 : 385;
}

// A later page has no header lines, so its items start 50 below the rule: 350 for preparation and
// 400 for purchase.
int continuationItemY(bool purchase)
{
    return headingRuleY(purchase) + 50;
}

void drawOrderHeading(kit::PageDocument &page, const PrintedOrder &order)
{
    page.setFont(order.windowFont);
    page.setFontColor(Qt::black);
    page.setFontStyle(true);
    page.setFontSize(26);
    page.centredTextOut(50, order.company);
    page.setFontSize(20);
    page.setFontStyle(true, false, true);
    page.centredTextOut(95, order.title);
    QPen pen(Qt::black);
    pen.setWidthF(5);
    page.setPen(pen);
    const int r = headingRuleY(order.purchase);
    page.line(pageLeft, r, page.pageWidth() - pageLeft, r);
}

QStringList remarkLines(const QString &remark)
{
    QString text = remark;
    // Windows line ends are normalised first, so "a\r\nb\r\n" becomes ["a","b"]; an empty remark
    // gives [""], and "\n" also gives [""].
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = text.split(QLatin1Char('\n'));
    // A memo's last line break starts no line of its own.
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void drawOrderBody(kit::PageDocument &page, const PrintedOrder &order, const FooterDrawer &footer)
{
    const bool po = order.purchase;
    // The first page is remembered so the footer pass and the final page selection both start from
    // it.
    const int firstPage = page.currentPage();
    drawDateAndNumber(page, order);
    int y = 145 + 40;
    lineAt(page, pageLeft, y, QStringLiteral("      致: ") + order.supplier);
    y += 30;
    lineAt(page, 148, y, order.contact);
    y += 40;
    lineAt(page, pageLeft, y, (po ? QStringLiteral("送貨地盤: ") : QStringLiteral("    地盤: ")) + order.site);
    if (po) {
        y += 40;
        lineAt(page, pageLeft, y, QStringLiteral("  收貨人: ") + order.consignee);
    }
    y += 80;
    page.setFont(order.itemsHeadingFont);
    lineAt(page, pageLeft, y, order.itemsHeading);
    // usedBottom tracks the lowest drawn edge; with no items it stays at the bottom of the items
    // heading and decides where the remark may go.
    int usedBottom = y + page.fontPixelHeight();
    y += 50;

    page.setFont(order.itemsFont);
    page.setFontSize(14);
    const int itemHeight = page.fontPixelHeight();
    // Items must end 10 units above the footer: with the default footer height of 100, the limit
    // is the page height minus 110.
    const int itemLimit = footerTop(page, order) - footerRuleGap;
    bool pageHasItem = false;
    for (size_t i = 0; i < order.items.size(); ++i) {
        // Each item takes two lines, 20 apart, plus the font height; the pageHasItem condition
        // lets an item overflow only when it is alone on its page.
        const PrintedItem &item = order.items[i];
        // An item that would reach the footer goes to a new page; a page takes at least
        // one, so that a footer taller than the page cannot hold the printout up.
        if (y + 20 + itemHeight > itemLimit && pageHasItem) {
            startPage(page, order);
            page.setFont(order.itemsFont);
            page.setFontSize(14);
            y = continuationItemY(po);
            pageHasItem = false;
        }
        // The numbering continues across pages because it comes from the item index, not the page.
        lineAt(page, pageLeft, y, QString::number(i + 1) + QStringLiteral(") ") + item.name);
        y += 20;
        lineAt(page, pageLeft, y,
               QStringLiteral("   數量: ") + item.quantity + QStringLiteral(" ") + item.package +
                   QStringLiteral("   顏色: ") + item.color);
        usedBottom = y + itemHeight;
        y += 40;
        pageHasItem = true;
    }

    if (!order.remark.trimmed().isEmpty()) {
        page.setFont(order.remarkFont);
        page.setFontSize(14);
        const int h = page.fontPixelHeight();
        const QStringList lines = remarkLines(order.remark);
        const int n = int(lines.size());
        // The remark is anchored to the bottom: its last line ends 30 above the footer. With the
        // footer's top at 900, n=3 and h=20, anchored is 900−60−60=780, the lines fall at 810, 830
        // and 850, and the block ends at 870.
        const int anchored = page.pageHeight() - order.footerHeight - n * h - 60;
        // The remark font is captured after its size is set, so a new page, whose heading changes
        // the font, can restore it exactly.
        const QFont remarkFont = page.font();
        auto newRemarkPage = [&] {
            startPage(page, order);
            page.setFont(remarkFont);
        };
        // The anchored block is used on the current page only if it starts at least 10 below the
        // last item.
        if (anchored >= usedBottom + footerRuleGap) {
            // Below the last item, ending 30 units above the footer.
            lineAt(page, pageLeft, anchored, order.remarkLabel);
            for (int j = 0; j < n; ++j)
                lineAt(page, pageLeft, anchored + 30 + j * h, lines.at(j));
        } else {
            // On the fresh page, a block that fits below the continuation top keeps the same
            // bottom-anchored place.
            newRemarkPage();
            const int top = continuationItemY(po);
            if (anchored >= top) {
                lineAt(page, pageLeft, anchored, order.remarkLabel);
                for (int j = 0; j < n; ++j)
                    lineAt(page, pageLeft, anchored + 30 + j * h, lines.at(j));
            } else {
                // Longer than a page holds: from the top, over as many pages as it needs.
                const int limit = footerTop(page, order) - 30;
                // The label is printed only once; later pages continue the lines from the top,
                // stopping 30 above the footer.
                lineAt(page, pageLeft, top, order.remarkLabel);
                int ly = top + 30;
                for (int j = 0; j < n; ++j) {
                    // The ly > top test puts at least one line on each page, so a footer taller
                    // than the page cannot stop the remark from advancing.
                    if (ly + h > limit && ly > top) {
                        newRemarkPage();
                        ly = top;
                    }
                    lineAt(page, pageLeft, ly, lines.at(j));
                    ly += h;
                }
            }
        }
    }

    // The footer on every page of the order.
    const int lastPage = page.pageCount();
    // The footer is drawn last, across firstPage up to the document's last page, after all the
    // order's pages exist; the first page is then made current again.
    if (footer) {
        for (int p = firstPage; p <= lastPage; ++p) {
            page.setCurrentPage(p);
            footer(page);
        }
    }
    page.setCurrentPage(firstPage);
}

PrintedOrder printedOrder(const TOrderForm &editor, OrderPrint what, dbDatabase &db)
{
    const OrderKind &kind = editor.kind();
    PrintedOrder order;
    order.purchase = kind.purchase;
    order.company = editor.company->currentText();
    // The printed title is the editor's window title for an order, or the kind's cancellation
    // title for a notice.
    order.title = what == OrderPrint::Order ? editor.windowTitle() : QString::fromUtf8(kind.cancelTitle);
    order.date = orvaneDateTime(editor.transDate->dateTime()).asText();
    order.supplierCode = editor.supplierId->text();
    order.number = editor.id->text();
    order.supplier = editor.supplier->text();
    order.contact = editor.contact->text();
    order.site = editor.site->text();
    // Only editors with a site contact box supply a consignee; otherwise it stays empty.
    if (editor.siteContact)
        order.consignee = editor.siteContact->currentText();
    order.itemsHeading = editor.orderLabel->text();
    order.remarkLabel = editor.remarkLabel->text();
    order.remark = editor.remark->toPlainText();

    order.windowFont = editor.font();
    order.supplierFont = editor.supplier->font();
    order.itemsHeadingFont = editor.orderLabel->font();
    order.itemsFont = editor.items->font();
    order.remarkFont = editor.remarkLabel->font();

    const kit::StringGrid &items = *editor.items;
    // Row 0 holds the headings; columns 0, 1, 2 and 4 give the product id, name, colour and
    // quantity.
    for (int r = 1; r < items.rowCount(); ++r) {
        PrintedItem item;
        item.name = items.cell(1, r);
        item.quantity = items.cell(4, r);
        item.color = items.cell(2, r);
        item.package = packageName(items.cell(0, r).toUInt());
        order.items.push_back(item);
    }
    // Without a settings record, the footer height stays at its default of 100.
    if (std::optional<SetupValues> setup = readSetup(db))
        order.footerHeight = setup->footerHeight;
    return order;
}

void drawOrder(TOrderForm &editor, OrderPrint what, kit::PageDocument &page, dbDatabase &db)
{
    PrintedOrder order = printedOrder(editor, what, db);
    // The settings window is created but never shown; it exists only to draw the footer, and it
    // keeps its defaults when no setup is stored.
    TCompanyForm settings(&editor, db);
    if (std::optional<SetupValues> setup = readSetup(db))
        settings.loadSetup(*setup);
    drawOrderHeading(page, order);
    // The footer callback holds settings by reference, which is fine because drawOrderBody
    // finishes before settings goes out of scope.
    drawOrderBody(page, order, [&settings](kit::PageDocument &p) { settings.drawFooter(p); });
}

void printOrder(TOrderForm &editor, OrderPrint what, dbDatabase &db)
{
    TPrintPreviewForm preview(&editor);
    drawOrder(editor, what, preview.GmPreview1->document(), db);
    preview.ShowModal();
}

void installOrderPrinting(dbDatabase &db)
{
    // db is captured by reference, so it must outlive every print action made after this call.
    setOrderPrinter([&db](TOrderForm &editor, OrderPrint what) { printOrder(editor, what, db); });
}

void installOrderPrinting()
{
    installOrderPrinting(appDatabase);
}

} // namespace orders
