/*
 * Runs formatAmount and formatAmountFixed over a table of inputs and expected texts, one
 * parameterised test per row, then checks unsupported precisions, non-finite input and large
 * values. formatAmount writes a whole value with no decimals and anything else with two.
 * formatAmountFixed always writes the requested number of decimals, and -1 or no precision means
 * two. The rows near zero and at half-way points fix how rounding behaves at its edges and when a
 * result that rounds to zero keeps its minus sign.
 */
#include "model/money.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// One input followed by the expected text of formatAmount, then of formatAmountFixed at two, one
// and zero decimals.
struct Row {
    double x;
    const char *amount, *fixed2, *fixed1, *fixed0;
};

// The formatters' table of examples, and values at the rounding edges.
const Row rows[] = {
    {0, "0", "0", "0", "0"},
    {0.004, "0", "0.00", "0.0", "0"},
    {-0.004, "-0", "-0.00", "-0.0", "-0"},
    {1, "1", "1.00", "1.0", "1"},
    {1.1, "1.10", "1.10", "1.1", "1"},
    {1.05, "1.05", "1.05", "1.1", "1"},
    {1.005, "1.01", "1.01", "1.0", "1"},
    {1.995, "2", "2.00", "2.0", "2"},
    {12.5, "12.50", "12.50", "12.5", "13"},
    {123.456, "123.46", "123.46", "123.5", "123"},
    {-2.5, "-2.50", "-2.50", "-2.5", "-3"},
    // near zero
    {0.00009, "0", "0", "0", "0"},
    {-0.00009, "0", "0", "0", "0"},
    {0.0001, "0", "0.00", "0.0", "0"},
    {-0.0001, "-0", "-0.00", "-0.0", "-0"},
    // half-up edges
    {0.005, "0.01", "0.01", "0.0", "0"},
    {0.0049, "0", "0.00", "0.0", "0"},  // a hair below 0.0049 in binary: the nudge falls short
    {0.00491, "0.01", "0.01", "0.0", "0"}, // the 0.0001 nudge rounds it up
    {0.0048, "0", "0.00", "0.0", "0"},
    {0.095, "0.10", "0.10", "0.1", "0"},
    {0.994, "0.99", "0.99", "1.0", "1"},
    {0.9949, "1", "1.00", "1.0", "1"},
    {0.45, "0.45", "0.45", "0.5", "0"},
    {0.5, "0.50", "0.50", "0.5", "1"},
    {0.4999, "0.50", "0.50", "0.5", "1"},
    {0.4989, "0.50", "0.50", "0.5", "0"},
    {99.999, "100", "100.00", "100.0", "100"},
    {1234567.891, "1234567.89", "1234567.89", "1234567.9", "1234568"},
    {-0.994, "-0.99", "-0.99", "-1.0", "-1"},
    // a real4 price read back as a double
    {static_cast<double>(12.35f), "12.35", "12.35", "12.4", "12"},
};

class Formatters : public ::testing::TestWithParam<Row> {};

TEST_P(Formatters, MatchTheIntegerAlgorithm)
{
    const Row &r = GetParam();
    EXPECT_EQ(formatAmount(r.x).toStdString(), r.amount);
    EXPECT_EQ(formatAmountFixed(r.x).toStdString(), r.fixed2);
    // A precision of -1 must give the same two-decimal text as the default and as an explicit 2.
    EXPECT_EQ(formatAmountFixed(r.x, -1).toStdString(), r.fixed2);
    EXPECT_EQ(formatAmountFixed(r.x, 2).toStdString(), r.fixed2);
    EXPECT_EQ(formatAmountFixed(r.x, 1).toStdString(), r.fixed1);
    EXPECT_EQ(formatAmountFixed(r.x, 0).toStdString(), r.fixed0);
}

// Test names: the value with "minus" for its sign and "p" for its point, then the row.
std::string rowName(const ::testing::TestParamInfo<Row> &info)
{
    // std::to_string writes six decimals, so 0.00009 becomes "0.000090". Trailing zeros and then a
    // bare point are stripped, giving "0.00009", and 0 reduces to "0"; row 11 is therefore named
    // "0p00009_11".
    std::string value = std::to_string(info.param.x);
    while (value.back() == '0')
        value.pop_back();
    if (value.back() == '.')
        value.pop_back();
    std::string name;
    for (char c : value)
        name += c == '-' ? std::string("minus") : c == '.' ? std::string("p") : std::string(1, c);
    // The row index keeps names unique even if two inputs print alike at six decimals.
    return name + "_" + std::to_string(info.index);
}

// ValuesIn creates one test per row of the table, each named by rowName.
INSTANTIATE_TEST_SUITE_P(Table, Formatters, ::testing::ValuesIn(rows), rowName);

TEST(FormatAmountFixed, OtherPrecisionsGiveZero)
{
    // For these inputs, precisions outside -1 to 2 give the text "0" whatever the value.
    for (int d : {-2, 3, 10})
        EXPECT_EQ(formatAmountFixed(12.5, d), QStringLiteral("0"));
    EXPECT_EQ(formatAmountFixed(0.00001, 3), QStringLiteral("0"));
}

TEST(FormatAmount, NotANumberOrInfinityIsEmpty)
{
    // NaN and both infinities give an empty text, not "0", from both formatters at every accepted
    // precision.
    for (double v : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        EXPECT_EQ(formatAmount(v), QString());
        for (int d : {-1, 0, 1, 2})
            EXPECT_EQ(formatAmountFixed(v, d), QString());
    }
}

TEST(FormatAmount, LargeValuesAreWrittenWithoutSeparators)
{
    // 1e12 + 0.5 is exact in a double, so this checks the plain two-decimal form without group
    // separators rather than any loss of precision.
    EXPECT_EQ(formatAmount(1e12 + 0.5), QStringLiteral("1000000000000.50"));
    EXPECT_EQ(formatAmountFixed(1e15), QStringLiteral("1000000000000000.00"));
}

} // namespace
