// The order lists end to end on a real database: numbering, storing with the budget
// check, rollback of a refused save, update, delete and the searches.

#include "order_fixture.h"

#include "kit/test_input.h"
#include "kit/widgets.h"

#include <QLabel>

using namespace ordertest;
using orders::OrderKind;

namespace {

// Names one parameter of the suite; the name becomes the instance suffix and the kind points at
// one of the two shared order kinds.
struct KindCase {
    const char *name;
    const OrderKind *kind;
};

// Runs every test once per order kind, so prepare and purchase lists share one body and differ
// only through kind().
class OrderListTest : public OrderTest, public ::testing::WithParamInterface<KindCase> {
protected:
    const OrderKind &kind() const { return *GetParam().kind; }
    // Picks the opposite kind by the purchase flag, so tests can store into the table the current
    // kind must ignore.
    const OrderKind &otherKind() const { return kind().purchase ? orders::prepareKind : orders::purchaseKind; }

    // With no kind given, the list uses the parameter's kind; each call builds a fresh form over
    // db and clock2005, so a new list reads what earlier stores committed.
    std::unique_ptr<orders::TOrderListForm> list(const OrderKind *k = nullptr)
    {
        const OrderKind &which = k ? *k : kind();
        return std::make_unique<orders::TOrderListForm>(which, nullptr, orders::databaseOrderStore(which, db),
                                                        clock2005);
    }

    // Inserts and commits at once, so a list or store opened afterwards sees the order.
    RecordId store(const orders::OrderFields &f, const OrderKind *k = nullptr)
    {
        auto s = orders::databaseOrderStore(k ? *k : kind(), db);
        RecordId id = s->insert(f);
        s->commit();
        return id;
    }

    // Counts rows of the table that belongs to the current kind, so the same assertion checks
    // either pair of tables.
    size_t orderCount() { return kind().purchase ? count<PO>() : count<Prepare>(); }
    size_t itemCount() { return kind().purchase ? count<PI>() : count<PrepareI>(); }

    // Takes the entry by value and overwrites only its product name, leaving the colour and
    // quantity from item().
    static orders::ItemEntry named(orders::ItemEntry e, const char *name)
    {
        e.productName = QString::fromUtf8(name);
        return e;
    }
};

TEST_P(OrderListTest, NumbersCountOnFromTheHighestOrTheYearsFirst)
{
    struct Step {
        std::int32_t stored;
        std::int32_t next;
    };
    {
        auto l = list();
        EXPECT_EQ(l->nextNumber(), 20050001);
    }
    // Numbers stored so far stay in the table, so each step's highest is the largest yet: 20041288
    // is last year's, so the year's first 20050001 wins; 20050007 gives 20050008; 20059999 gives
    // 20060000, past the year's prefix.
    for (Step s : {Step{20041288, 20050001}, Step{20050007, 20050008}, Step{20059999, 20060000}}) {
        store(order(s.stored, supplierA, site, {}, companyA));
        EXPECT_EQ(list()->nextNumber(), s.next) << s.stored;
    }
    // The other kind counts from its own table.
    EXPECT_EQ(list(&otherKind())->nextNumber(), 20050001);
    // At the top of the range the year's first number is proposed, for the user to edit.
    store(order(2147483647, supplierA, site, {}, companyA));
    // The stored maximum cannot take one more, so the proposal falls back to 20050001.
    EXPECT_EQ(list()->nextNumber(), 20050001);
}

// Each pushed handler answers one modal dialog in push order; here only the editor opens.
TEST_P(OrderListTest, InsertProposesTheNumberAndStoresWhatTheEditorHolds)
{
    auto l = list();
    kit::ModalQueue modal;
    QString proposed;
    modal.push([&](QDialog &d) {
        auto &f = dynamic_cast<orders::TOrderForm &>(d);
        proposed = f.id->text();
        fillEditor(f, supplierA, site, {named(item(paint, "白", 4), "乳膠漆")});
        f.remark->setPlainText(QStringLiteral("第一行\n第二行"));
        f.saveActionExecute();
    });
    l->insertActionExecute();
    EXPECT_EQ(modal.unexpected(), 0);
    // Nothing is stored yet, so the editor proposes the year's first number.
    EXPECT_EQ(proposed, QStringLiteral("20050001"));
    EXPECT_EQ(orderCount(), 1u);
    EXPECT_EQ(itemCount(), 1u);
    reopen();
    auto again = list();
    EXPECT_EQ(again->grid->rowCount(), 2) << "dated when the editor opened: listed in this month's range";
    again->id->setText(QStringLiteral("20050001"));
    again->fillList();
    ASSERT_EQ(again->grid->rowCount(), 2);
    // Row 0 is the header; column 2 shows the number, column 3 the site text as siteText builds
    // it, column 4 the supplier.
    EXPECT_EQ(again->grid->cell(2, 1), QStringLiteral("20050001"));
    EXPECT_EQ(again->grid->cell(3, 1), QStringLiteral("灣仔 (總承建商: 金門)"));
    EXPECT_EQ(again->grid->cell(4, 1), QStringLiteral("甲供應商"));
    // Column 0 holds the record id, which is the key the store loads by.
    std::optional<orders::OrderFields> loaded = again->store().load(again->grid->cell(0, 1).toUInt());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->remark, QStringLiteral("第一行\n第二行"));
    EXPECT_EQ(loaded->company, companyA);
    ASSERT_EQ(loaded->items.size(), 1u);
    EXPECT_EQ(loaded->items[0].productName, QStringLiteral("乳膠漆"));
    EXPECT_EQ(loaded->items[0].color, QStringLiteral("白"));
    EXPECT_EQ(loaded->items[0].quantity, 4);
}

// The first editor save asks for 6 stored plus 5 new, 11 over the line, so it is refused, a notice
// shows, and the editor opens again.
TEST_P(OrderListTest, BudgetEqualPassesOneMoreIsRefusedAndTheEditorReopensOnTheRow)
{
    store(order(1, supplierA, site, {item(paint, "白", 6)}, companyA));
    auto l = list();
    QStringList notices;
    int selectedRow = -1;
    int rowsOnReopen = -1;
    kit::ModalQueue modal;
    modal.push([&](QDialog &d) {
        auto &f = dynamic_cast<orders::TOrderForm &>(d);
        fillEditor(f, supplierA, site,
                   {named(item(primer, "白", 1), "底油"), named(item(paint, "白", 5), "乳膠漆")});
        f.saveActionExecute();
    });
    modal.push(noteBox(notices));
    // The reopened editor must select the offending item and keep both typed rows.
    modal.push([&](QDialog &d) {
        auto &f = dynamic_cast<orders::TOrderForm &>(d);
        selectedRow = f.items->selectionTop();
        rowsOnReopen = f.items->rowCount();
        f.items->setCell(4, 2, QStringLiteral("4")); // 6 + 4 = 10, the budget
        f.saveActionExecute();
    });
    l->insertActionExecute();
    EXPECT_EQ(modal.unexpected(), 0);
    // The notice names the first refused product and uses the insert wording.
    EXPECT_EQ(notices, QStringList{QStringLiteral("材料 '乳膠漆' 超過預算, 不能加入.")});
    // Row 2 is the paint line, the second item below the header; row count 3 is the header plus
    // the two items.
    EXPECT_EQ(selectedRow, 2);
    EXPECT_EQ(rowsOnReopen, 3);
    // One order stored beforehand plus the accepted second save, with its two items plus the
    // earlier one.
    EXPECT_EQ(orderCount(), 2u);
    EXPECT_EQ(itemCount(), 3u);
}

// A refused save followed by leaving the editor must roll the order back, yet column widths saved
// on the way stay stored.
TEST_P(OrderListTest, RefusedInsertThenCancelStoresNothingButKeepsEarlierChanges)
{
    store(order(1, supplierA, site, {item(paint, "白", 10)}, companyA));
    const size_t orders0 = orderCount(), items0 = itemCount();
    auto l = list();
    QStringList notices;
    kit::ModalQueue modal;
    modal.push([&](QDialog &d) {
        auto &f = dynamic_cast<orders::TOrderForm &>(d);
        fillEditor(f, supplierA, site, {named(item(paint, "白", 1), "乳膠漆")});
        // 6 + 1 of the same line against the stored 10 makes the save fail.
        f.items->setColWidth(1, 222); // saved as the editor closes
        f.saveActionExecute();
    });
    modal.push(noteBox(notices));
    modal.push([&](QDialog &d) { dynamic_cast<orders::TOrderForm &>(d).exitActionExecute(); });
    l->insertActionExecute();
    EXPECT_EQ(modal.unexpected(), 0);
    EXPECT_EQ(notices.size(), 1);
    // The list is destroyed before the database is reopened, so counts are read from what was
    // committed.
    l.reset();
    reopen();
    EXPECT_EQ(orderCount(), orders0);
    EXPECT_EQ(itemCount(), items0);
    // The widths saved before the refused save survive its rollback.
    auto s = orders::databaseOrderStore(kind(), db);
    bool found = false;
    // Column widths come back as column and width pairs for the kind's items grid; only column 1
    // is checked.
    for (auto [col, width] : s->columnWidths(kind().itemsGrid)) {
        if (col == 1) {
            EXPECT_EQ(width, 222);
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

// On update the order's own earlier quantity is replaced, not added: the other order's 7 plus the
// new 4 is checked against the line.
TEST_P(OrderListTest, UpdateOverBudgetIsRefusedAndTheOldItemsStay)
{
    store(order(1, supplierA, site, {item(paint, "白", 7)}, companyA));
    const RecordId mine = store(order(2, supplierA, site, {item(paint, "白", 2)}, companyA));
    auto l = list();
    l->id->setText(QStringLiteral("2"));
    l->fillList();
    ASSERT_EQ(l->grid->rowCount(), 2);
    l->grid->setSelectedRow(1);
    QStringList notices;
    kit::ModalQueue modal;
    modal.push([&](QDialog &d) {
        auto &f = dynamic_cast<orders::TOrderForm &>(d);
        // An existing order keeps its supplier, so the supplier picker is hidden in the update
        // editor.
        EXPECT_TRUE(f.selectSupplierButton->isHidden());
        f.items->setCell(4, 1, QStringLiteral("4")); // 7 + 4 > 10
        f.saveActionExecute();
    });
    modal.push(noteBox(notices));
    modal.push([&](QDialog &d) { dynamic_cast<orders::TOrderForm &>(d).exitActionExecute(); });
    l->updateActionExecute();
    EXPECT_EQ(modal.unexpected(), 0);
    EXPECT_EQ(notices, QStringList{QStringLiteral("材料 '乳膠漆' 超過預算, 不能更改.")});
    reopen();
    auto s = orders::databaseOrderStore(kind(), db);
    std::optional<orders::OrderFields> after = s->load(mine);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->items.size(), 1u);
    // The refused update rolls back, so the stored quantity stays 2 and no extra item record is
    // left.
    EXPECT_EQ(after->items[0].quantity, 2);
    EXPECT_EQ(itemCount(), 2u);
    s->commit();
}

// With no other order on the line, 10 sits exactly at the budget and passes.
TEST_P(OrderListTest, UpdateWithinBudgetRewritesTheItemsAndTheRow)
{
    const RecordId mine = store(order(2, supplierA, site, {item(paint, "白", 2), item(primer, "白", 1)}, companyA));
    auto l = list();
    l->id->setText(QStringLiteral("2"));
    l->fillList();
    l->grid->setSelectedRow(1);
    kit::ModalQueue modal;
    modal.push([&](QDialog &d) {
        auto &f = dynamic_cast<orders::TOrderForm &>(d);
        f.items->setCell(4, 1, QStringLiteral("10"));
        f.items->deleteRow(2);
        // The number is editable on update; the list row shows the new number without a reload.
        f.id->setText(QStringLiteral("77"));
        f.saveActionExecute();
    });
    l->updateActionExecute();
    EXPECT_EQ(modal.unexpected(), 0);
    EXPECT_EQ(l->grid->cell(2, 1), QStringLiteral("77"));
    reopen();
    auto s = orders::databaseOrderStore(kind(), db);
    std::optional<orders::OrderFields> after = s->load(mine);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->id, 77);
    ASSERT_EQ(after->items.size(), 1u);
    EXPECT_EQ(after->items[0].quantity, 10);
    // Of the two old items one is deleted and one changed, and only one item record remains.
    EXPECT_EQ(itemCount(), 1u) << "the replaced item records are removed";
    s->commit();
}

// Orders for supplierB, for the other kind and for otherSite each carry 50 of the same line, yet
// an order of 10 still passes, so none of them count.
TEST_P(OrderListTest, BudgetCountsThisKindSupplierAndSiteOnly)
{
    // Another supplier's order and the other kind's orders of the same line do not count.
    RecordId otherSite = addSite("九龍", "金門", {{"王生", "1"}}, {{paint, "白", 1, 100}});
    db.commit();
    store(order(1, supplierB, site, {item(paint, "白", 50)}, companyA));
    store(order(2, supplierA, site, {item(paint, "白", 50)}, companyA), &otherKind());
    store(order(3, supplierA, otherSite, {item(paint, "白", 50)}, companyA));
    auto s = orders::databaseOrderStore(kind(), db);
    const RecordId exact = s->insert(order(4, supplierA, site, {item(paint, "白", 10)}, companyA));
    // passed() is read after insert, and rollback undoes each trial insert so the next case starts
    // from the same stored orders.
    EXPECT_TRUE(s->checkBudget(exact).passed());
    s->rollback();

    // No budget line for the colour: never refused.
    const RecordId free = s->insert(order(5, supplierA, site, {item(paint, "紅", 100000)}, companyA));
    EXPECT_TRUE(s->checkBudget(free).passed());
    s->rollback();

    // Several over: the first in item order is named.
    const RecordId several = s->insert(order(
        6, supplierA, site, {item(primer, "白", 1), item(paint, "灰", 21), item(paint, "白", 11)}, companyA));
    // failed stays false because the check could be made; item gives the position of the first
    // over-budget item in the order's item list.
    orders::BudgetCheck c = s->checkBudget(several);
    EXPECT_FALSE(c.failed);
    EXPECT_EQ(c.item, 1);
    s->rollback();

    // Colours compare exactly.
    const RecordId other = s->insert(order(7, supplierA, site, {item(primer, "白 ", 6)}, companyA));
    EXPECT_TRUE(s->checkBudget(other).passed());
    s->rollback();

    // An order without items passes.
    const RecordId empty = s->insert(order(8, supplierA, site, {}, companyA));
    EXPECT_TRUE(s->checkBudget(empty).passed());
    s->rollback();
}

// A check that cannot be completed reports failed, and failed never counts as passed.
TEST_P(OrderListTest, ACheckThatCannotBeMadeRefusesTheSave)
{
    auto s = orders::databaseOrderStore(kind(), db);
    // The item's site is gone.
    const RecordId orphan = s->insert(order(9, supplierA, 999999, {item(paint, "白", 1)}, companyA));
    orders::BudgetCheck c = s->checkBudget(orphan);
    EXPECT_TRUE(c.failed);
    EXPECT_FALSE(c.passed());
    // Record id 0 has no order behind it, so its check does not pass either.
    EXPECT_FALSE(s->checkBudget(0).passed());
    s->rollback();
}

TEST_P(OrderListTest, DeleteRemovesTheOrderAndItsItems)
{
    store(order(1, supplierA, site, {item(paint, "白", 1), item(primer, "白", 1)}, companyA));
    store(order(2, supplierA, site, {item(paint, "灰", 1)}, companyA));
    auto l = list();
    l->id->setText(QStringLiteral("1"));
    l->fillList();
    l->grid->setSelectedRow(1);
    QStringList asked;
    kit::ModalQueue modal;
    modal.push(noteBox(asked));
    l->deleteActionExecute();
    // The question quotes the order number, not the record id.
    EXPECT_EQ(asked, QStringList{QStringLiteral("刪除資料 '1' 嗎?")});
    EXPECT_EQ(l->grid->rowCount(), 1);
    // Only the header row remains and the total reads zero after the single listed order is
    // deleted.
    EXPECT_EQ(l->total->text(), QStringLiteral("總數: 0"));
    reopen();
    EXPECT_EQ(orderCount(), 1u);
    EXPECT_EQ(itemCount(), 1u);
}

// Both actions show the same notice, one each, when no grid row is selected.
TEST_P(OrderListTest, NothingSelectedForUpdateOrDelete)
{
    auto l = list();
    QStringList notices;
    kit::ModalQueue modal;
    modal.push(noteBox(notices));
    modal.push(noteBox(notices));
    l->updateActionExecute();
    l->deleteActionExecute();
    EXPECT_EQ(notices, QStringList({QStringLiteral("沒有選擇資料."), QStringLiteral("沒有選擇資料.")}));
}

// The range bounds are inclusive to the second, and results list newest first.
TEST_P(OrderListTest, SearchByDateRangeNewestFirstAndByNumber)
{
    store(order(11, supplierA, site, {}, companyA, orvaneDateTime(2005, 6, 1, 0, 0, 0)));
    store(order(12, supplierA, site, {}, companyA, orvaneDateTime(2005, 6, 30, 23, 59, 59)));
    store(order(13, supplierA, site, {}, companyA, orvaneDateTime(2005, 6, 15, 12, 0, 0)));
    store(order(14, supplierA, site, {}, companyA, orvaneDateTime(2005, 7, 1, 0, 0, 0)));
    // A second order 13 falls just before the range, so only a number search finds it.
    store(order(13, supplierA, site, {}, companyA, orvaneDateTime(2005, 5, 31, 23, 59, 59)));
    auto l = list();
    l->fromDate->setDateTime(orvaneDateTime(2005, 6, 1, 0, 0, 0).toTDateTime());
    l->toDate->setDateTime(orvaneDateTime(2005, 6, 30, 23, 59, 59).toTDateTime());
    l->searchButtonClick();
    QStringList numbers;
    for (int r = 1; r < l->grid->rowCount(); ++r)
        numbers << l->grid->cell(2, r);
    // June 30 before June 15 before June 1; orders 14 and the May 13 fall outside.
    EXPECT_EQ(numbers, QStringList({"12", "13", "11"}));
    EXPECT_EQ(l->total->text(), QStringLiteral("總數: 3"));
    EXPECT_EQ(l->grid->fixedRows(), 1);

    struct Case {
        const char *text;
        int rows;
    } cases[] = {{"13", 2}, {"  13  ", 2}, {"1 3", 0}, {"13a", 0}, {"99", 0}, {"' or 1=1", 0}};
    for (const Case &c : cases) {
        l->id->setText(QString::fromUtf8(c.text));
        // Return in the number field runs the search.
        kit::input::key(l->id, Qt::Key_Return);
        EXPECT_EQ(l->grid->rowCount() - 1, c.rows) << c.text;
        EXPECT_EQ(l->total->text(), QStringLiteral("總數: ") + QString::number(c.rows));
    }
    // A blank number goes back to the range; a range that ends before it starts is empty.
    l->id->setText(QStringLiteral("   "));
    l->fromDate->setDateTime(orvaneDateTime(2005, 7, 1, 0, 0, 0).toTDateTime());
    l->toDate->setDateTime(orvaneDateTime(2005, 6, 1, 0, 0, 0).toTDateTime());
    l->fillList();
    EXPECT_EQ(l->grid->rowCount(), 1);
}

// An order stamped now must fall within the range the list opens with.
TEST_P(OrderListTest, DefaultRangeIsThisMonthUpToTodayAtTheLastMinute)
{
    const orvaneDateTime now(dbDateTime::now());
    store(order(1, supplierA, site, {}, companyA, now));
    auto l = list();
    EXPECT_EQ(l->grid->rowCount(), 2);
    const orvaneDateTime to(l->toDate->dateTime());
    EXPECT_EQ(to.hour(), 23);
    EXPECT_EQ(to.minute(), 59);
    const orvaneDateTime from(l->fromDate->dateTime());
    EXPECT_EQ(from.day(), 1);
    EXPECT_EQ(from.hour(), 0);
    EXPECT_EQ(l->windowTitle(), QString::fromUtf8(kind().listCaption));
}

// Purchase lists carry one more column than prepare lists and their own width for column 3; a
// width changed here is only stored once the list closes.
TEST_P(OrderListTest, WidthsAreSavedAtCloseAndTheListPrints)
{
    {
        auto l = list();
        // The extra purchase column also shifts which default width column 3 gets.
        EXPECT_EQ(l->grid->colCount(), kind().purchase ? 6 : 5);
        EXPECT_EQ(l->grid->colWidth(3), kind().purchase ? 300 : 400);
        l->grid->setColWidth(3, 333);
        kit::ModalQueue modal;
        modal.push([](QDialog &d) { d.reject(); });
        l->printActionExecute();
        EXPECT_EQ(modal.shown(), 1);
        EXPECT_EQ(modal.unexpected(), 0);
        l->closeActionExecute();
    }
    reopen();
    EXPECT_EQ(list()->grid->colWidth(3), 333);
}

// The lambda turns each KindCase name into the instance name, giving prepare and purchase
// variants.
INSTANTIATE_TEST_SUITE_P(Kinds, OrderListTest,
                         ::testing::Values(KindCase{"prepare", &orders::prepareKind},
                                           KindCase{"purchase", &orders::purchaseKind}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
