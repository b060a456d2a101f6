// The order editors and the site-product picker on a real database.

#include "order_fixture.h"

#include "orders/pi_form.h"

#include "kit/string_grid.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>

#include <limits>

using namespace ordertest;
using orders::TOrderForm;
using orders::TPIForm;

namespace {

class EditorTest : public OrderTest {
protected:
    // Commits after the insert so that later loads and pickers see the order.
    RecordId storeOrder(orders::OrderStore &s, const orders::OrderFields &f)
    {
        RecordId id = s.insert(f);
        s.commit();
        return id;
    }

    // Answers the next picker: chooses the row of the product and colour, sets the
    // entries and saves.
    static kit::ModalHandler pickRow(RecordId product, const char *color, const char *price, const char *quantity)
    {
        // Captures by value because the handler runs later, when the editor shows the picker
        // modally. If the row is not found, ASSERT_TRUE returns from the handler before anything
        // is saved.
        return [=](QDialog &d) {
            auto &p = dynamic_cast<TPIForm &>(d);
            ASSERT_TRUE(p.chooseRow(QString::number(product), QString::fromUtf8(color)));
            p.price->setText(QString::fromUtf8(price));
            p.quantity->setText(QString::fromUtf8(quantity));
            p.saveActionExecute();
        };
    }
};

TEST_F(EditorTest, PickerColumnsWidenForNumbersThatWouldNotFitThemAndNarrowAgain)
{
    // A single line whose price and quantity are far wider than the usual columns.
    const RecordId big = addSite("大地盤", "金門", {}, {{paint, "白", 1234567.5f, 100000000}});
    db.commit();
    TPIForm p(*prepareStore);
    p.fillSiteProducts(big, supplierA);
    // The heading row plus the one line.
    ASSERT_EQ(p.siteProducts->rowCount(), 2);
    ASSERT_EQ(p.siteProducts->cell(6, 1), QStringLiteral("100000000"));
    const QFontMetrics metrics(p.siteProducts->font());
    // Columns 3 to 8 hold the numbers; each one must show its text uncut.
    for (int c = 3; c < 9; ++c) {
        const QString text = p.siteProducts->cell(c, 1);
        SCOPED_TRACE(text.toStdString());
        // Shown whole, 2 pixels in from the left edge.
        EXPECT_EQ(kit::StringGrid::shownText(metrics, text, p.siteProducts->colWidth(c) - 2), text);
    }
    EXPECT_GT(p.siteProducts->colWidth(6), 60);
    // Filling again from a site with ordinary numbers brings the column back to 60, so the width
    // is worked out on each fill and does not only grow.
    p.fillSiteProducts(site, supplierA);
    EXPECT_EQ(p.siteProducts->colWidth(6), 60);
}

TEST_F(EditorTest, PickerListsTheSuppliersLinesWithTotalsOverEverySupplier)
{
    // Orders go to both stores and to both suppliers, so the totals can be told apart.
    storeOrder(*purchaseStore, order(1, supplierB, site, {item(paint, "白", 3)}, companyA));
    storeOrder(*purchaseStore, order(2, supplierA, site, {item(paint, "白", 4), item(paint, "灰", 1)}, companyA));
    storeOrder(*prepareStore, order(3, supplierA, site, {item(paint, "白", 2)}, companyA));
    TPIForm p(*prepareStore);
    p.fillSiteProducts(site, supplierA);
    ASSERT_EQ(p.siteProducts->rowCount(), 4) << "the other supplier's line is not listed";
    // The last two columns are totals. For paint 白, column 7 is 2, from the preparation note.
    // Column 8 is 7: 3 from supplier B's purchase order plus 4 from supplier A's. Paint 灰 has 0
    // and 1.
    const QStringList expected[] = {
        {QString::number(paint), "乳膠漆", "白", "12", "10.50", "9.50", "10", "2", "7"},
        {QString::number(paint), "乳膠漆", "灰", "12", "10.50", "9.50", "20", "0", "1"},
        {QString::number(primer), "底油", "白", "8.25", "7", "7.00", "5", "0", "0"},
    };
    for (int r = 1; r <= 3; ++r) {
        QStringList row;
        for (int c = 0; c < 9; ++c)
            row << p.siteProducts->cell(c, r);
        EXPECT_EQ(row, expected[r - 1]) << r;
    }
    EXPECT_EQ(p.siteProducts->fixedRows(), 1);
    // The price box starts at the first line's ask price (12) and follows the selection: row 3,
    // primer, gives 8.25.
    EXPECT_EQ(p.price->text(), QStringLiteral("12"));
    p.siteProducts->setSelectedRow(3);
    EXPECT_EQ(p.price->text(), QStringLiteral("8.25"));
    EXPECT_EQ(p.windowTitle(), QStringLiteral("訂貨資料"));
}

TEST_F(EditorTest, PickerSaveChecksTheEntries)
{
    struct Case {
        const char *price, *quantity;
        const char *notice; // nullptr: accepted
    } cases[] = {
        {"12", "3", nullptr},         {"0", "3", "單價錯誤."},   {"-2", "3", "單價錯誤."},
        {"12", "0", "數量錯誤."},     {"12", "-1", "數量錯誤."}, {"1a", "3", "數量錯誤."},
    };
    for (const Case &c : cases) {
        TPIForm p(*prepareStore);
        p.fillSiteProducts(site, supplierA);
        p.price->setText(QString::fromUtf8(c.price));
        p.quantity->setText(QString::fromUtf8(c.quantity));
        QStringList notices;
        kit::ModalQueue modal;
        // Only the cases that expect a notice queue a handler. The check on unexpected() then
        // catches any box shown in a case that should be accepted.
        if (c.notice)
            modal.push(noteBox(notices));
        p.saveActionExecute();
        EXPECT_EQ(p.result(), c.notice ? 0 : int(QDialog::Accepted)) << c.price << " " << c.quantity;
        if (c.notice) {
            EXPECT_EQ(notices, QStringList{QString::fromUtf8(c.notice)});
        }
        EXPECT_EQ(modal.unexpected(), 0);
    }
}

TEST_F(EditorTest, PickerWithoutLinesOrWithoutAChoiceDoesNotSave)
{
    // A site with no lines: the picker holds only its heading row, so nothing can be chosen.
    RecordId bare = addSite("空地", "無", {}, {});
    db.commit();
    TPIForm empty(*prepareStore);
    empty.fillSiteProducts(bare, supplierA);
    empty.quantity->setText(QStringLiteral("3"));
    empty.saveActionExecute();
    EXPECT_EQ(empty.result(), 0);
    EXPECT_EQ(empty.siteProducts->rowCount(), 1);

    // An item whose line is no longer listed: no row is chosen for the user.
    TPIForm p(*prepareStore);
    p.fillSiteProducts(site, supplierA);
    // The varnish line is supplier B's and is not listed, so no row is chosen.
    EXPECT_FALSE(p.chooseRow(QString::number(varnish), QStringLiteral("白")));
    EXPECT_FALSE(p.hasChoice());
    p.quantity->setText(QStringLiteral("3"));
    p.saveActionExecute();
    EXPECT_EQ(p.result(), 0);
    // Choosing a listed row is enough for the save to be accepted with the quantity already typed.
    p.siteProducts->setSelectedRow(2);
    EXPECT_TRUE(p.hasChoice());
    p.saveActionExecute();
    EXPECT_EQ(p.result(), int(QDialog::Accepted));
}

TEST_F(EditorTest, NewEditorAndTheSaveChecksInOrder)
{
    orders::TPOForm f(*purchaseStore);
    EXPECT_EQ(f.windowTitle(), QStringLiteral("訂貨單"));
    EXPECT_EQ(f.company->count(), 2);
    EXPECT_EQ(f.company->currentIndex(), 0);
    EXPECT_EQ(f.orderLabel->text(), QStringLiteral("訂購材料:"));
    EXPECT_EQ(f.printAction->text(), QStringLiteral("列印訂貨單 F10"));
    EXPECT_EQ(f.items->colCount(), 6);
    QStringList notices;
    kit::ModalQueue modal;
    // One handler for each of the five refused saves, answered in order.
    for (int i = 0; i < 5; ++i)
        modal.push(noteBox(notices));
    f.saveActionExecute(); // no consignee
    f.siteContact->addItem(QStringLiteral("李生 (電話: 9123)"));
    f.siteContact->setCurrentIndex(0);
    f.saveActionExecute(); // no supplier
    f.supplierRef = supplierA;
    f.saveActionExecute(); // no site
    f.siteRef = site;
    f.id->setText(QStringLiteral("2005x"));
    // A non-numeric id is refused, and the typed text stays in the field.
    f.saveActionExecute(); // not a number: stays open with what was typed
    f.company->setCurrentIndex(-1);
    f.saveActionExecute();
    EXPECT_EQ(notices, QStringList({"請選擇收貨人.", "請選擇供應商.", "請選擇地盤.", "編號錯誤.",
                                    "請選擇公司, 如果未設定公司, 可以在 [系統設定] 內加入."}));
    EXPECT_EQ(f.result(), 0);
    EXPECT_EQ(f.id->text(), QStringLiteral("2005x"));
    // Companies are listed in insertion order, so index 1 is companyB.
    f.company->setCurrentIndex(1);
    f.id->setText(QStringLiteral("20050001"));
    f.saveActionExecute();
    EXPECT_EQ(f.result(), int(QDialog::Accepted));
    orders::OrderFields stored;
    f.storePO(stored);
    EXPECT_EQ(stored.id, 20050001);
    EXPECT_EQ(stored.company, companyB);
    EXPECT_EQ(stored.siteContact, 0);
}

TEST_F(EditorTest, LoadShowsTheOrderAndLocksSupplierAndSite)
{
    // With the price 2.345 shown as 2.35, the amounts are 3 × 2.35 = 7.05 and 2 × 7 = 14, and the
    // total is 21.05.
    orders::OrderFields o = order(20050003, supplierA, site, {item(paint, "白", 3, 2.345), item(primer, "白", 2, 7)},
                                  companyB);
    o.remark = QStringLiteral("備註");
    o.remark2 = QStringLiteral("註明");
    o.siteContact = 1;
    const RecordId id = storeOrder(*purchaseStore, o);
    std::optional<orders::OrderFields> loaded = purchaseStore->load(id);
    ASSERT_TRUE(loaded);
    orders::TPOForm f(*purchaseStore);
    f.loadPO(*loaded);
    EXPECT_EQ(f.id->text(), QStringLiteral("20050003"));
    EXPECT_EQ(f.supplier->text(), QStringLiteral("甲供應商"));
    EXPECT_EQ(f.contact->text(), QStringLiteral("張先生 (電話: 2345 傳真: 2346)"));
    EXPECT_EQ(f.supplierId->text(), QStringLiteral("A1"));
    EXPECT_EQ(f.site->text(), QStringLiteral("灣仔 (總承建商: 金門)"));
    EXPECT_EQ(f.siteContact->count(), 2);
    EXPECT_EQ(f.siteContact->currentIndex(), 1);
    EXPECT_EQ(f.company->currentIndex(), 1);
    EXPECT_EQ(f.remark2->text(), QStringLiteral("註明"));
    // The order has items, so the supplier and site buttons are hidden.
    EXPECT_TRUE(f.selectSupplierButton->isHidden());
    EXPECT_TRUE(f.selectSiteButton->isHidden());
    EXPECT_EQ(f.items->cell(1, 1), QStringLiteral("乳膠漆"));
    EXPECT_EQ(f.items->cell(3, 1), QStringLiteral("2.35")) << "shown to two decimals";
    EXPECT_EQ(f.items->cell(5, 1), QStringLiteral("7.05"));
    EXPECT_EQ(f.totalAmount->text(), QStringLiteral("21.05"));
    // The stored price is the shown 2.35 held as a float, not the 2.345 that was loaded.
    EXPECT_EQ(f.storeOrder().items[0].price, double(2.35f)) << "stored as shown";

    orders::TPrepareForm p(*prepareStore);
    p.loadPrepare(*loaded);
    // The preparation editor shows the supplier's second code, and it has no consignee box.
    EXPECT_EQ(p.supplierId->text(), QStringLiteral("P1"));
    EXPECT_EQ(p.siteContact, nullptr);
}

// A total is a number: it shows whole while the window has room for it, and plainly
// cut ("…") once it has not, never cut so that it reads as another number.
TEST_F(EditorTest, TheTotalShowsALongNumberWholeOrMarkedAsCut)
{
    const double largest = double(std::numeric_limits<float>::max()); // the largest price a box takes
    struct Case {
        const char *name;
        std::vector<orders::ItemEntry> items;
        int windowWidth;
        bool whole;
    } cases[] = {
        {"an ordinary total", {item(paint, "白", 3, 2.35)}, 800, true},
        {"the largest price", {item(paint, "白", 1, largest)}, 800, true},
        {"the largest price, a narrow window", {item(paint, "白", 1, largest)}, 400, false},
        {"beyond the window's width",
         {item(paint, "白", 2147483647, largest), item(primer, "白", 2147483647, largest)},
         800,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case stores its own order, loaded into a fresh editor.
        const RecordId id = storeOrder(*purchaseStore, order(7, supplierA, site, c.items, companyA));
        std::optional<orders::OrderFields> loaded = purchaseStore->load(id);
        ASSERT_TRUE(loaded);
        orders::TPOForm f(*purchaseStore);
        f.loadPO(*loaded);
        f.resize(c.windowWidth, 600);
        f.show();
        QCoreApplication::processEvents();
        const QString total = f.totalAmount->text();
        const QString shown = f.totalAmount->shownText();
        if (c.whole) {
            EXPECT_EQ(shown, total);
        } else {
            // A cut total ends with the ellipsis character U+2026.
            ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            // What is left before the ellipsis must be the start of the full total, so the leading
            // digits are kept.
            EXPECT_TRUE(total.startsWith(shown.chopped(1))) << shown.toStdString();
        }
        f.close();
    }
}

TEST_F(EditorTest, AGoneCompanyOrConsigneeIsNotReplacedByAnother)
{
    // 999999 names no company, and consignee index 2 is past the site's two consignees, indexes 0
    // and 1.
    orders::OrderFields o = order(1, supplierA, site, {}, 999999);
    o.siteContact = 2; // the site has two consignees
    orders::TPOForm f(*purchaseStore);
    f.loadPO(o);
    EXPECT_EQ(f.company->currentIndex(), -1);
    EXPECT_EQ(f.siteContact->currentIndex(), -1);
    EXPECT_FALSE(f.selectSupplierButton->isHidden()) << "an order without items keeps the buttons";
    QStringList notices;
    kit::ModalQueue modal;
    modal.push(noteBox(notices));
    f.saveActionExecute();
    EXPECT_EQ(notices, QStringList{"請選擇公司, 如果未設定公司, 可以在 [系統設定] 內加入."});
}

TEST_F(EditorTest, NoCompaniesMeansNoneSelected)
{
    // Every company is removed through an update cursor and committed before the editor is built.
    dbCursor<Company> companies(dbCursorForUpdate);
    companies.select();
    companies.removeSelection();
    db.commit();
    orders::TPrepareForm f(*prepareStore);
    EXPECT_EQ(f.company->count(), 0);
    EXPECT_EQ(f.company->currentIndex(), -1);
}

TEST_F(EditorTest, ConsigneesBeyondWhatOneByteHoldsAreNotOffered)
{
    std::vector<Contact> many;
    // 130 consignees, more than the 127 the editor offers.
    for (int i = 0; i < 130; ++i)
        many.push_back({"收貨人", "1"});
    RecordId big = addSite("大地盤", "金門", many, {});
    db.commit();
    orders::OrderFields o = order(1, supplierA, big, {}, companyA);
    o.siteContact = 126;
    orders::TPOForm f(*purchaseStore);
    f.loadPO(o);
    // Indexes 0 to 126 are offered, and 126 is still selectable.
    EXPECT_EQ(f.siteContact->count(), 127);
    EXPECT_EQ(f.siteContact->currentIndex(), 126);
}

TEST_F(EditorTest, ItemsAddedChangedAndDeletedThroughThePicker)
{
    orders::TPrepareForm f(*prepareStore);
    QStringList notices;
    kit::ModalQueue modal;
    // Without a supplier or a site no picker opens.
    modal.push(noteBox(notices));
    // With neither supplier nor site, the supplier notice comes first; once the supplier is set,
    // the site notice follows.
    f.insertProductClick();
    f.supplierRef = supplierA;
    modal.push(noteBox(notices));
    f.insertProductClick();
    EXPECT_EQ(notices, QStringList({"請選擇供應商.", "請選擇地盤."}));
    notices.clear();
    f.siteRef = site;

    // 12 × 3 gives an amount of 36.00, and the buttons hide once there is an item.
    modal.push(pickRow(paint, "白", "12", "3"));
    f.insertProductClick();
    ASSERT_EQ(f.items->rowCount(), 2);
    EXPECT_TRUE(f.selectSupplierButton->isHidden());
    EXPECT_EQ(f.items->cell(5, 1), QStringLiteral("36.00"));
    // 9.5 × 2 = 19, so the total becomes 36 + 19 = 55.00.
    modal.push(pickRow(paint, "灰", "9.5", "2")); // same product, another colour
    f.insertProductClick();
    // The picker is answered first, then the refusal notice; the grid keeps its three rows.
    modal.push(pickRow(paint, "白", "1", "1")); // the same again
    modal.push(noteBox(notices));
    f.insertProductClick();
    EXPECT_EQ(notices, QStringList{"材料已在列表, 不能加入."});
    ASSERT_EQ(f.items->rowCount(), 3);
    EXPECT_EQ(f.totalAmount->text(), QStringLiteral("55.00"));

    // Changing row 2: the picker opens on its own line; keeping it changes the row in place.
    int chosen = -1;
    QString pickerPrice;
    modal.push([&](QDialog &d) {
        auto &p = dynamic_cast<TPIForm &>(d);
        // The picker opens on the 灰 line, row 2 of its list, and the price box shows the item's
        // price of 9.5 rather than the line's ask price.
        chosen = p.siteProducts->selectionTop();
        pickerPrice = p.price->text();
        p.quantity->setText(QStringLiteral("4"));
        p.saveActionExecute();
    });
    f.items->setSelectedRow(2);
    f.updateProductClick();
    EXPECT_EQ(chosen, 2);
    EXPECT_EQ(pickerPrice, QStringLiteral("9.5"));
    EXPECT_EQ(f.items->cell(4, 2), QStringLiteral("4"));
    // 9.5 × 4 = 38.00.
    EXPECT_EQ(f.items->cell(5, 2), QStringLiteral("38.00"));
    // Changing it to the product and colour of row 1 is refused.
    notices.clear();
    modal.push(pickRow(paint, "白", "1", "1"));
    modal.push(noteBox(notices));
    f.items->setSelectedRow(2);
    f.updateProductClick();
    EXPECT_EQ(notices, QStringList{"材料已在列表, 不能加入."});
    // After the refused change, the row keeps its colour.
    EXPECT_EQ(f.items->cell(2, 2), QStringLiteral("灰"));

    // Deleting asks by the product's name; the buttons stay hidden.
    notices.clear();
    // Each confirmation is answered with accept, so both rows are deleted; both are paint, so both
    // questions name the same product.
    modal.push(noteBox(notices));
    modal.push(noteBox(notices));
    f.items->setSelectedRow(1);
    f.deleteProductClick();
    f.items->setSelectedRow(1);
    f.deleteProductClick();
    EXPECT_EQ(notices, QStringList({"刪除 '乳膠漆嗎?", "刪除 '乳膠漆嗎?"}));
    EXPECT_EQ(f.items->rowCount(), 1);
    EXPECT_EQ(f.totalAmount->text(), QStringLiteral("0"));
    // With every item deleted, only the heading row is left and the total is "0", yet the buttons
    // stay hidden.
    EXPECT_TRUE(f.selectSiteButton->isHidden());
    EXPECT_EQ(modal.unexpected(), 0);
}

TEST_F(EditorTest, SupplierAndSitePickersFillTheFields)
{
    // The hooks return fixed rows instead of opening pickers, and they are reset to null
    // afterwards.
    orders::setSupplierPicker([&](QWidget *) -> std::optional<QStringList> {
        return QStringList{QString::number(supplierB), "乙供應商", "何生", "1", "2", "B1", "Q1"};
    });
    orders::setSitePicker([&](QWidget *) -> std::optional<QStringList> {
        return QStringList{QString::number(site), "灣仔", "金門"};
    });
    orders::TPOForm f(*purchaseStore);
    // The editor is shown before the pickers run.
    f.show();
    f.selectSupplierButtonClick();
    f.selectSiteButtonClick();
    orders::setSupplierPicker(nullptr);
    orders::setSitePicker(nullptr);
    // Each filled field shows the start of its text, however long.
    for (kit::LineEdit *field : {f.supplier, f.contact, f.supplierId, f.site}) {
        SCOPED_TRACE(field->text().toStdString());
        EXPECT_EQ(field->cursorPosition(), 0);
    }
    EXPECT_EQ(f.supplierRef, supplierB);
    EXPECT_EQ(f.contact->text(), QStringLiteral("何生 (電話: 1 傳真: 2)"));
    EXPECT_EQ(f.supplierId->text(), QStringLiteral("B1"));
    EXPECT_EQ(f.siteRef, site);
    EXPECT_EQ(f.site->text(), QStringLiteral("灣仔 (總承建商: 金門)"));
    // The consignees come from the site's records, and the first one is selected.
    EXPECT_EQ(f.siteContact->count(), 2);
    EXPECT_EQ(f.siteContact->currentIndex(), 0);
    EXPECT_EQ(f.siteContact->itemText(1), QStringLiteral("陳生 (電話: 9456)"));
}

TEST_F(EditorTest, PrintingGoesThroughTheNamedHook)
{
    std::vector<orders::OrderPrint> printed;
    orders::setOrderPrinter([&](TOrderForm &, orders::OrderPrint what) { printed.push_back(what); });
    orders::TPrepareForm f(*prepareStore);
    f.printAction->trigger();
    f.cancelAction->trigger();
    orders::setOrderPrinter(nullptr);
    // The print action reaches the hook as Order and the cancel action as CancelNotice.
    EXPECT_EQ(printed, (std::vector<orders::OrderPrint>{orders::OrderPrint::Order, orders::OrderPrint::CancelNotice}));
    // With the hook reset to null, triggering print does nothing.
    f.printAction->trigger(); // no printer: nothing
}

TEST_F(EditorTest, TextsTheCodePageCannotHoldAreRefusedNamingTheField)
{
    orders::TPrepareForm f(*prepareStore);
    fillEditor(f, supplierA, site, {});
    f.id->setText(QStringLiteral("1"));
    // The emoji cannot be held in the stored code page, so the save is refused with a notice that
    // starts with the remark field's name.
    f.remark->setPlainText(QStringLiteral("好😀"));
    QStringList notices;
    kit::ModalQueue modal;
    modal.push(noteBox(notices));
    f.saveActionExecute();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].startsWith(QStringLiteral("備註")));
    EXPECT_EQ(f.result(), 0);
}

} // namespace
