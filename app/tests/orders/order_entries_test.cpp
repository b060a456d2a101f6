// What a person types into the site-product picker reaches the item row as the
// order stores it: prices and quantities their fields hold, the number stored rather
// than the text typed, and the chosen line shown where it lies in the list.

#include "../kit/focus_walk.h"
#include "order_fixture.h"

#include "kit/test_input.h"
#include "orders/pi_form.h"
#include "orders/order_book.h"

#include <QApplication>

#include <cmath>
#include <limits>

using namespace ordertest;
using orders::TOrderForm;
using orders::TPIForm;

namespace {

class EntryTest : public OrderTest {};

struct EntryCase {
    const char *price, *quantity;
    const char *notice; // nullptr: accepted
};

TEST_F(EntryTest, PickerTakesOnlyPricesAndQuantitiesTheirFieldsHold)
{
    const EntryCase cases[] = {
        {"nan", "3", "數量錯誤."},      {"NaN", "3", "數量錯誤."},
        {"inf", "3", "數量錯誤."},      {"-inf", "3", "數量錯誤."},
        {"infinity", "3", "數量錯誤."}, {"1e39", "3", "數量錯誤."},
        {"3.5e38", "3", "數量錯誤."},   {"-3.5e38", "3", "數量錯誤."},
        {"12", "2147483648", "數量錯誤."}, {"12", "-2147483649", "數量錯誤."},
        {"12", "99999999999", "數量錯誤."}, {"12", "nan", "數量錯誤."},
        {"0", "3", "單價錯誤."},        {"-1", "3", "單價錯誤."},
        {"1,234", "3", "數量錯誤."},    {"12,5", "3", "數量錯誤."},
        // Held as 0 by the 4-byte real, or shown back as 0.00: refused as 0.
        {"1e-50", "3", "單價錯誤."},    {"1e-45", "3", "單價錯誤."},
        {"0.004", "3", "單價錯誤."},    {"0.005", "3", nullptr},
        {"12", "3", nullptr},           {"3.4e38", "3", nullptr},
        {"3.4028e38", "1", nullptr},
        {" 9.5 ", "2147483647", nullptr}, {"1e2", "03", nullptr},
    };
    for (const EntryCase &c : cases) {
        SCOPED_TRACE(std::string(c.price) + " / " + c.quantity);
        TPIForm p(*prepareStore);
        p.fillSiteProducts(site, supplierA);
        p.price->setText(QString::fromUtf8(c.price));
        p.quantity->setText(QString::fromUtf8(c.quantity));
        QStringList notices;
        kit::ModalQueue modal;
        modal.push(noteBox(notices));
        p.saveActionExecute();
        EXPECT_EQ(p.result() == QDialog::Accepted, c.notice == nullptr);
        EXPECT_EQ(notices, c.notice ? QStringList{QString::fromUtf8(c.notice)} : QStringList());
    }
}

TEST_F(EntryTest, StoredNanOrInfinityShowsEmptyAndTheEditorAsksForAPrice)
{
    orders::PickerLine line;
    line.product = 7;
    line.askPrice = std::numeric_limits<double>::quiet_NaN();
    line.price = std::numeric_limits<double>::infinity();
    line.budgetPrice = -std::numeric_limits<double>::infinity();
    const QStringList cells = orders::pickerRowCells(line);
    EXPECT_EQ(cells.mid(3, 3), QStringList({QString(), QString(), QString()}));

    orders::OrderFields o = order(1, supplierA, site, {item(paint, "白", 2, std::numeric_limits<double>::infinity())},
                                  companyA);
    orders::TPrepareForm f(*prepareStore);
    f.loadPrepare(o);
    ASSERT_EQ(f.items->rowCount(), 2);
    EXPECT_EQ(f.items->cell(3, 1), QString());
    EXPECT_EQ(f.items->cell(5, 1), QStringLiteral("0"));
    EXPECT_EQ(f.totalAmount->text(), QStringLiteral("0"));
    QStringList notices;
    kit::ModalQueue modal;
    modal.push(noteBox(notices));
    f.saveActionExecute();
    EXPECT_EQ(notices, QStringList{QStringLiteral("單價錯誤.")});
    EXPECT_EQ(f.result(), 0);
    // Changing the item: the picker's price box starts empty, a typed one is kept.
    modal.push([](QDialog &d) {
        auto &p = dynamic_cast<TPIForm &>(d);
        EXPECT_EQ(p.price->text(), QString());
        p.price->setText(QStringLiteral("9.5"));
        p.saveActionExecute();
    });
    f.items->setSelectedRow(1);
    f.updateProductClick();
    EXPECT_EQ(f.items->cell(3, 1), QStringLiteral("9.5"));
    EXPECT_EQ(f.items->cell(5, 1), QStringLiteral("19.00"));
    EXPECT_EQ(modal.unexpected(), 0);
}

TEST_F(EntryTest, TypedQuantityReplacesTheZeroAndTheRowHoldsTheStoredNumber)
{
    orders::TPrepareForm f(*prepareStore);
    fillEditor(f, supplierA, site, {});
    kit::ModalQueue modal;
    QString typed;
    modal.push([&](QDialog &d) {
        auto &p = dynamic_cast<TPIForm &>(d);
        EXPECT_EQ(p.quantity->text(), QStringLiteral("0"));
        QApplication::setActiveWindow(&p); // as the window system makes a window it shows
        p.siteProductsDblClick(); // the focus moves to the quantity
        QApplication::processEvents();
        kit::input::type(p.quantity, QStringLiteral("3"));
        typed = p.quantity->text();
        p.saveActionExecute();
    });
    f.insertProductClick();
    EXPECT_EQ(typed, QStringLiteral("3"));
    ASSERT_EQ(f.items->rowCount(), 2);
    EXPECT_EQ(f.items->cell(4, 1), QStringLiteral("3"));

    // Leading zeros and blanks typed all the same: the row, the amount and the printout
    // show the number the order stores.
    modal.push([](QDialog &d) {
        auto &p = dynamic_cast<TPIForm &>(d);
        p.quantity->setText(QStringLiteral(" 007"));
        p.saveActionExecute();
    });
    f.items->setSelectedRow(1);
    f.updateProductClick();
    EXPECT_EQ(f.items->cell(4, 1), QStringLiteral("7"));
    EXPECT_EQ(f.items->cell(5, 1), QStringLiteral("84.00"));
    EXPECT_EQ(f.storeOrder().items.at(0).quantity, 7);
    EXPECT_EQ(modal.unexpected(), 0);
}

TEST_F(EntryTest, PickerShowsTheItemsLineWithTheLinesAboveIt)
{
    std::vector<Line> lines;
    for (int i = 0; i < 60; ++i) {
        texts.push_back(QByteArray("C") + QByteArray::number(i));
        lines.push_back({paint, texts.back().constData(), 9.5f, 100});
    }
    const RecordId big = addSite("大地盤", "金門", {{"李生", "1"}}, lines);
    db.commit();

    struct Seen {
        int chosen = -1;    // the chosen line's row in the view
        int top = -1;       // the row the view shows first
        bool visible = false;
    };
    auto open = [&](const char *color) {
        Seen seen;
        TPIForm p(*prepareStore);
        p.fillSiteProducts(big, supplierA);
        EXPECT_TRUE(p.chooseRow(QString::number(paint), QString::fromUtf8(color)));
        kit::ModalQueue modal;
        modal.push([&](QDialog &d) {
            auto &picker = dynamic_cast<TPIForm &>(d);
            QTableView *view = picker.siteProducts;
            seen.chosen = view->currentIndex().row();
            seen.top = view->rowAt(0);
            seen.visible = view->viewport()->rect().contains(view->visualRect(view->currentIndex()));
            d.reject();
        });
        p.ShowModal();
        return seen;
    };
    // A line within the first screenful: nothing above it is hidden.
    Seen near = open("C5");
    EXPECT_EQ(near.chosen, 5);
    EXPECT_TRUE(near.visible);
    EXPECT_EQ(near.top, 0);
    // A line further down: scrolled just until it shows, at the bottom, lines above it in view.
    Seen far = open("C50");
    EXPECT_EQ(far.chosen, 50);
    EXPECT_TRUE(far.visible);
    EXPECT_GT(far.top, 0);
    EXPECT_LT(far.top, far.chosen - 5);
}

TEST_F(EntryTest, OrderEditorsTabThroughTheirControlsAsLaidOut)
{
    for (orders::OrderStore *store : {prepareStore.get(), purchaseStore.get()}) {
        const bool purchase = store->kind().purchase;
        SCOPED_TRACE(purchase ? "purchase order" : "preparation note");
        std::unique_ptr<TOrderForm> f;
        if (purchase)
            f = std::make_unique<orders::TPOForm>(*store);
        else
            f = std::make_unique<orders::TPrepareForm>(*store);
        std::vector<QWidget *> cycle{f->supplier, f->selectSupplierButton, f->transDate, f->site,
                                     f->selectSiteButton, f->id};
        if (purchase)
            cycle.push_back(f->siteContact);
        for (QWidget *w : std::initializer_list<QWidget *>{f->supplierId, f->contact, f->company, f->remark})
            cycle.push_back(w);
        if (purchase)
            cycle.push_back(f->remark2);
        for (QWidget *w : std::initializer_list<QWidget *>{f->insertProduct, f->updateProduct, f->deleteProduct,
                                                           f->items})
            cycle.push_back(w);
        EXPECT_EQ(focuswalk::tabCycle(*f, f->supplier), cycle);
        EXPECT_EQ(focuswalk::firstOutOfLayout(*f, cycle), nullptr);
    }
}

TEST_F(EntryTest, AnAcceptedUpdateIsCommitted)
{
    auto s = orders::databaseOrderStore(orders::prepareKind, db);
    const RecordId mine = s->insert(order(2, supplierA, site, {item(paint, "白", 2)}, companyA));
    s->commit();

    // An editor that saves the order with a new quantity, within the budget.
    struct Saving : orders::OrderEditor {
        orders::OrderFields fields;
        int shown = 0;
        bool show() override { return ++shown == 1; }
        orders::OrderFields order() override { return fields; }
        QString itemName(int) override { return QString(); }
        void selectItem(int) override {}
    } editor;
    editor.fields = order(2, supplierA, site, {item(paint, "白", 9)}, companyA);
    QStringList notices;
    orders::OrderBook book(*s, nullptr, [&](const QString &m) { notices << m; });
    ASSERT_TRUE(book.updateOrder(mine, editor));
    EXPECT_TRUE(notices.isEmpty());

    // Whatever the next step rolls back, the accepted change stays.
    db.rollback();
    std::optional<orders::OrderFields> after = s->load(mine);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->items.size(), 1u);
    EXPECT_EQ(after->items[0].quantity, 9);
    s->commit();
}

} // namespace
