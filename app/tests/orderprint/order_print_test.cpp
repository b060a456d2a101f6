/*
 * Tests drawOrder, which lays out a purchase order or a preparation note from an open order editor
 * onto a kit::PageDocument. It reads back the text and line operations recorded on each page. The
 * fixture builds an editor of either kind with fixed header fields, appends item rows to its grid
 * and prints. The tests then check the positions, fonts and texts of the number line, letterhead,
 * header lines, items, remark and footer. They also cover how items and a long remark continue
 * onto further pages, how over-long names are cut at the margin, and that the editor's print
 * actions open the preview.
 */
#include "../reports/report_fixture.h"

#include "kit/modal.h"
#include "kit/page_document.h"
#include "kit/page_renderer.h"
#include "kit/preview_widget.h"
#include "kit/string_grid.h"
#include "kit/widgets.h"
#include "orders/order_form.h"
#include "orders/order_print.h"
#include "orders/order_store.h"
#include "print/print_preview_form.h"

#include "pdf_words.h"
#include "temp_dir.h"

#include <QComboBox>
#include <QFontMetricsF>
#include <QPlainTextEdit>

#include <memory>
#include <optional>

using namespace orders;
using namespace reporttest;

namespace {

// One text operation of a page: its text, its position in page units, and the font it was drawn
// in.
struct Placed {
    QString text;
    double x, y;
    QFont font;
};

// Collects the text operations of one page, counted from 1, in drawing order.
std::vector<Placed> textsOn(const kit::PageDocument &doc, int page)
{
    std::vector<Placed> out;
    for (const kit::PageOp &op : doc.pageOps(page))
        if (op.kind == kit::PageOp::Text)
            out.push_back({op.text, op.pos.x(), op.pos.y(), op.font});
    return out;
}

// Returns the first text on the page equal to the wanted one, or nothing; a text drawn twice is
// seen only once.
std::optional<Placed> find(const kit::PageDocument &doc, int page, const QString &text)
{
    for (const Placed &p : textsOn(doc, page))
        if (p.text == text)
            return p;
    return std::nullopt;
}

// Line operations in drawing order; the tests take the first as the letterhead rule and the last
// as the footer rule.
std::vector<QLineF> linesOn(const kit::PageDocument &doc, int page)
{
    std::vector<QLineF> out;
    for (const kit::PageOp &op : doc.pageOps(page))
        if (op.kind == kit::PageOp::Line)
            out.push_back(op.line);
    return out;
}

// The footer texts the report fixture's settings are expected to produce; the tests find them 16
// units apart near the page bottom.
const QStringList footerLines = {QStringLiteral("香港灣仔道一號"), QStringLiteral("電話: 2345 6789"),
                                 QStringLiteral("電郵: info@example.hk")};

// The editor is built over *store, so makeEditor replaces both whenever it is called.
class OrderPrintTest : public ReportDbTest {
protected:
    std::unique_ptr<OrderStore> store;
    std::unique_ptr<TOrderForm> editor;

    // Fills every field the header prints: a date of 10 June 2005, number 20050003, supplier code
    // AB, and the supplier and site both as references and as text.
    void makeEditor(bool purchase)
    {
        store = databaseOrderStore(purchase ? purchaseKind : prepareKind, db);
        if (purchase)
            editor = std::make_unique<TPOForm>(*store);
        else
            editor = std::make_unique<TPrepareForm>(*store);
        TOrderForm &f = *editor;
        f.transDate->setDateTime(orvaneDateTime(2005, 6, 10, 9, 0, 0).toTDateTime());
        f.id->setText(QStringLiteral("20050003"));
        f.supplierId->setText(QStringLiteral("AB"));
        f.supplierRef = supplierA;
        f.supplier->setText(QStringLiteral("甲供應商"));
        f.contact->setText(QStringLiteral("張先生 (電話: 2345 傳真: 2346)"));
        f.siteRef = siteA;
        f.site->setText(QStringLiteral("灣仔 (總承建商: 金門)"));
        // The site contact box may be null; only purchase orders print the consignee line it
        // feeds.
        if (f.siteContact) {
            f.siteContact->clear();
            f.siteContact->addItem(QStringLiteral("李生 (電話: 9123)"));
            f.siteContact->setCurrentIndex(0);
        }
    }

    // Appends a grid row with column 0 the product id, 1 the name, 2 the colour, 3 a fixed price
    // of 10.00 and 4 the quantity, then sets one fixed row again.
    void addItem(Id product, const QString &name, const QString &color, int quantity)
    {
        kit::StringGrid &g = *editor->items;
        const int r = g.addRow();
        g.setCell(0, r, QString::number(product));
        g.setCell(1, r, name);
        g.setCell(2, r, color);
        g.setCell(3, r, QStringLiteral("10.00"));
        g.setCell(4, r, QString::number(quantity));
        g.setFixedRows(1);
    }

    // drawOrder reads the editor's fields and the database; what chooses between the order itself
    // and its cancel notice.
    kit::PageDocument &print(kit::PageDocument &doc, OrderPrint what = OrderPrint::Order)
    {
        drawOrder(*editor, what, doc, db);
        return doc;
    }
};

TEST_F(OrderPrintTest, NumberLineCarriesTheSupplierCodeAndForNotesAP)
{
    for (bool purchase : {false, true}) {
        SCOPED_TRACE(purchase ? "purchase order" : "preparation note");
        makeEditor(purchase);
        kit::PageDocument doc;
        print(doc);
        // Both numbers start with the supplier code AB before the order number; the preparation
        // note adds a trailing P.
        const QString expected = purchase ? QStringLiteral("編號: AB20050003") : QStringLiteral("編號: AB20050003P");
        std::optional<Placed> number = find(doc, 1, expected);
        ASSERT_TRUE(number);
        // The number line sits at 500,145, the same height as the date line, in bold 19-pixel
        // text.
        EXPECT_EQ(number->x, 500);
        EXPECT_EQ(number->y, 145);
        EXPECT_TRUE(number->font.bold());
        EXPECT_EQ(number->font.pixelSize(), 19);
    }
}

TEST_F(OrderPrintTest, LetterheadIsCentredWithTheRuleOfTheKind)
{
    struct Case {
        bool purchase;
        OrderPrint what;
        const char *title;
        double rule;
    };
    const Case cases[] = {
        {false, OrderPrint::Order, "備貨單", 300},
        {false, OrderPrint::CancelNotice, "取消備貨單通知", 300},
        {true, OrderPrint::Order, "訂貨單", 350},
        {true, OrderPrint::CancelNotice, "取消訂貨單通知", 350},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        // Both orientations, so the centring and the rule are checked against two page widths.
        for (kit::PageOrientation o : {kit::PageOrientation::Portrait, kit::PageOrientation::Landscape}) {
            makeEditor(c.purchase);
            kit::PageDocument doc;
            doc.setOrientation(o);
            print(doc, c.what);
            const double w = doc.pageWidth();
            std::optional<Placed> company = find(doc, 1, QStringLiteral("雲朗坊有限公司"));
            ASSERT_TRUE(company);
            EXPECT_EQ(company->y, 50);
            EXPECT_EQ(company->font.pixelSize(), 35); // 26 pt
            EXPECT_TRUE(company->font.bold());
            // Centred means x is half of what remains of the page width after the text's advance
            // in its own font; a 300-unit text on an 800-unit page starts at 250.
            EXPECT_NEAR(company->x, (w - QFontMetricsF(company->font).horizontalAdvance(company->text)) / 2, 0.01);
            std::optional<Placed> title = find(doc, 1, QString::fromUtf8(c.title));
            ASSERT_TRUE(title);
            EXPECT_EQ(title->y, 95);
            EXPECT_TRUE(title->font.underline());
            EXPECT_NEAR(title->x, (w - QFontMetricsF(title->font).horizontalAdvance(title->text)) / 2, 0.01);
            const std::vector<QLineF> lines = linesOn(doc, 1);
            ASSERT_FALSE(lines.empty());
            // The first line drawn is the letterhead rule, 50 units in from each side, at y 300
            // for a note and 350 for a purchase order.
            EXPECT_EQ(lines.front(), QLineF(50, c.rule, w - 50, c.rule));
        }
    }
}

TEST_F(OrderPrintTest, HeaderLinesAndItemsAtTheirPositions)
{
    struct Expect {
        const char *text;
        double x, y;
    };
    const QString date = orvaneDateTime(2005, 6, 10, 9, 0, 0).asText();
    for (bool purchase : {false, true}) {
        SCOPED_TRACE(purchase ? "purchase order" : "preparation note");
        makeEditor(purchase);
        addItem(paint, QStringLiteral("乳膠漆"), QStringLiteral("白"), 3);
        addItem(primer, QStringLiteral("底油"), QStringLiteral("灰"), 12);
        kit::PageDocument doc;
        print(doc);
        // A purchase order's items start 40 units lower, leaving room for its consignee line at y
        // 295.
        const double d = purchase ? 40 : 0;
        std::vector<Expect> expected = {
            {"      致: 甲供應商", 50, 185},
            {"張先生 (電話: 2345 傳真: 2346)", 148, 215},
            {purchase ? "送貨地盤: 灣仔 (總承建商: 金門)" : "    地盤: 灣仔 (總承建商: 金門)", 50, 255},
            {purchase ? "訂購材料:" : "備貨材料:", 50, 335 + d},
            {"1) 乳膠漆", 50, 385 + d},
            {"   數量: 3 罐   顏色: 白", 50, 405 + d},
            {"2) 底油", 50, 445 + d},
            {"   數量: 12 桶   顏色: 灰", 50, 465 + d},
        };
        if (purchase)
            expected.push_back({"  收貨人: 李生 (電話: 9123)", 50, 295});
        for (const Expect &e : expected) {
            SCOPED_TRACE(e.text);
            std::optional<Placed> p = find(doc, 1, QString::fromUtf8(e.text));
            ASSERT_TRUE(p);
            EXPECT_EQ(p->x, e.x);
            EXPECT_EQ(p->y, e.y);
        }
        const QString dateLine = (purchase ? QStringLiteral("訂貨日期: ") : QStringLiteral("備貨日期: ")) + date;
        ASSERT_TRUE(find(doc, 1, dateLine));
        EXPECT_EQ(find(doc, 1, dateLine)->y, 145);
        // The consignee line must be on a purchase order and nowhere on a note, whatever its text.
        bool consignee = false;
        for (const Placed &p : textsOn(doc, 1))
            consignee = consignee || p.text.startsWith(QStringLiteral("  收貨人: "));
        EXPECT_EQ(consignee, purchase);
        // The items heading in the label's font, the items at 14 pt.
        std::optional<Placed> heading = find(doc, 1, purchase ? QStringLiteral("訂購材料:") : QStringLiteral("備貨材料:"));
        // The heading is 21 pixels and underlined; item names are 19 pixels.
        EXPECT_EQ(heading->font.pixelSize(), 21);
        EXPECT_TRUE(heading->font.underline());
        EXPECT_EQ(find(doc, 1, QStringLiteral("1) 乳膠漆"))->font.pixelSize(), 19);
        EXPECT_EQ(doc.pageCount(), 1);
    }
}

TEST_F(OrderPrintTest, FooterOfTheSettingsAtTheBottom)
{
    makeEditor(true);
    kit::PageDocument doc;
    print(doc);
    // The footer starts 100 units above the bottom at 16 units per line, with its rule 110 above
    // the bottom. On a page 1100 high the lines fall at 1000, 1016 and 1032 and the rule at 990.
    const double h = doc.pageHeight();
    const double w = doc.pageWidth();
    for (int i = 0; i < 3; ++i) {
        std::optional<Placed> line = find(doc, 1, footerLines[i]);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->y, h - 100 + i * 16);
    }
    const std::vector<QLineF> lines = linesOn(doc, 1);
    // With no remark there are exactly two lines: the letterhead rule and the footer rule.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines.back(), QLineF(50, h - 110, w - 50, h - 110));
    // No remark: no remark block.
    EXPECT_FALSE(find(doc, 1, QStringLiteral("備註:")));
    // A remark of only blanks and line breaks counts as no remark.
    editor->remark->setPlainText(QStringLiteral("  \n  "));
    kit::PageDocument blank;
    print(blank);
    EXPECT_FALSE(find(blank, 1, QStringLiteral("備註:")));
}

TEST_F(OrderPrintTest, RemarkEndsThirtyUnitsAboveTheFooter)
{
    makeEditor(false);
    addItem(paint, QStringLiteral("乳膠漆"), QStringLiteral("白"), 3);
    editor->remark->setPlainText(QStringLiteral("第一行\n第二行\n第三行"));
    kit::PageDocument doc;
    print(doc);
    const int h = doc.pageHeight();
    // The remark block is placed upward from the footer. Its three 19-unit lines end 30 units
    // above the footer at h - 100, and the label sits 30 units above the first line, so y = h -
    // 100 - 57 - 60.
    const int y = h - 100 - 3 * 19 - 60;
    std::optional<Placed> label = find(doc, 1, QStringLiteral("備註:"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->x, 50);
    EXPECT_EQ(label->y, y);
    EXPECT_EQ(find(doc, 1, QStringLiteral("第一行"))->y, y + 30);
    EXPECT_EQ(find(doc, 1, QStringLiteral("第三行"))->y, y + 30 + 2 * 19);
    // The label's y plus 30 plus three lines of 19 must land exactly at h - 130.
    EXPECT_EQ(y + 30 + 3 * 19, h - 100 - 30);
    EXPECT_EQ(doc.pageCount(), 1);
}

TEST_F(OrderPrintTest, ThirtyItemsContinueOnFurtherPagesWithNothingLost)
{
    makeEditor(true);
    // Odd items are paint and even items primer, so the unit in the quantity text alternates; each
    // quantity equals the item's number.
    for (int i = 1; i <= 30; ++i)
        addItem(i % 2 ? paint : primer, QStringLiteral("材料%1").arg(i), QStringLiteral("白"), i);
    editor->remark->setPlainText(QStringLiteral("請於早上送貨"));
    kit::PageDocument doc;
    print(doc);
    ASSERT_GE(doc.pageCount(), 3);
    const int height = doc.pageHeight();
    const QString dateLine = QStringLiteral("訂貨日期: ") + orvaneDateTime(2005, 6, 10, 9, 0, 0).asText();
    // next is the number of the item expected next, so an item out of order or repeated stops the
    // count from reaching 31.
    int next = 1;
    int lastItemPage = 0;
    double lastItemBottom = 0;
    for (int page = 1; page <= doc.pageCount(); ++page) {
        SCOPED_TRACE(page);
        // Every page has the letterhead and the footer.
        EXPECT_TRUE(find(doc, page, QStringLiteral("雲朗坊有限公司")));
        EXPECT_TRUE(find(doc, page, QStringLiteral("訂貨單")));
        // A loose page still names its order: the date and number line of the first page.
        for (const auto &[text, x] : {std::pair{dateLine, 50}, std::pair{QStringLiteral("編號: AB20050003"), 500}}) {
            std::optional<Placed> line = find(doc, page, text);
            ASSERT_TRUE(line) << text.toStdString();
            EXPECT_EQ(line->x, x);
            EXPECT_EQ(line->y, 145);
            EXPECT_TRUE(line->font.bold());
            EXPECT_EQ(line->font.pixelSize(), 19);
        }
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(find(doc, page, footerLines[i]));
            EXPECT_EQ(find(doc, page, footerLines[i])->y, height - 100 + i * 16);
        }
        // Walks the page's texts in drawing order and advances next only on the expected item,
        // carrying the count across pages.
        for (const Placed &p : textsOn(doc, page)) {
            if (p.text == QStringLiteral("%1) 材料%1").arg(next)) {
                std::optional<Placed> quantity =
                    find(doc, page, QStringLiteral("   數量: %1 %2   顏色: 白").arg(next).arg(next % 2 ? "罐" : "桶"));
                ASSERT_TRUE(quantity);
                EXPECT_EQ(quantity->y, p.y + 20);
                // Above the footer's rule.
                EXPECT_LE(quantity->y + 19, height - 110);
                lastItemPage = page;
                lastItemBottom = quantity->y + 19;
                ++next;
            }
        }
    }
    EXPECT_EQ(next, 31); // every item once, in order
    // The remark after the last item.
    std::optional<Placed> remark = find(doc, doc.pageCount(), QStringLiteral("請於早上送貨"));
    ASSERT_TRUE(remark);
    // Only when the remark shares the last item's page must its label come below that item.
    if (doc.pageCount() == lastItemPage) {
        EXPECT_GT(find(doc, lastItemPage, QStringLiteral("備註:"))->y, lastItemBottom);
    }
    // On the last page, the remark's last line ends 30 units above the footer, at height - 130.
    EXPECT_EQ(remark->y + 19, height - 130);
}

TEST_F(OrderPrintTest, ARemarkLongerThanAPageFlowsOnAndKeepsEveryLine)
{
    makeEditor(false);
    QStringList lines;
    // Eighty 19-unit lines are more than one page holds, so the remark must flow onto further
    // pages.
    for (int i = 0; i < 80; ++i)
        lines << QStringLiteral("備註行%1").arg(i);
    editor->remark->setPlainText(lines.join('\n'));
    kit::PageDocument doc;
    print(doc);
    ASSERT_GE(doc.pageCount(), 3);
    // Every continuation page repeats the note's number line.
    for (int page = 2; page <= doc.pageCount(); ++page)
        EXPECT_TRUE(find(doc, page, QStringLiteral("編號: AB20050003P"))) << page;
    int found = 0;
    for (int page = 1; page <= doc.pageCount(); ++page) {
        for (const Placed &p : textsOn(doc, page)) {
            // Counts lines only in order, matching the next expected line each time; each line
            // must end above height - 130.
            if (p.text == lines.value(found)) {
                EXPECT_LE(p.y + 19, doc.pageHeight() - 130);
                ++found;
            }
        }
    }
    EXPECT_EQ(found, 80);
}

// Names too long for the paper are cut at the right margin, plainly, as an over-long
// cell of a printed grid is, and the printed page holds every word; the lines that
// fit keep their texts and places (the tests above).
TEST_F(OrderPrintTest, ALongNameIsCutAtTheMarginAndStaysOnThePage)
{
    // A 7-character phrase repeated 43 times gives 301 characters, cut to 300, far wider than the
    // page in any printed font.
    const QString name = QStringLiteral("雲朗坊油漆工程").repeated(43).left(300);
    for (bool purchase : {false, true}) {
        SCOPED_TRACE(purchase ? "purchase order" : "preparation note");
        makeEditor(purchase);
        // Makes the long name the selected company so the letterhead has to be cut too.
        editor->company->addItem(name);
        editor->company->setCurrentIndex(editor->company->count() - 1);
        editor->supplier->setText(name);
        editor->site->setText(name);
        if (editor->siteContact) {
            editor->siteContact->addItem(name);
            editor->siteContact->setCurrentIndex(editor->siteContact->count() - 1);
        }
        addItem(paint, name, QStringLiteral("白"), 3);
        kit::PageDocument doc;
        print(doc);
        // The company name, the supplier, the site, the consignee and the item.
        int cut = 0;
        // Every text on page 1 must start at or after the printable left and end by the printable
        // right, with 0.01 allowed for rounding. A cut text ends in an ellipsis and keeps the
        // start of the name.
        for (const kit::PageOp &op : doc.pageOps(1)) {
            if (op.kind != kit::PageOp::Text)
                continue;
            SCOPED_TRACE(op.text.left(20).toStdString());
            EXPECT_GE(op.pos.x(), doc.printableLeft());
            EXPECT_LE(op.pos.x() + QFontMetricsF(op.font).horizontalAdvance(op.text), doc.printableRight() + 0.01);
            if (op.text.endsWith(QStringLiteral("…"))) {
                ++cut;
                EXPECT_TRUE(op.text.contains(name.left(20)));
            }
        }
        // Five cut texts on a purchase order (company, supplier, site, consignee, item) and four
        // on a note, which has no consignee line.
        EXPECT_EQ(cut, purchase ? 5 : 4);

        // The PDF check needs a way to read words back from a file; without it, the layout check
        // above still stands.
        if (!stockora::test::canReadPdfWords())
            continue;
        stockora::test::TempDir dir;
        const QString file = QString::fromStdString(dir.file("order.pdf"));
        // Exports page 1 only, then reads its words back from the file.
        ASSERT_EQ(kit::exportPdf(doc, file, 1, 1), kit::PageRun::Completed);
        const std::vector<stockora::test::PdfPage> pages = stockora::test::pdfWords(file);
        ASSERT_EQ(pages.size(), 1u);
        // Page units convert to PDF points at 72 per inch; words may go half a point past the
        // margins for rounding.
        const double pointsPerUnit = 72.0 / kit::unitsPerInch;
        const double right = doc.printableRight() * pointsPerUnit;
        ASSERT_LT(right, pages[0].width);
        for (const stockora::test::PdfWord &word : pages[0].words) {
            SCOPED_TRACE(word.text.left(20).toStdString());
            EXPECT_GE(word.xMin, doc.printableLeft() * pointsPerUnit - 0.5);
            EXPECT_LE(word.xMax, right + 0.5);
        }
    }
}

TEST_F(OrderPrintTest, TheEditorsPrintActionsShowThePreview)
{
    // Installs the printer the editor's actions use; setOrderPrinter({}) resets it afterwards so
    // later tests are not affected.
    installOrderPrinting(db);
    makeEditor(true);
    addItem(paint, QStringLiteral("乳膠漆"), QStringLiteral("白"), 3);
    QStringList titles;
    {
        // While in scope, this handler receives each modal dialog shown. The dialog must be the
        // preview; the handler collects the page-1 texts at the title's y of 95 and then rejects
        // the dialog.
        kit::ScopedModalHandler previews([&titles](QDialog &d) {
            auto *preview = dynamic_cast<TPrintPreviewForm *>(&d);
            ASSERT_NE(preview, nullptr);
            const kit::PageDocument &doc = preview->GmPreview1->document();
            for (const kit::PageOp &op : doc.pageOps(1))
                if (op.kind == kit::PageOp::Text && op.pos.y() == 95)
                    titles << op.text;
            d.reject();
        });
        // The print action must show the order's title, and the cancel action the cancel notice's
        // title.
        editor->printActionExecute();
        editor->cancelActionExecute();
    }
    setOrderPrinter({});
    EXPECT_EQ(titles, (QStringList{"訂貨單", "取消訂貨單通知"}));
}

} // namespace
