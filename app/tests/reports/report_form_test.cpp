/*
 * Drives the report window against the fixture's database. Each test builds a TReportForm, sets
 * its date range and filters, either by hand or through the replaceable supplier, site and product
 * pickers, then runs a report action and reads the grid. Dialogs that the form opens modally, such
 * as message boxes, order editors and print previews, are caught by ScopedModalHandler callbacks
 * that record what they saw and close them, so nothing waits for a user. SetUp adds two March
 * purchase orders from supplier A, and most tests' counts and totals come from them.
 */
#include "report_fixture.h"

#include "kit/modal.h"
#include "kit/page_document.h"
#include "kit/preview_widget.h"
#include "kit/string_grid.h"
#include "kit/test_input.h"
#include "kit/widgets.h"
#include "model/money.h"
#include "orders/order_form.h"
#include "print/print_preview_form.h"
#include "reports/report_form.h"
#include "boxes/boxes.h"

#include <QAction>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHeaderView>

using namespace reports;
using namespace reporttest;

namespace {

class ReportFormTest : public ReportDbTest {
protected:
    // Object ids of the two orders SetUp adds; the grids show their numbers, 20260001 and
    // 20260002.
    Id early = 0, late = 0;

    void SetUp() override
    {
        ReportDbTest::SetUp();
        // 3 × 10 = 30 and 1 × 200 = 200 on 2 March at site A, then 2 × 5 = 10 on 9 March at site
        // B: three items, quantity 6, amount 240.
        early = addPO(20260001, supplierA, siteA, orvaneDateTime(2026, 3, 2, 9, 0, 0),
                      {{paint, "白", 10, 3}, {primer, "灰", 200, 1}});
        late = addPO(20260002, supplierA, siteB, orvaneDateTime(2026, 3, 9, 9, 0, 0), {{paint, "白", 5, 2}});
        db.commit();
        // Each test starts with empty picker functions, so a lambda left by an earlier test, which
        // captures that test's fixture, is never called.
        setSupplierPicker({});
        setSitePicker({});
        setProductPicker({});
    }

    void TearDown() override
    {
        // Cleared again before the base class closes the database, since several tests install a
        // supplier picker that captures this fixture.
        setSupplierPicker({});
        ReportDbTest::TearDown();
    }

    // 1 March 00:00:00 to 14 March 23:59:59, which takes in both SetUp orders on the 2nd and the
    // 9th.
    void marchRange(TReportForm &form)
    {
        form.fromDate->setDateTime(orvaneDateTime(2026, 3, 1, 0, 0, 0).toTDateTime());
        form.toDate->setDateTime(orvaneDateTime(2026, 3, 14, 23, 59, 59).toTDateTime());
    }

    static QStringList column(const kit::StringGrid &g, int col)
    {
        // Reads every row of the column, header and totals included, so indexes match grid rows.
        QStringList cells;
        for (int r = 0; r < g.rowCount(); ++r)
            cells << g.cell(col, r);
        return cells;
    }
};

TEST_F(ReportFormTest, OpensOnThisMonthToTodayWithoutAReport)
{
    TReportForm form(nullptr, db);
    EXPECT_EQ(form.windowTitle(), "報表");
    const QDateTime from = form.fromDate->dateTime();
    const QDateTime to = form.toDate->dateTime();
    const QDate today = QDate::currentDate();
    EXPECT_EQ(from, QDateTime(QDate(today.year(), today.month(), 1), QTime(0, 0, 0)));
    EXPECT_EQ(to, QDateTime(today, QTime(23, 59, 59)));
    EXPECT_EQ(form.reportKind, noReport);
    // With no report run yet, the grid keeps a single row of five columns.
    EXPECT_EQ(form.grid->rowCount(), 1);
    EXPECT_EQ(form.grid->colCount(), 5);
}

TEST_F(ReportFormTest, PurchaseReportFillsTheGridWithItsTotalsRow)
{
    TReportForm form(nullptr, db);
    marchRange(form);
    form.poActionExecute();
    EXPECT_EQ(form.reportKind, purchaseReport);
    // Columns after 4 (price, quantity, amount) are the right-aligned numbers.
    EXPECT_EQ(form.lastLeftColumn, 4);
    // Header, the three items of the two orders, then the totals row.
    ASSERT_EQ(form.grid->rowCount(), 5);
    EXPECT_EQ(form.grid->fixedRows(), 1);
    EXPECT_EQ(column(*form.grid, 1).at(0), "日期");
    EXPECT_EQ(column(*form.grid, 1).at(4), "總數:");
    // On the totals row, column 2 counts items (3), column 6 sums the quantities 3 + 1 + 2 = 6,
    // and column 7 sums the amounts 30 + 200 + 10.
    EXPECT_EQ(form.grid->cell(2, 4), "3");
    EXPECT_EQ(form.grid->cell(6, 4), "6");
    EXPECT_EQ(form.grid->cell(7, 4), "240");
    // 701 is the sum of the default column widths, the same figure the print tests use as the
    // portrait limit.
    EXPECT_EQ(form.grid->totalColWidth(), 701);
}

TEST_F(ReportFormTest, NumbersWiderThanTheirColumnsWidenThemOnScreen)
{
    // Totals of the ten-year report's size: 15351009 and 3991130044.
    addPO(20260003, supplierA, siteA, orvaneDateTime(2026, 3, 5, 9, 0, 0),
          {{paint, "白", 260, 15351002}, {primer, "灰", 2.5, 1}});
    db.commit();
    TReportForm form(nullptr, db);
    marchRange(form);
    form.poActionExecute();
    const kit::StringGrid &g = *form.grid;
    // The totals row is always the last one.
    const int totals = g.rowCount() - 1;
    ASSERT_EQ(g.cell(6, totals), "15351009");
    ASSERT_GE(g.cell(7, totals).size(), 10);
    const QFontMetrics metrics(g.font());
    // Column 0 and the header row are skipped.
    for (int c = 1; c < g.colCount(); ++c) {
        for (int r = 1; r < g.rowCount(); ++r) {
            // Each number is whole on screen: 1 pixel before a left-aligned text, 5 after
            // a right-aligned one.
            const QString text = g.cell(c, r);
            // Every cell right of lastLeftColumn is checked, but on the left only texts that begin
            // with a digit count as numbers.
            if (c > form.lastLeftColumn || (!text.isEmpty() && text.front().isDigit())) {
                EXPECT_LE(metrics.horizontalAdvance(text) + (c > form.lastLeftColumn ? 5 : 1), g.colWidth(c))
                    << c << "," << r << " " << text.toStdString();
            }
        }
    }
    EXPECT_EQ(g.colWidth(0), 1); // the ID column stays hidden
    EXPECT_EQ(g.colWidth(3), 280); // texts keep their widths
}

TEST_F(ReportFormTest, SortingKeepsTheTotalsRowLast)
{
    TReportForm form(nullptr, db);
    marchRange(form);
    form.poActionExecute();
    // After each click the totals row must still be row 4 with 240, so it is never sorted among
    // the items.
    for (int click = 0; click < 2; ++click) {
        form.grid->clickTitle(7); // 金額, ascending then descending
        ASSERT_EQ(form.grid->rowCount(), 5);
        EXPECT_EQ(form.grid->cell(1, 4), "總數:");
        EXPECT_EQ(form.grid->cell(7, 4), "240");
    }
    // After the descending click, the three amounts between header and totals read 200, 30, 10.
    EXPECT_EQ(column(*form.grid, 7).mid(1, 3), (QStringList{"200", "30", "10"}));

    // One data row can be sorted; the header and totals alone cannot.
    form.color->setText(QStringLiteral("灰"));
    form.poActionExecute();
    // Only the primer's 灰 item is left: header, one row, totals; canSortReport(3) allows sorting
    // them.
    ASSERT_EQ(form.grid->rowCount(), 3);
    EXPECT_TRUE(form.gridCanSort(1));
    form.gridClickSort(1);
    EXPECT_EQ(form.grid->rowCount(), 3);
    // Sorting the single row keeps three rows and leaves the totals in row 2.
    EXPECT_EQ(form.grid->cell(1, 2), "總數:");
    form.color->setText(QStringLiteral("紅"));
    form.poActionExecute();
    // 紅 matches no item, but the orders were still selected, so a totals row remains: two rows,
    // which canSortReport(2) refuses, and the refused check leaves the row count as it was.
    ASSERT_EQ(form.grid->rowCount(), 2);
    EXPECT_FALSE(form.gridCanSort(1));
    EXPECT_EQ(form.grid->rowCount(), 2);
}

TEST_F(ReportFormTest, MonthlyStatementAsksForASupplierFirst)
{
    TReportForm form(nullptr, db);
    marchRange(form);
    form.poActionExecute();
    QStringList seen;
    {
        // Each box is recorded and accepted; the handler's scope ends with this block so it
        // catches only this call's box.
        kit::ScopedModalHandler boxes([&seen](QDialog &d) {
            seen << boxMessage(d);
            d.accept();
        });
        form.monthActionExecute();
    }
    EXPECT_EQ(seen, QStringList{"請先選擇供應商."});
    // The previous report stays.
    EXPECT_EQ(form.reportKind, purchaseReport);
    EXPECT_EQ(form.grid->rowCount(), 5);

    // The pickers return fixed choices instead of showing a dialog; the buttons then copy the
    // chosen name into the filter fields.
    setSupplierPicker([this](QWidget *) { return std::optional<PickedFilter>({supplierA, "甲供應商"}); });
    setSitePicker([this](QWidget *) { return std::optional<PickedFilter>({siteA, "灣仔"}); });
    form.selectSupplierButtonClick();
    form.selectSiteButtonClick();
    EXPECT_EQ(form.supplier->text(), "甲供應商");
    form.monthActionExecute();
    EXPECT_EQ(form.reportKind, monthlyStatement);
    ASSERT_EQ(form.grid->rowCount(), 4); // both sites: the site filter does not apply
    // Row 1 is early at site A with 30 + 200 = 230.00, row 2 is late at 沙田, and the totals row
    // shows 240.00; statement amounts carry two decimals even when whole.
    EXPECT_EQ(form.grid->cell(3, 2), "沙田");
    EXPECT_EQ(form.grid->cell(4, 1), "230.00");
    EXPECT_EQ(form.grid->cell(4, 3), "240.00");
}

TEST_F(ReportFormTest, CancellingAPickerRemovesItsFilter)
{
    TReportForm form(nullptr, db);
    setSupplierPicker([this](QWidget *) { return std::optional<PickedFilter>({supplierB, "乙供應商"}); });
    form.selectSupplierButtonClick();
    EXPECT_EQ(form.supplierRef, supplierB);
    // An empty optional stands for a cancelled picker: the filter id drops to 0 and its text is
    // cleared.
    setSupplierPicker([](QWidget *) { return std::optional<PickedFilter>(); });
    form.selectSupplierButtonClick();
    EXPECT_EQ(form.supplierRef, 0u);
    EXPECT_EQ(form.supplier->text(), "");
}

TEST_F(ReportFormTest, DoubleClickOpensTheOrderForViewingOnly)
{
    TReportForm form(nullptr, db);
    marchRange(form);
    setSupplierPicker([this](QWidget *) { return std::optional<PickedFilter>({supplierA, "甲供應商"}); });
    form.selectSupplierButtonClick();
    form.monthActionExecute();
    // Header, early, late, totals.
    ASSERT_EQ(form.grid->rowCount(), 4);

    int opened = 0;
    QString number;
    bool saveEnabled = true;
    // Every editor that opens is counted and rejected; for a purchase order form, its number and
    // whether saving is enabled are also kept.
    kit::ScopedModalHandler editors([&](QDialog &d) {
        ++opened;
        if (auto *po = dynamic_cast<orders::TPOForm *>(&d)) {
            number = po->id->text();
            saveEnabled = po->saveAction->isEnabled();
        }
        d.reject();
    });
    // Row 3 is the totals row, which rowOpensOrder refuses, so no dialog opens.
    for (int row : {3}) {
        form.grid->setSelectedRow(row);
        form.gridDblClick();
    }
    EXPECT_EQ(opened, 0);
    // Row 2 is late, so its purchase order editor opens with saving disabled.
    form.grid->setSelectedRow(2);
    form.gridDblClick();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(number, "20260002");
    EXPECT_FALSE(saveEnabled);

    // A preparation note opens its own editor.
    Id note = addPrepare(20260009, supplierA, siteA, orvaneDateTime(2026, 3, 3, 9, 0, 0), {{paint, "白", 1, 1}});
    db.commit();
    bool prepareEditor = false;
    kit::ScopedModalHandler notes([&](QDialog &d) {
        prepareEditor = dynamic_cast<orders::TPrepareForm *>(&d) != nullptr;
        d.reject();
    });
    form.prepareActionExecute();
    ASSERT_EQ(form.grid->rowCount(), 3);
    // Column 0, kept hidden at width 1, carries the note's object id rather than its number.
    EXPECT_EQ(form.grid->cell(0, 1), QString::number(note));
    form.grid->setSelectedRow(1);
    form.gridDblClick();
    EXPECT_TRUE(prepareEditor);
}

TEST_F(ReportFormTest, PrintsWithHeadingAndOrientation)
{
    struct Seen {
        kit::PageOrientation orientation;
        QStringList texts;
    };
    std::vector<Seen> seen;
    // For each preview, the orientation and the texts drawn on page 1 are recorded in order, then
    // the preview is closed.
    kit::ScopedModalHandler previews([&seen](QDialog &d) {
        auto *preview = dynamic_cast<TPrintPreviewForm *>(&d);
        ASSERT_NE(preview, nullptr);
        const kit::PageDocument &doc = preview->GmPreview1->document();
        Seen s{doc.orientation(), {}};
        for (const kit::PageOp &op : doc.pageOps(1))
            if (op.kind == kit::PageOp::Text || op.kind == kit::PageOp::TextBox)
                s.texts << op.text;
        seen.push_back(s);
        d.reject();
    });
    TReportForm form(nullptr, db);
    marchRange(form);
    form.printActionExecute(); // before any report: the empty grid, no heading
    form.poActionExecute();
    form.printActionExecute();
    // One pixel over its default 280 is enough to print landscape, while the default total of 701
    // stays portrait.
    form.grid->setColWidth(3, 281);
    form.printActionExecute();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].orientation, kit::PageOrientation::Portrait);
    EXPECT_FALSE(seen[0].texts.contains("訂貨單報表"));
    EXPECT_EQ(seen[1].orientation, kit::PageOrientation::Portrait);
    ASSERT_GE(seen[1].texts.size(), 3);
    // The heading's three texts come first on the page: the title, the subtitle for no site or
    // supplier filter, and the date range.
    EXPECT_EQ(seen[1].texts.at(0), "訂貨單報表");
    EXPECT_EQ(seen[1].texts.at(1), "所有地盤和供應商");
    EXPECT_EQ(seen[1].texts.at(2), QStringLiteral("由") + orvaneDateTime(2026, 3, 1, 0, 0, 0).asText() +
                                       QStringLiteral("至") + orvaneDateTime(2026, 3, 14, 0, 0, 0).asText());
    EXPECT_TRUE(seen[1].texts.contains("總數:"));
    EXPECT_EQ(seen[2].orientation, kit::PageOrientation::Landscape);
}

// The orientation follows the widths the user set: the program's widening of a column
// for its numbers (a five-digit quantity total, a ten-digit amount) leaves the default
// widths' portrait; a column the user drags wider turns the printout landscape.
TEST_F(ReportFormTest, WideningForNumbersKeepsPortraitAndTheUsersDragTurnsLandscape)
{
    // Quantities total 63048; the amounts run to ten digits.
    addPO(20260003, supplierA, siteA, orvaneDateTime(2026, 3, 5, 9, 0, 0), {{paint, "白", 123456.78, 63042}});
    db.commit();
    // Supplier A is picked so the statement case can run; it does not shrink the purchase report,
    // since every order here is supplier A's.
    setSupplierPicker([this](QWidget *) { return std::optional<PickedFilter>({supplierA, "甲供應商"}); });
    TReportForm form(nullptr, db);
    marchRange(form);
    form.selectSupplierButtonClick();
    // Shown so that the grid's header is laid out and the drag below lands on a real section edge.
    form.show();
    std::vector<kit::PageOrientation> printed;
    kit::ScopedModalHandler previews([&printed](QDialog &d) {
        printed.push_back(dynamic_cast<TPrintPreviewForm &>(d).GmPreview1->document().orientation());
        d.reject();
    });
    // Presses on the last pixel of the column's right edge in the header and moves 3 pixels right,
    // as a user resizing the column would.
    auto dragWider = [&form](int col) {
        QHeaderView *header = form.grid->horizontalHeader();
        const int edge = header->sectionViewportPosition(col) + header->sectionSize(col) - 1;
        const int middle = header->height() / 2;
        kit::input::drag(header->viewport(), QPoint(edge, middle), QPoint(edge + 3, middle));
    };
    struct Case {
        const char *name;
        void (TReportForm::*run)();
        int numberColumn; // widened on screen for its numbers
        int dragged;      // the column the user then widens
    } cases[] = {
        {"purchase report, 數量 widened", &TReportForm::poActionExecute, 6, 4},
        {"purchase report, the widened 數量 dragged", &TReportForm::poActionExecute, 6, 6},
        {"monthly statement, 金額 widened", &TReportForm::monthActionExecute, 4, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        printed.clear();
        (form.*c.run)();
        const kit::StringGrid &g = *form.grid;
        ASSERT_EQ(g.totalChosenColWidth(), 701);
        // On screen the number column is wider than its chosen width, and the screen total passes
        // 701; the first printout is still portrait because only chosen widths count.
        ASSERT_GT(g.colWidth(c.numberColumn), g.chosenColWidth(c.numberColumn));
        ASSERT_GT(g.totalColWidth(), 701);
        form.printActionExecute();
        // The drag raises a chosen width above its default, so the second printout is landscape.
        dragWider(c.dragged);
        EXPECT_GT(g.totalChosenColWidth(), 701);
        form.printActionExecute();
        ASSERT_EQ(printed.size(), 2u);
        EXPECT_EQ(printed[0], kit::PageOrientation::Portrait);
        EXPECT_EQ(printed[1], kit::PageOrientation::Landscape);
    }
    EXPECT_EQ(form.grid->cell(6, form.grid->rowCount() - 1), QString()); // the statement's five columns
}

// An item priced at the largest price a box takes widens 單價 and 金額 far beyond the
// paper: the printed table is shrunk to the page, 金額 and every amount on it, whole.
TEST_F(ReportFormTest, APrintedReportWiderThanThePaperKeepsEveryColumnAndNumberWhole)
{
    // 3.4028e38 is close to the largest float; with quantity 1 the amount is the same figure, at
    // least 39 characters when written out.
    addPO(20260003, supplierA, siteA, orvaneDateTime(2026, 3, 5, 9, 0, 0), {{paint, "白", 3.4028e38, 1}});
    db.commit();
    TReportForm form(nullptr, db);
    marchRange(form);
    form.poActionExecute();
    const kit::StringGrid &g = *form.grid;
    ASSERT_EQ(g.rowCount(), 6);
    const QString amount = g.cell(7, 3); // dated between the other two orders
    ASSERT_GE(amount.size(), 39);
    int pages = 0;
    kit::ScopedModalHandler previews([&](QDialog &d) {
        const kit::PageDocument &doc = dynamic_cast<TPrintPreviewForm &>(d).GmPreview1->document();
        EXPECT_EQ(doc.orientation(), kit::PageOrientation::Portrait);
        pages = doc.pageCount();
        // The printable right edge in page units; every text box must end within it, allowing only
        // for rounding.
        const double right = doc.pageWidth() - kit::mmToUnits(doc.margins().right());
        QStringList texts;
        for (const kit::PageOp &op : doc.pageOps(1)) {
            if (op.kind != kit::PageOp::TextBox)
                continue;
            texts << op.text;
            SCOPED_TRACE(op.text.toStdString());
            EXPECT_LE(op.rect.right(), right + 1e-9);
            if (!op.text.isEmpty() && op.text.front().isDigit()) {
                // A number's drawn width, after the document's text scale, must fit inside its box
                // so that no digit is cut off.
                EXPECT_LE(QFontMetricsF(op.font).horizontalAdvance(op.text) * op.textScale, op.rect.width() + 1e-9);
            }
        }
        EXPECT_TRUE(texts.contains("金額"));
        // The price, the amount and the total, which the small amounts do not change.
        EXPECT_EQ(texts.count(amount), 3);
        EXPECT_EQ(g.cell(7, g.rowCount() - 1), amount);
        // The three SetUp amounts still print as texts of their own.
        for (const char *small : {"30", "200", "10"})
            EXPECT_TRUE(texts.contains(small)) << small;
        d.reject();
    });
    form.printActionExecute();
    // Shrinking keeps the whole report on a single portrait page.
    EXPECT_EQ(pages, 1);
}

// The grid takes the report's rows in one piece and makes their texts on demand: its
// cells, its title-click sorts (totals row kept last) and its totals must read as a
// grid filled cell by cell with the texts worked out here from the stored orders.
TEST_F(ReportFormTest, GridMatchesACellByCellFillThroughEverySort)
{
    // Lookup tables indexed from the order and line numbers, so each item's product, colour, price
    // and quantity follow from o and k.
    const Id products[] = {paint, primer, varnish};
    const char *const names[] = {"乳膠漆", "底油", "清漆"};
    const char *const colors[] = {"白", "灰白", "紅", "白色"};
    const float prices[] = {10, 9.5f, 7.25f, 18, 0.333f};
    std::vector<QStringList> expected;
    std::int64_t quantity = 0;
    long double amount = 0;
    // Twelve orders on 1 to 12 April; order o has o % 4 + 1 items, that is 1, 2, 3, 4 three times
    // over, 30 items in all.
    for (int o = 0; o < 12; ++o) {
        const orvaneDateTime when(2026, 4, 1 + o, 8 + o % 5, 0, 0);
        std::vector<Line> lines;
        for (int k = 0; k <= o % 4; ++k)
            lines.push_back({products[(o + k) % 3], colors[(o * k) % 4], prices[(o + k) % 5], 1 + (o * 7 + k * 3) % 9});
        // Odd orders go to supplier A and even ones to B; orders where o % 3 is 0 go to site B.
        const Id id = addPO(20260100 + o, o % 2 ? supplierA : supplierB, o % 3 ? siteA : siteB, when, lines);
        for (int k = 0; k <= o % 4; ++k) {
            const Line &l = lines[size_t(k)];
            // Each amount is the float price widened before the multiplication, and the total is
            // summed in long double before it is formatted.
            const long double lineAmount = (long double)l.quantity * (long double)l.price;
            expected.push_back({QString::number(id), when.asText(), QString::number(20260100 + o),
                                QString::fromUtf8(names[(o + k) % 3]), QString::fromUtf8(l.color),
                                formatAmount(l.price), QString::number(l.quantity), formatAmount(double(lineAmount))});
            quantity += l.quantity;
            amount += lineAmount;
        }
    }
    db.commit();
    // The item report's totals layout: item count in column 2, quantity in 6, amount in 7.
    const QStringList totals{"", "總數:", QString::number(expected.size()), "", "", "", QString::number(quantity),
                             formatAmount(double(amount))};

    // A reference grid filled one cell at a time under the same column titles, with sorting hooks
    // that match the form's.
    kit::StringGrid reference;
    reference.setColCount(8);
    const std::vector<ReportColumn> columns = itemReportColumns();
    for (int c = 0; c < 8; ++c)
        reference.setCell(c, 0, columns[size_t(c)].title);
    for (const QStringList &cells : expected) {
        const int r = reference.addRow();
        for (int c = 0; c < 8; ++c)
            reference.setCell(c, r, cells[c]);
    }
    const int totalsRow = reference.addRow();
    for (int c = 0; c < 8; ++c)
        reference.setCell(c, totalsRow, totals[c]);
    reference.setFixedRows(1);
    reference.setSortOnTitleClick(true);
    // Before a sort the last row, the totals, is cut off if canSortReport allows sorting, so it is
    // not sorted among the items; after the sort the count grows back by one.
    reference.setCanSortHandler([&](int) {
        if (!canSortReport(reference.rowCount()))
            return false;
        reference.setRowCount(reference.rowCount() - 1);
        return true;
    });
    reference.setClickSortHandler([&](int) { reference.setRowCount(reference.rowCount() + 1); });

    TReportForm form(nullptr, db);
    form.fromDate->setDateTime(orvaneDateTime(2026, 4, 1, 0, 0, 0).toTDateTime());
    form.toDate->setDateTime(orvaneDateTime(2026, 4, 30, 23, 59, 59).toTDateTime());
    // A statement first: the item report then replaces every row and column.
    form.supplierRef = supplierA;
    form.monthActionExecute();
    form.poActionExecute();
    // Every cell of a grid, row by row, so two whole grids can be compared.
    auto all = [](const kit::StringGrid &g) {
        std::vector<QStringList> rows;
        for (int r = 0; r < g.rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < g.colCount(); ++c)
                cells << g.cell(c, r);
            rows.push_back(cells);
        }
        return rows;
    };
    // With the supplier cleared, both suppliers' orders count, as the expected rows do.
    form.supplierRef = 0;
    form.poActionExecute();
    ASSERT_EQ(form.grid->colCount(), 8);
    ASSERT_EQ(all(*form.grid), all(reference));
    EXPECT_EQ(form.grid->fixedRows(), 1);
    // Each column is clicked twice, ascending then descending, and the two grids must agree after
    // every click.
    for (int col = 0; col < 8; ++col) {
        for (int click = 0; click < 2; ++click) {
            SCOPED_TRACE(testing::Message() << "column " << col << " click " << click);
            form.grid->clickTitle(col);
            reference.clickTitle(col);
            ASSERT_EQ(all(*form.grid), all(reference));
        }
    }
    EXPECT_EQ(form.grid->cell(1, form.grid->rowCount() - 1), "總數:");
}

} // namespace
