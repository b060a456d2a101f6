/*
 * Drives the product and site editor dialogs against the in-memory fakes of mdtest::FakeStores.
 * Each test pushes handlers onto a kit::ModalQueue before calling the action that opens a dialog.
 * The handlers are pushed in the order the dialogs are expected to appear, and each one types,
 * saves, accepts or rejects, or records a box's message. The asserts then read the form's widgets,
 * the grid cells (addressed as column, row, with row 0 the title row), the fake stores and the
 * saved column widths. The SiteEditor fixture seeds two products, and its addLine helper queues
 * the product picker and then the budget-line dialog.
 */
#include "fake_stores.h"

#include "kit/modal.h"
#include "kit/string_grid.h"
#include "kit/test_input.h"
#include "kit/widgets.h"
#include "masterdata/product_form.h"
#include "masterdata/product_list_form.h"
#include "masterdata/site_contact_form.h"
#include "masterdata/site_form.h"
#include "masterdata/site_product_form.h"
#include "masterdata/site_rules.h"
#include "masterdata/supplier_list_form.h"
#include "boxes/boxes.h"
#include "boxes/input_form.h"
#include "kit/page_document.h"
#include "print/print_preview_form.h"

#include <QAction>
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

using namespace masterdata;

// Captures the list by reference, so the list must outlive every run of the handler. Accepting the
// box answers a yes/no question with yes, and also closes a plain message.
kit::ModalHandler note(QStringList &messages)
{
    return [&messages](QDialog &d) {
        messages << boxMessage(d);
        d.accept();
    };
}

// Takes the text by value because the handler runs later, inside the modal loop. The reference
// dynamic_cast throws std::bad_cast if the dialog being shown is not a TInputForm, so a queue that
// is out of step with the dialogs fails loudly.
kit::ModalHandler typeText(const QString &text)
{
    return [text](QDialog &d) {
        auto &box = dynamic_cast<TInputForm &>(d);
        box.inputText->setText(text);
        box.YesActionExecute();
    };
}

// The fake stores are a fixture member, so they are built before, and destroyed after, any form
// the test body creates.
class ProductEditor : public ::testing::Test {
protected:
    mdtest::FakeStores fake;
};

// Five handlers serve five refused saves, each of which shows exactly one box. The checks run in
// order: name, package, supplier, real price ("12..5" is malformed), then asking price ("abc").
// Each step fixes only the field the previous box complained about. result() of 0 shows the dialog
// was never accepted. storeProduct is then called directly, once both prices parse.
TEST_F(ProductEditor, SaveChecksNamePackageSupplierAndPrices)
{
    TProductForm form;
    // The fake's package list is still empty when the form is built, so the combo starts with no
    // entries.
    EXPECT_EQ(form.package->count(), 0);
    QStringList messages;
    kit::ModalQueue q;
    for (int i = 0; i < 5; i++)
        q.push(note(messages));
    form.saveActionExecute();
    form.name->setText(QStringLiteral("乳膠漆"));
    form.saveActionExecute();
    // The package goes into both the store and the combo, because the form has already filled its
    // combo at construction. The item data 10 is what storeProduct must return as the package id.
    fake.products.packageList.push_back({10, QStringLiteral("罐")});
    form.package->addItem(QStringLiteral("罐"), 10);
    form.package->setCurrentIndex(0);
    form.saveActionExecute();
    // Sets the supplier reference directly, bypassing the supplier picker.
    form.supplierRef = 5;
    form.price->setText(QStringLiteral("12..5"));
    form.saveActionExecute();
    form.askPrice->setText(QStringLiteral("abc"));
    form.saveActionExecute();
    EXPECT_EQ(messages, QStringList({QStringLiteral("請輸入名稱."), QStringLiteral("請選擇包裝."),
                                     QStringLiteral("請選擇供應商."), QStringLiteral("實價錯誤."),
                                     QStringLiteral("面價錯誤.")}));
    EXPECT_EQ(form.result(), 0);
    form.askPrice->setText(QStringLiteral("13"));
    form.price->setText(QStringLiteral("12.5"));
    ProductFields stored = form.storeProduct();
    EXPECT_DOUBLE_EQ(stored.price, 12.5);
    EXPECT_EQ(stored.package, 10u);
}

// Package 10 is marked as in use, so deleting it must be refused. The new package gets id 50 from
// FakeProducts::nextPackage, becomes combo index 2, and is then renamed in place.
TEST_F(ProductEditor, PackageAddRenameDelete)
{
    fake.products.packageList = {{10, QStringLiteral("罐")}, {11, QStringLiteral("桶")}};
    fake.products.packagesInUse = {10};
    TProductForm form;
    ASSERT_EQ(form.package->count(), 2);
    EXPECT_EQ(form.package->currentIndex(), 0);
    QStringList messages;
    kit::ModalQueue q;
    q.push(typeText(QStringLiteral("箱")));
    form.insertPackageClick();
    EXPECT_EQ(form.package->currentText(), QStringLiteral("箱"));
    EXPECT_EQ(fake.products.packageList.size(), 3u);
    q.push(typeText(QStringLiteral("大箱")));
    form.updatePackageClick();
    EXPECT_EQ(form.package->currentText(), QStringLiteral("大箱"));
    EXPECT_EQ(fake.products.packageList[2].name, QStringLiteral("大箱"));
    // In use: refused.
    form.package->setCurrentIndex(0);
    // Deleting the in-use package shows two boxes: first the confirmation, answered yes by note,
    // then the refusal.
    q.push(note(messages));
    q.push(note(messages));
    form.deletePackageClick();
    EXPECT_EQ(messages, QStringList({QStringLiteral("刪除包裝'罐'嗎?"),
                                     QStringLiteral("還有資料使用這包裝, 不能刪除.")}));
    EXPECT_EQ(form.package->count(), 3);
    form.package->setCurrentIndex(2);
    // Only the confirmation is served here. After the deletion, the selection falls back to index
    // 0 and the combo has 2 entries again.
    q.accept();
    form.deletePackageClick();
    EXPECT_EQ(form.package->count(), 2);
    EXPECT_EQ(form.package->currentIndex(), 0);
    EXPECT_EQ(q.unexpected(), 0);
}

// The stored supplier 3 and the name "舊" must both be replaced by the picked supplier. That
// supplier is the first one added to the fake, so its id is 100. The price 12.5 is shown as
// "12.50", but an asking price of 0 is shown as plain "0".
TEST_F(ProductEditor, LoadShowsPricesWithTwoDecimalsAndPickerSetsSupplier)
{
    fake.products.packageList = {{10, QStringLiteral("罐")}, {11, QStringLiteral("桶")}};
    SupplierFields s;
    s.name = QStringLiteral("甲");
    fake.suppliers.add(s);
    TProductForm form;
    ProductFields f;
    f.package = 11;
    f.supplier = 3;
    f.supplierName = QStringLiteral("舊");
    f.name = QStringLiteral("油");
    f.price = 12.5;
    form.loadProduct(f);
    EXPECT_EQ(form.package->currentText(), QStringLiteral("桶"));
    EXPECT_EQ(form.price->text(), QStringLiteral("12.50"));
    EXPECT_EQ(form.askPrice->text(), QStringLiteral("0"));
    kit::ModalQueue q;
    // Row 1 is the first data row, because row 0 of the list grid is its title row.
    q.push([](QDialog &d) {
        auto &list = dynamic_cast<TSupplierListForm &>(d);
        EXPECT_TRUE(list.pickerMode());
        list.grid->setSelectedRow(1);
        list.gridDblClick();
    });
    form.selectButtonClick();
    EXPECT_EQ(form.supplierRef, 100u);
    EXPECT_EQ(form.supplier->text(), QStringLiteral("甲"));
}

// The seeded products get ids 100 (paint) and 101 (primer). They appear in the picker as rows 1
// and 2, in insertion order.
class SiteEditor : public ::testing::Test {
protected:
    mdtest::FakeStores fake;
    RecordId paint = 0, primer = 0;
    void SetUp() override
    {
        ProductFields p;
        p.name = QStringLiteral("乳膠漆");
        p.askPrice = 9.5;
        p.price = 8;
        // p is reused for the primer, so the primer keeps the asking price 9.5 and only its name
        // and price (3) change.
        paint = fake.products.add(p);
        p.name = QStringLiteral("底油");
        p.price = 3;
        primer = fake.products.add(p);
    }
    // Builds a paint budget line from text values exactly as given. askPrice and price keep their
    // defaults unless the caller sets them.
    BudgetRow paintLine(const char *color, const char *budgetPrice, const char *quantity, const char *prepared,
                        const char *ordered) const
    {
        BudgetRow line;
        line.product = paint;
        line.productName = QStringLiteral("乳膠漆");
        line.color = QString::fromUtf8(color);
        line.budgetPrice = QString::fromUtf8(budgetPrice);
        line.quantity = QString::fromUtf8(quantity);
        line.prepared = QString::fromUtf8(prepared);
        line.ordered = QString::fromUtf8(ordered);
        return line;
    }
    // Picks the product of a list row, then fills the budget-line dialog.
    void addLine(TSiteForm &form, kit::ModalQueue &q, int productRow, const QString &color,
                 const QString &quantity, QStringList *refusals = nullptr)
    {
        // productRow counts from 1 for the first product, because the picker's row 0 is its title
        // row.
        q.push([productRow](QDialog &d) {
            auto &list = dynamic_cast<TProductListForm &>(d);
            list.grid->setSelectedRow(productRow);
            list.gridDblClick();
        });
        q.push([color, quantity](QDialog &d) {
            auto &line = dynamic_cast<TSiteProductForm &>(d);
            // The colour is typed as key input rather than set with setText. A colour typed as
            // "red" is later shown in the grid as "RED".
            kit::input::type(line.color, color);
            line.quantity->setText(quantity);
            line.saveActionExecute();
        });
        // A refusal box shows while the line dialog's save is still running, so this handler is
        // queued right after the line-dialog handler.
        if (refusals)
            q.push(note(*refusals));
        form.insertProductClick();
    }
};

// The site form builds 9 budget columns and creates 9 width rows for grid number 4 at
// construction. The second line repeats paint with "RED", which the first line already holds after
// upper-casing, so it is refused. The third line differs only in colour and is accepted. With no
// budget price entered, the line takes the product price 8 and shows it as "8.00", while the price
// cell shows "8".
TEST_F(SiteEditor, BudgetLinesAddedThroughThePickerAndDuplicatesRefused)
{
    TSiteForm form;
    EXPECT_EQ(form.siteProducts->colCount(), 9);
    EXPECT_EQ(fake.widths.saved[4].size(), 9u);
    kit::ModalQueue q;
    addLine(form, q, 1, QStringLiteral("red"), QStringLiteral("10"));
    ASSERT_EQ(form.siteProducts->rowCount(), 2);
    EXPECT_EQ(form.siteProducts->fixedRows(), 1);
    EXPECT_EQ(form.siteProducts->cell(bcColor, 1), QStringLiteral("RED"));
    EXPECT_EQ(form.siteProducts->cell(bcAskPrice, 1), QStringLiteral("9.50"));
    EXPECT_EQ(form.siteProducts->cell(bcPrice, 1), QStringLiteral("8"));
    EXPECT_EQ(form.siteProducts->cell(bcBudgetPrice, 1), QStringLiteral("8.00"));
    EXPECT_EQ(form.siteProducts->cell(bcPrepared, 1), QStringLiteral("0"));
    QStringList messages;
    addLine(form, q, 1, QStringLiteral("RED"), QStringLiteral("3"), &messages);
    EXPECT_EQ(messages, QStringList{QStringLiteral("材料已在列表, 不能加入.")});
    EXPECT_EQ(form.siteProducts->rowCount(), 2);
    addLine(form, q, 1, QStringLiteral("BLUE"), QStringLiteral("3"));
    EXPECT_EQ(form.siteProducts->rowCount(), 3);
    EXPECT_EQ(q.unexpected(), 0);
}

// The quantity is shown without leading zeros or blanks: "03" becomes "3" and " 0012" becomes
// "12". Editing through updateProductClick also rewrites the selected row's cell.
TEST_F(SiteEditor, BudgetQuantityIsShownAndPrintedAsStored)
{
    TSiteForm form;
    kit::ModalQueue q;
    addLine(form, q, 1, QStringLiteral("RED"), QStringLiteral("03"));
    ASSERT_EQ(form.siteProducts->rowCount(), 2);
    EXPECT_EQ(form.siteProducts->cell(bcQuantity, 1), QStringLiteral("3"));
    q.push([](QDialog &d) {
        auto &line = dynamic_cast<TSiteProductForm &>(d);
        EXPECT_EQ(line.quantity->text(), QStringLiteral("3"));
        line.quantity->setText(QStringLiteral(" 0012"));
        line.saveActionExecute();
    });
    form.siteProducts->setSelectedRow(1);
    form.updateProductClick();
    EXPECT_EQ(form.siteProducts->cell(bcQuantity, 1), QStringLiteral("12"));
    EXPECT_EQ(q.unexpected(), 0);
}

// Both grids hold only their title row. Painting column 1 of row 0 (the same column, row order as
// cell()) must fill the sampled pixel near the cell's top-right corner with fixedColor().
TEST_F(SiteEditor, EmptyGridsDrawTheirTitleRowInTheFixedColour)
{
    TSiteForm form;
    for (kit::StringGrid *grid : {form.siteContacts, form.siteProducts}) {
        ASSERT_EQ(grid->rowCount(), 1);
        EXPECT_EQ(grid->selectionTop(), 0) << "the title row alone: nothing else to select";
        QImage image(100, 22, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        grid->paintCell(painter, QRect(0, 0, 100, 22), 1, 0);
        painter.end();
        EXPECT_EQ(image.pixelColor(95, 2), grid->fixedColor());
    }
}

// Rejecting the picker still opens the line dialog, with no product. The refused save shows a box
// while the line handler is still running. That nested box is served by the next queued handler,
// note, and only then does the line handler reject its own dialog.
TEST_F(SiteEditor, CancelledPickerLeavesProductEmptyAndSaveAsksForIt)
{
    TSiteForm form;
    QStringList messages;
    kit::ModalQueue q;
    q.reject(); // picker
    q.push([&](QDialog &d) {
        auto &line = dynamic_cast<TSiteProductForm &>(d);
        EXPECT_TRUE(line.product->text().isEmpty());
        line.saveActionExecute();
        EXPECT_TRUE(line.isVisible());
        line.reject();
    });
    q.push(note(messages));
    form.insertProductClick();
    EXPECT_EQ(messages, QStringList{QStringLiteral("請選擇材料.")});
    EXPECT_EQ(form.siteProducts->rowCount(), 1);
}

// The loaded line has prepared 4 and ordered 7, so the lowest accepted quantity is max(4, 7) = 7.
// Setting 6 is refused and the cell keeps 10. Setting 7 is accepted. The budget price is shown as
// typed, "9.5", and is not reformatted to two decimals.
TEST_F(SiteEditor, LinesWithOrdersAreLockedAndKept)
{
    TSiteForm form;
    SiteFields f;
    f.name = QStringLiteral("將軍澳");
    f.lines = {paintLine("RED", "8", "10", "4", "7")};
    form.loadSite(f);
    form.siteProducts->setSelectedRow(1);
    QStringList messages;
    kit::ModalQueue q;
    // Only one handler is queued: deleting a line that has orders shows the refusal without asking
    // first.
    q.push(note(messages));
    form.deleteProductClick();
    EXPECT_EQ(form.siteProducts->rowCount(), 2);
    // Below the ordered total: refused; equal to the larger total: accepted.
    q.push([](QDialog &d) {
        auto &line = dynamic_cast<TSiteProductForm &>(d);
        EXPECT_FALSE(line.color->isEnabled());
        EXPECT_TRUE(line.selectButton->isHidden());
        line.quantity->setText(QStringLiteral("6"));
        line.saveActionExecute();
    });
    q.push(note(messages));
    form.updateProductClick();
    EXPECT_EQ(form.siteProducts->cell(bcQuantity, 1), QStringLiteral("10"));
    q.push([](QDialog &d) {
        auto &line = dynamic_cast<TSiteProductForm &>(d);
        line.quantity->setText(QStringLiteral("7"));
        line.price->setText(QStringLiteral("9.5"));
        line.saveActionExecute();
    });
    form.updateProductClick();
    EXPECT_EQ(form.siteProducts->cell(bcQuantity, 1), QStringLiteral("7"));
    EXPECT_EQ(form.siteProducts->cell(bcBudgetPrice, 1), QStringLiteral("9.5"));
    EXPECT_EQ(form.siteProducts->cell(bcOrdered, 1), QStringLiteral("7"));
    EXPECT_EQ(messages, QStringList({QStringLiteral("已有訂貨或備貨資料, 不能刪除."),
                                     QStringLiteral("數量不能低過已訂貨或備貨數量.")}));
}

// Contacts load as rows 1 to 3, for indexes 0 to 2. Row 2 is "李", index 1, which is in
// usedContacts, so it is refused. Row 1, "陳", is confirmed and removed. contactOrigins gives each
// stored contact's index at load time, and -1 for the contact added here, so {1, 2, -1}.
TEST_F(SiteEditor, ConsigneeNamedByAnOrderCannotBeRemoved)
{
    TSiteForm form;
    SiteFields f;
    f.name = QStringLiteral("將軍澳");
    f.contacts = {{QStringLiteral("陳"), QString()}, {QStringLiteral("李"), QString()},
                  {QStringLiteral("張"), QString()}};
    f.usedContacts = {1};
    form.loadSite(f);
    QStringList messages;
    kit::ModalQueue q;
    form.siteContacts->setSelectedRow(2);
    q.push(note(messages));
    form.deleteContactClick();
    EXPECT_EQ(form.siteContacts->rowCount(), 4);
    form.siteContacts->setSelectedRow(1);
    q.push(note(messages));
    form.deleteContactClick();
    EXPECT_EQ(form.siteContacts->rowCount(), 3);
    q.push([](QDialog &d) {
        auto &c = dynamic_cast<TSiteContactForm &>(d);
        c.name->setText(QStringLiteral("王"));
        c.saveActionExecute();
    });
    form.insertContactClick();
    EXPECT_EQ(messages, QStringList({QStringLiteral("收貨人 '李' 已有訂貨單使用, 不能刪除."),
                                     QStringLiteral("刪除 '陳嗎?")}));
    SiteFields stored = form.storeSite();
    ASSERT_EQ(stored.contacts.size(), 3u);
    EXPECT_EQ(stored.contactOrigins, std::vector<int>({1, 2, -1}));
}

// consigneeAddable takes the count already present: 126 may take one more, 127 may not. With 127
// contacts loaded, the grid has 128 rows including the title row. The insert only shows the limit
// box and opens no contact dialog.
TEST_F(SiteEditor, NoConsigneeBeyondWhatOrdersCanName)
{
    EXPECT_TRUE(consigneeAddable(0));
    EXPECT_TRUE(consigneeAddable(126));
    EXPECT_FALSE(consigneeAddable(127));

    TSiteForm form;
    SiteFields f;
    f.name = QStringLiteral("將軍澳");
    for (int i = 0; i < 127; i++)
        f.contacts.push_back({QString::number(i), QString()});
    form.loadSite(f);
    QStringList messages;
    kit::ModalQueue q;
    q.push(note(messages));
    form.insertContactClick();
    EXPECT_EQ(messages, QStringList{QStringLiteral("每個地盤最多 127 個收貨人, 不能再加入.")});
    EXPECT_EQ(form.siteContacts->rowCount(), 128);
}

// The site form itself is shown modally, so the first handler receives it. The blank-name box
// appears during its save and is served by the next handler, after which the form is still
// visible. Closing with exit returns Rejected, yet the width 222 set on column 1 is still written
// to grid 4's width rows.
TEST_F(SiteEditor, BlankNameRefusedAndWidthsSavedOnEveryClose)
{
    TSiteForm form;
    QStringList messages;
    kit::ModalQueue q;
    q.push([](QDialog &d) {
        auto &site = dynamic_cast<TSiteForm &>(d);
        site.saveActionExecute();
        EXPECT_TRUE(site.isVisible());
        site.siteProducts->setColWidth(1, 222);
        site.exitActionExecute();
    });
    q.push(note(messages));
    EXPECT_EQ(form.ShowModal(), QDialog::Rejected);
    EXPECT_EQ(messages, QStringList{QStringLiteral("請輸入名稱.")});
    EXPECT_EQ(fake.widths.saved[4][1].width, 222);
}

} // namespace

namespace {

// Every text a printout puts on its first page.
QStringList pageTexts(const kit::PageDocument &doc)
{
    QStringList out;
    // When the document has no pages, this passes 0 instead of 1.
    for (const kit::PageOp &op : doc.pageOps(doc.pageCount() > 0 ? 1 : 0))
        out << op.text;
    return out;
}

kit::PageOrientation siteReportOrientation(TSiteForm &form)
{
    // Starts as Landscape so that a run where no preview opens is caught by the shown() check
    // rather than by the orientation.
    kit::PageOrientation seen = kit::PageOrientation::Landscape;
    kit::ModalQueue q;
    q.push([&](QDialog &d) {
        seen = dynamic_cast<TPrintPreviewForm &>(d).GmPreview1->document().orientation();
        d.reject();
    });
    // Only one dialog is expected, the preview. Rejecting it closes it without printing.
    form.pirntActionExecute();
    EXPECT_EQ(q.shown(), 1);
    return seen;
}

// The price and count columns widen so that their numbers show whole; what the user set
// is still the columns' width: saved at close, and deciding the report's orientation.
TEST_F(SiteEditor, NumberColumnsShowTheirNumbersWholeWhileTheUsersWidthsAreSavedAndPrinted)
{
    TSiteForm form;
    // The default chosen widths sum to 701: 1 for the id column, 350 for the name and 50 for each
    // of the 7 number columns.
    ASSERT_EQ(form.siteProducts->totalColWidth(), 701);
    SiteFields site;
    site.name = QStringLiteral("大地盤");
    BudgetRow line = paintLine("白", "1234567.50", "100000000", "2500000", "0");
    line.askPrice = QStringLiteral("9.50");
    line.price = QStringLiteral("8");
    site.lines = {line};
    form.loadSite(site);

    const QFontMetrics metrics(form.siteProducts->font());
    auto shownWhole = [&](int col, int row) {
        const QString text = form.siteProducts->cell(col, row);
        // The aligned drawing ends a number 5 pixels before the cell's right edge.
        return kit::StringGrid::shownText(metrics, text, form.siteProducts->colWidth(col) - 6) == text;
    };
    for (int col = bcAskPrice; col <= bcOrdered; ++col)
        EXPECT_TRUE(shownWhole(col, 1)) << form.siteProducts->cell(col, 1).toStdString();
    EXPECT_GT(form.siteProducts->colWidth(bcQuantity), 50);
    // colWidth is the width the grid draws, widened to fit 100000000. chosenColWidth keeps the
    // user's 50, and that chosen width is what the report orientation is judged on.
    EXPECT_EQ(form.siteProducts->chosenColWidth(bcQuantity), 50);
    EXPECT_EQ(siteReportOrientation(form), kit::PageOrientation::Portrait) << "the default widths: 701";

    // A line added with a longer number widens further; once it is gone the column is
    // as wide as the numbers left need.
    const int forLoaded = form.siteProducts->colWidth(bcQuantity);
    kit::ModalQueue q;
    // Row 2 of the picker is the primer, id 101. The line itself is new, so it can be deleted
    // after one confirmation.
    addLine(form, q, 2, QStringLiteral("RED"), QStringLiteral("2000000000"));
    ASSERT_EQ(form.siteProducts->rowCount(), 3);
    EXPECT_TRUE(shownWhole(bcQuantity, 2));
    EXPECT_GT(form.siteProducts->colWidth(bcQuantity), forLoaded);
    q.push([](QDialog &d) { d.accept(); });
    form.siteProducts->setSelectedRow(2);
    form.deleteProductClick();
    ASSERT_EQ(form.siteProducts->rowCount(), 2);
    EXPECT_EQ(form.siteProducts->colWidth(bcQuantity), forLoaded);

    // The chosen total becomes 1 + 351 + 7 × 50 = 702, one over the default 701, and the report
    // turns landscape.
    form.siteProducts->horizontalHeader()->resizeSection(bcName, 351); // the user drags a column
    EXPECT_EQ(siteReportOrientation(form), kit::PageOrientation::Landscape);
    // Closing through done writes the chosen widths, not the widened ones, so every number column
    // saves 50.
    form.done(QDialog::Rejected);
    std::vector<int> saved;
    for (const ColumnWidthRow &row : fake.widths.saved[4])
        saved.push_back(row.width);
    EXPECT_EQ(saved, (std::vector<int>{1, 351, 50, 50, 50, 50, 50, 50, 50}));
    EXPECT_EQ(q.unexpected(), 0);
}

// The heading takes the name as typed in the form, although the site was never saved. The line
// count reads 0 for a site with no budget lines.
TEST_F(SiteEditor, SiteReportHeadsWithTypedNameAndLineCount)
{
    TSiteForm form;
    form.name->setText(QStringLiteral("未儲存的名稱"));
    QStringList texts;
    kit::ModalQueue q;
    q.push([&](QDialog &d) {
        texts = pageTexts(dynamic_cast<TPrintPreviewForm &>(d).GmPreview1->document());
        d.reject();
    });
    form.pirntActionExecute();
    EXPECT_TRUE(texts.contains(QStringLiteral("未儲存的名稱"))) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("材料報表  數量: 0")));
    EXPECT_TRUE(texts.contains(QStringLiteral("材料名稱")));
}

// With no suppliers, the printout still carries the title, the total and the column headings.
TEST(EmptyList, PrintsTitleRowAndCount)
{
    mdtest::FakeStores fake;
    TSupplierListForm list;
    QStringList texts;
    kit::ModalQueue q;
    q.push([&](QDialog &d) {
        texts = pageTexts(dynamic_cast<TPrintPreviewForm &>(d).GmPreview1->document());
        d.reject();
    });
    list.printActionExecute();
    EXPECT_TRUE(texts.contains(QStringLiteral("供應商列表")));
    EXPECT_TRUE(texts.contains(QStringLiteral("總數: 0")));
    EXPECT_TRUE(texts.contains(QStringLiteral("名稱")));
}

} // namespace
