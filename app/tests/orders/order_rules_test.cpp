/*
 * Tests the database-free order rules one function at a time: order numbering, number parsing, the
 * default date range, the texts windows show, item amounts, picker entry checks, budget matching
 * and the storable-text check. Each case feeds plain values in and compares the result exactly, so
 * these rules can be changed and checked without the forms or a database.
 */
#include "orders/order_rules.h"
#include "model/money.h"

#include <gtest/gtest.h>

#include <limits>

using namespace orders;

namespace {

// The highest stored number is optional; nullopt stands for an empty table.
struct NumberCase {
    const char *name;
    int year;
    std::optional<std::int32_t> highest;
    std::int32_t expected;
};

class NextNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NextNumber, IsTheLargerOfTheYearsFirstAndTheHighestPlusOne)
{
    const NumberCase &c = GetParam();
    EXPECT_EQ(nextOrderNumber(c.year, c.highest), c.expected);
}

// Cases cover both sides of the larger-of rule: 20050007 gives 20050008, while 12, -5 and last
// year's 20041288 give 20050001; the maximum cannot take one more and falls back, but one below it
// reaches the maximum.
INSTANTIATE_TEST_SUITE_P(
    Cases, NextNumber,
    ::testing::Values(NumberCase{"none", 2005, std::nullopt, 20050001},
                      NumberCase{"counts_on", 2005, 20050007, 20050008},
                      NumberCase{"last_year", 2005, 20041288, 20050001},
                      NumberCase{"past_the_year", 2005, 20059999, 20060000},
                      NumberCase{"small_numbers", 2005, 12, 20050001},
                      NumberCase{"negative", 2005, -5, 20050001},
                      NumberCase{"top_of_the_range", 2005, std::numeric_limits<std::int32_t>::max(), 20050001},
                      NumberCase{"just_below_the_top", 2005, std::numeric_limits<std::int32_t>::max() - 1,
                                 std::numeric_limits<std::int32_t>::max()}),
    [](const auto &info) { return std::string(info.param.name); });

struct ParseCase {
    const char *text;
    std::optional<std::int32_t> expected;
};

TEST(OrderNumberText, WholeDecimalNumbersWithinTheRangeOnly)
{
    // Accepted text is decimal with an optional sign and outer spaces; inner spaces, fractions,
    // hex and anything beyond the 32-bit range give nullopt.
    const ParseCase cases[] = {
        {"20050001", 20050001}, {"  20050001 ", 20050001}, {"-3", -3},  {"+7", 7},
        {"", std::nullopt},     {"   ", std::nullopt},     {"2005a", std::nullopt},
        {"20 05", std::nullopt}, {"1.5", std::nullopt},    {"0x10", std::nullopt},
        {"2147483647", 2147483647}, {"2147483648", std::nullopt}, {"-2147483649", std::nullopt},
        {"' or 1=1", std::nullopt},
    };
    for (const ParseCase &c : cases)
        EXPECT_EQ(parseOrderNumber(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(DefaultDateRange, FromTheFirstOfTheMonthToTodayAtTheLastMinute)
{
    // From 17 March 10:30:05 the range runs from 1 March 00:00:00 to 17 March 23:59:59; on the
    // first of a month both ends fall on that day.
    const DateRange r = defaultDateRange(dbDateTime(2005, 3, 17, 10, 30, 5));
    EXPECT_EQ(r.from, dbDateTime(2005, 3, 1, 0, 0, 0));
    EXPECT_EQ(r.to, dbDateTime(2005, 3, 17, 23, 59, 59));
    const DateRange first = defaultDateRange(dbDateTime(2005, 12, 1, 0, 0, 0));
    EXPECT_EQ(first.from, dbDateTime(2005, 12, 1, 0, 0, 0));
    EXPECT_EQ(first.to, dbDateTime(2005, 12, 1, 23, 59, 59));
}

TEST(OrderTexts, AsTheWindowsShowThem)
{
    EXPECT_EQ(siteText(QStringLiteral("灣仔"), QStringLiteral("金門")), QStringLiteral("灣仔 (總承建商: 金門)"));
    EXPECT_EQ(contactText(QStringLiteral("陳"), QStringLiteral("1"), QStringLiteral("2")),
              QStringLiteral("陳 (電話: 1 傳真: 2)"));
    EXPECT_EQ(consigneeText(QStringLiteral("李"), QStringLiteral("9")), QStringLiteral("李 (電話: 9)"));
    EXPECT_EQ(totalText(3), QStringLiteral("總數: 3"));
    EXPECT_EQ(deleteOrderQuestion(20050001), QStringLiteral("刪除資料 '20050001' 嗎?"));
    EXPECT_EQ(deleteItemQuestion(QStringLiteral("乳膠漆")), QStringLiteral("刪除 '乳膠漆嗎?"));
    EXPECT_EQ(overBudgetMessage(QStringLiteral("乳膠漆"), true), QStringLiteral("材料 '乳膠漆' 超過預算, 不能加入."));
    EXPECT_EQ(overBudgetMessage(QStringLiteral("乳膠漆"), false), QStringLiteral("材料 '乳膠漆' 超過預算, 不能更改."));
}

TEST(ItemAmounts, QuantityTimesPriceWithTwoDecimals)
{
    // 3 × 12.5 shows as 37.50, 2.345 rounds to 2.35, and a zero amount shows as a bare 0, as does
    // an empty total.
    EXPECT_EQ(itemAmountText(QStringLiteral("3"), QStringLiteral("12.5")), QStringLiteral("37.50"));
    EXPECT_EQ(itemAmountText(QStringLiteral("1"), QStringLiteral("2.345")), QStringLiteral("2.35"));
    EXPECT_EQ(itemAmountText(QStringLiteral("0"), QStringLiteral("5")), QStringLiteral("0"));
    EXPECT_EQ(itemsTotalText({QStringLiteral("37.50"), QStringLiteral("2.35")}), QStringLiteral("39.85"));
    EXPECT_EQ(itemsTotalText({}), QStringLiteral("0"));
}

// Zero or negative prices and zero, negative or fractional quantities are refused.
TEST(PickerEntries, PriceAndQuantityMustBePositiveNumbers)
{
    struct Case {
        const char *price, *quantity;
        PickerEntry expected;
    } cases[] = {
        {"12.5", "3", PickerEntry::Ok},        {"0", "3", PickerEntry::BadPrice},
        {"-1", "3", PickerEntry::BadPrice},    {"12", "0", PickerEntry::BadQuantity},
        {"12", "-2", PickerEntry::BadQuantity}, {"1a", "3", PickerEntry::BadQuantity},
        {"12", "x", PickerEntry::BadQuantity}, {"12", "1.5", PickerEntry::BadQuantity},
        {"", "3", PickerEntry::BadQuantity},
    };
    for (const Case &c : cases)
        EXPECT_EQ(checkPickerEntry(QString::fromUtf8(c.price), QString::fromUtf8(c.quantity)), c.expected)
            << c.price << " / " << c.quantity;
}

// The editor shows a stored price with two decimals and hands that text back to the
// picker: whatever the picker took, it takes again.
TEST(PickerEntries, APriceTakenIsTakenAgainAsItIsShownBack)
{
    // Any typed price the check takes is stored as float and formatted both ways, and either text
    // must be taken again; typed values the check refuses are skipped.
    for (const char *typed : {"1e-50", "1e-45", "1e-38", "0.001", "0.0049", "0.005", "0.01", "12.345",
                              "3.4028e38"}) {
        SCOPED_TRACE(typed);
        const QString text = QString::fromUtf8(typed);
        if (checkPickerEntry(text, QStringLiteral("1")) != PickerEntry::Ok)
            continue;
        const float stored = float(parsePrice(text).value());
        EXPECT_EQ(checkPickerEntry(formatAmountFixed(stored), QStringLiteral("1")), PickerEntry::Ok);
        EXPECT_EQ(checkPickerEntry(formatAmount(stored), QStringLiteral("1")), PickerEntry::Ok);
    }
}

TEST(BudgetRules, FirstMatchingItemAndFirstMatchingLineDecide)
{
    // The first item matching both product and colour decides; colours compare case-sensitively,
    // the later 100 is never reached, and no match gives 0.
    const std::vector<ItemKey> items = {{1, "white", 5}, {1, "White", 7}, {2, "white", 9}, {1, "white", 100}};
    EXPECT_EQ(orderQuantityOf(items, 1, "white"), 5);
    EXPECT_EQ(orderQuantityOf(items, 1, "White"), 7);
    EXPECT_EQ(orderQuantityOf(items, 3, "white"), 0);

    // The first matching line's 10 is the limit, equal passes; a colour with no line, or no lines
    // at all, passes.
    const std::vector<BudgetLine> lines = {{1, "white", 10}, {1, "white", 1000}};
    EXPECT_TRUE(withinBudget(lines, 1, "white", 10));
    EXPECT_FALSE(withinBudget(lines, 1, "white", 11));
    EXPECT_TRUE(withinBudget(lines, 1, "red", 1000000));
    EXPECT_TRUE(withinBudget({}, 1, "white", 1));
}

TEST(StoredText, AFieldTheCodePageCannotHoldIsNamed)
{
    // Plain and Chinese text fits; the emoji does not, and the refusal starts with the field name
    // and quotes the character.
    EXPECT_FALSE(unstorableField(QStringLiteral("備註"), QStringLiteral("灣仔 ok")));
    std::optional<QString> refusal = unstorableField(QStringLiteral("備註"), QStringLiteral("a😀b"));
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(refusal->startsWith(QStringLiteral("備註")));
    EXPECT_TRUE(refusal->contains(QStringLiteral("😀")));
}

} // namespace
