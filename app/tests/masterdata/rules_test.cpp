/*
 * Checks the master-data rules that editors use without opening a form: LIKE-style name search
 * over decoded text, per-grid column widths held in a store, number parsing, refusal of unstorable
 * text, the ordered checks of a budget line, order totals, and consignee renumbering. Most tests
 * call the free functions directly with literal cases. The column-width tests share a three-column
 * grid and a fake store. The store's saved map is keyed by grid type, and its inserts counter
 * shows when rows were first written.
 */
#include "fake_stores.h"

#include "kit/stored_text.h"
#include "kit/string_grid.h"
#include "masterdata/list_rules.h"
#include "masterdata/site_rules.h"

#include <QHeaderView>

#include <gtest/gtest.h>

using namespace masterdata;

namespace {

// The pattern uses LIKE form, where % is any run and _ is exactly one character. match is the
// expected answer.
struct LikeCase {
    const char *pattern;
    const char *text;
    bool match;
};

// Matching counts whole characters. "%中_%" needs one character after 中, so "中國" matches but "國中"
// does not. "a%" is anchored at the start, so "ba" fails.
TEST(NameSearch, LikeMatchesCharacterByCharacter)
{
    const LikeCase cases[] = {
        {"%漆%", "油漆公司", true},
        {"%漆%", "油添公司", false},
        {"%a_c%", "xabcx", true},
        {"%a_c%", "xacx", false},
        {"%a%c%", "a long c", true},
        {"%", "", true},
        {"%'%", "O'Brien", true},
        {"%'%", "OBrien", false},
        {"a%", "ba", false},
        {"%中_%", "中國", true},
        {"%中_%", "國中", false},
    };
    for (const LikeCase &c : cases)
        EXPECT_EQ(likeMatches(QString::fromUtf8(c.pattern), QString::fromUtf8(c.text)), c.match)
            << c.pattern << " / " << c.text;
}

// searchPattern trims the text and wraps it in %, so "  油漆 " becomes "%油漆%". Blank text gives no
// pattern, and nameMatchesSearch then accepts every name.
TEST(NameSearch, PatternFromTrimmedTextAndBlankListsAll)
{
    EXPECT_FALSE(searchPattern(QStringLiteral("   ")).has_value());
    EXPECT_EQ(searchPattern(QStringLiteral("  油漆 ")).value(), QStringLiteral("%油漆%"));
    EXPECT_TRUE(nameMatchesSearch(QStringLiteral("  "), QStringLiteral("任何")));
    // A typed wildcard still acts as one.
    EXPECT_TRUE(nameMatchesSearch(QStringLiteral("油_"), QStringLiteral("油漆")));
}

TEST(NameSearch, FragmentAcrossCharacterBoundaryDoesNotMatch)
{
    // The stored bytes of "奶@" hold those of "一" across the character boundary.
    const QString name = QStringLiteral("奶@");
    const QByteArray stored = kit::encodeStored(name).bytes;
    const QByteArray fragment = kit::encodeStored(QStringLiteral("一")).bytes;
    ASSERT_TRUE(stored.contains(fragment));
    // Matching runs on decoded characters, so bytes of "一" that straddle two stored characters do
    // not count as a match.
    EXPECT_FALSE(nameMatchesSearch(QStringLiteral("一"), kit::decodeStored(stored)));
    EXPECT_TRUE(nameMatchesSearch(QStringLiteral("奶"), kit::decodeStored(stored)));
}

class ColumnWidths : public ::testing::Test {
protected:
    // Columns start at widths 1, 250 and 150, and the fake store begins with no rows for any grid
    // type.
    void SetUp() override
    {
        grid.setColCount(3);
        grid.setColWidth(0, 1);
        grid.setColWidth(1, 250);
        grid.setColWidth(2, 150);
    }
    kit::StringGrid grid;
    mdtest::FakeColumnWidths store;
};

// With nothing stored for type 1, a restore writes one row per column from the grid's current
// widths: column 0 at 1, column 1 at 250, and column 2 at 150.
TEST_F(ColumnWidths, FirstUseInsertsOneRowPerColumnWithCurrentWidths)
{
    restoreColumnWidths(grid, 1, store);
    ASSERT_EQ(store.saved[1].size(), 3u);
    EXPECT_EQ(store.saved[1][0].width, 1);
    EXPECT_EQ(store.saved[1][1].width, 250);
    EXPECT_EQ(store.saved[1][2].col, 2);
}

// The first restore inserts rows, and a later save updates them, so inserts stays 1. A new grid of
// the same type then gets 321 instead of its own 250.
TEST_F(ColumnWidths, SavedAtCloseAndRestoredNextTime)
{
    restoreColumnWidths(grid, 1, store);
    grid.setColWidth(1, 321);
    saveColumnWidths(grid, 1, store);
    kit::StringGrid next;
    next.setColCount(3);
    next.setColWidth(1, 250);
    restoreColumnWidths(next, 1, store);
    EXPECT_EQ(next.colWidth(1), 321);
    EXPECT_EQ(store.inserts, 1);
}

// What is stored is what the user set: a column the program widened for its numbers
// is stored at its chosen width, a dragged one at the dragged width.
TEST_F(ColumnWidths, StoredWidthsAreTheChosenOnesNotTheWideningForNumbers)
{
    grid.widenColumn(2, 190);
    restoreColumnWidths(grid, 4, store);
    ASSERT_EQ(store.saved[4].size(), 3u);
    EXPECT_EQ(store.saved[4][2].width, 150);
    // A save made right after the widening still writes 150, so the program's widening is never
    // taken for a width the user chose.
    saveColumnWidths(grid, 4, store);
    EXPECT_EQ(store.saved[4][2].width, 150);
    grid.horizontalHeader()->resizeSection(2, 170); // as a drag of its edge does
    saveColumnWidths(grid, 4, store);
    EXPECT_EQ(store.saved[4][2].width, 170);
    EXPECT_EQ(store.saved[4][1].width, 250);
}

TEST_F(ColumnWidths, RowsOutsideTheGridAreIgnored)
{
    // Rows are {column, width}. Column 7 and column -1 fall outside the three columns and are
    // skipped. Column 0 keeps 1, column 1 takes 99, and column 2 has no row, so it keeps 150. Rows
    // already exist, so nothing is inserted.
    store.saved[2] = {{0, 1}, {1, 99}, {7, 500}, {-1, 40}};
    restoreColumnWidths(grid, 2, store);
    EXPECT_EQ(grid.colWidth(1), 99);
    EXPECT_EQ(grid.colWidth(2), 150);
    EXPECT_EQ(store.inserts, 0);
    // Saving writes only the rows of columns the grid has.
    saveColumnWidths(grid, 2, store);
    // Index 2 of the stored list is the row for column 7, which is left at 500.
    EXPECT_EQ(store.saved[2][2].width, 500);
}

// parseReal trims surrounding spaces. Trailing letters or empty text give no value. parseInteger
// refuses a fraction.
TEST(Numbers, ParseRealAndInteger)
{
    EXPECT_DOUBLE_EQ(parseReal(QStringLiteral(" 12.5 ")).value(), 12.5);
    EXPECT_FALSE(parseReal(QStringLiteral("12a")).has_value());
    EXPECT_FALSE(parseReal(QString()).has_value());
    EXPECT_EQ(parseInteger(QStringLiteral("-3")).value(), -3);
    EXPECT_FALSE(parseInteger(QStringLiteral("1.5")).has_value());
}

// "油漆" is storable. For "a😀", the refusal begins with the field name and quotes the character that
// cannot be stored.
TEST(Storable, RefusalNamesTheField)
{
    EXPECT_FALSE(unstorableField(QStringLiteral("名稱"), QStringLiteral("油漆")).has_value());
    auto refusal = unstorableField(QStringLiteral("名稱"), QStringLiteral("a😀"));
    ASSERT_TRUE(refusal.has_value());
    EXPECT_TRUE(refusal->startsWith(QStringLiteral("名稱")));
    EXPECT_TRUE(refusal->contains(QStringLiteral("😀")));
}

struct LineCase {
    RecordId product;
    const char *price;
    const char *quantity;
    const char *refusal; // nullptr: accepted
};

// Checks run in order. First comes the product, where 0 means none is chosen. Next a price that is
// not a number, and then a price that is zero, negative or too small, such as 0.004 or 1e-45. Last
// comes the quantity, which must be a positive integer, so "x", 0 and -4 are refused. "3.4028e38"
// and "1.125" pass as prices.
TEST(BudgetLine, DialogChecksInOrder)
{
    const LineCase cases[] = {
        {0, "1", "1", "請選擇材料."},
        {5, "abc", "1", "數量錯誤."},
        {5, "0", "1", "單價錯誤."},
        {5, "-2", "1", "單價錯誤."},
        {5, "1e-50", "1", "單價錯誤."},
        {5, "1e-45", "1", "單價錯誤."},
        {5, "0.004", "1", "單價錯誤."},
        {5, "1,234", "1", "數量錯誤."},
        {5, "3.4028e38", "1", nullptr},
        {5, "1.5", "x", "數量錯誤."},
        {5, "1.5", "0", "數量錯誤."},
        {5, "1.5", "-4", "數量錯誤."},
        {5, "1.125", "3", nullptr},
    };
    for (const LineCase &c : cases) {
        auto refusal = budgetLineRefusal(c.product, QString::fromUtf8(c.price),
                                         QString::fromUtf8(c.quantity));
        if (c.refusal)
            EXPECT_EQ(refusal.value_or(QString()), QString::fromUtf8(c.refusal)) << c.price;
        else
            EXPECT_FALSE(refusal.has_value()) << c.price;
    }
}

// quantityBelowTotals is true when the quantity is under at least one of the two totals: 4 against
// 5 and 0 passes, but 5 against 3 and 5 fails. lineHasOrders is true when either total is
// non-zero.
TEST(BudgetLine, QuantityAgainstEachTotal)
{
    EXPECT_TRUE(quantityBelowTotals(4, QStringLiteral("5"), QStringLiteral("0")));
    EXPECT_TRUE(quantityBelowTotals(4, QStringLiteral("0"), QStringLiteral("5")));
    EXPECT_FALSE(quantityBelowTotals(5, QStringLiteral("3"), QStringLiteral("5")));
    // Each total on its own, not their sum.
    EXPECT_FALSE(quantityBelowTotals(5, QStringLiteral("4"), QStringLiteral("4")));
    EXPECT_FALSE(lineHasOrders(QStringLiteral("0"), QStringLiteral("0")));
    EXPECT_TRUE(lineHasOrders(QStringLiteral("0"), QStringLiteral("2")));
}

// findBudgetLine returns the row holding the product and the exact colour, or 0 when there is
// none, so "red" misses "RED". The row given as the last argument is left out, so a line is not
// found as its own duplicate.
TEST(BudgetLine, DuplicateByProductAndExactColour)
{
    kit::StringGrid grid;
    grid.setColCount(budgetColumnCount);
    grid.setRowCount(3);
    grid.setCell(bcProduct, 1, QStringLiteral("7"));
    grid.setCell(bcColor, 1, QStringLiteral("RED"));
    grid.setCell(bcProduct, 2, QStringLiteral("7"));
    grid.setCell(bcColor, 2, QStringLiteral("BLUE"));
    EXPECT_EQ(findBudgetLine(grid, 7, QStringLiteral("RED")), 1);
    EXPECT_EQ(findBudgetLine(grid, 7, QStringLiteral("red")), 0);
    EXPECT_EQ(findBudgetLine(grid, 8, QStringLiteral("RED")), 0);
    EXPECT_EQ(findBudgetLine(grid, 7, QStringLiteral("RED"), 1), 0);
}

// Only the first item with product 7 and colour exactly "RED" counts, giving 5 and not 5 + 6. The
// item with "red" is skipped, and an empty list gives 0.
TEST(SiteTotals, FirstItemOfProductWithExactColourCounts)
{
    const std::vector<OrderItem> items = {
        {3, "RED", 4}, {7, "red", 10}, {7, "RED", 5}, {7, "RED", 6},
    };
    EXPECT_EQ(orderContribution(items, 7, "RED"), 5);
    EXPECT_EQ(orderContribution(items, 7, "GREEN"), 0);
    EXPECT_EQ(orderContribution({}, 7, "RED"), 0);
}

// A position listed in used cannot be removed. Positions 0 and -1 are not listed, so they are
// removable.
TEST(Consignees, RemovalRefusedWhileAnOrderNamesThePosition)
{
    const std::set<int> used = {1};
    EXPECT_FALSE(consigneeRemovable(1, used));
    EXPECT_TRUE(consigneeRemovable(0, used));
    EXPECT_TRUE(consigneeRemovable(-1, used));
}

TEST(Consignees, OrdersFollowTheirConsigneeToItsNewPosition)
{
    // Loaded A, B, C; A removed and a new one added at the end: B 1 -> 0, C 2 -> 1.
    auto moves = consigneeRenumbering({1, 2, -1});
    // Only positions that moved appear in the result. A's old 0 has no entry, and the new row (-1)
    // adds none.
    EXPECT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves.at(1), 0);
    EXPECT_EQ(moves.at(2), 1);
    EXPECT_EQ(moves.count(0), 0u);
}

} // namespace
