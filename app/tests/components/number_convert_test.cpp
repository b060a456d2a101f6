/*
 * Tests the number-to-words converter, the Roman numeral writers and the trailing-zero trimmer
 * with Google Test. Parameterised suites feed TextCase rows into one test, which sets up a fresh
 * TNumberToText in a fixed order (language, ignore-one, number) and compares Text(). Other tests
 * cover the default properties, word tables that are swapped out or left incomplete, values beyond
 * a signed 64-bit range and the setters that only throw. Each Roman case runs through both the
 * free CardToRoman function and the TNumberToRoman component, so the two must agree.
 */
#include "components/numberconvert/number_convert.h"
#include "test_names.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One row of the words suites; ignoreOne drops the leading count of one before an order name, so
// 1234 gives "thousand two hundred thirty four" instead of "one thousand two hundred thirty four".
struct TextCase
{
    TNumberLanguage language;
    long double number;
    bool ignoreOne;
    const char *expected;
};

// Google Test finds this PrintTo by argument-dependent lookup and uses it to describe a failing
// row; the long double is cast to double only so that it streams.
void PrintTo(const TextCase &c, std::ostream *os)
{
    *os << "language " << c.language << ", " << static_cast<double>(c.number) << (c.ignoreOne ? ", IgnoreOne" : "");
}

class NumberToTextCase : public ::testing::TestWithParam<TextCase>
{
};

// Both the expected words and the row index go to testnames::join; the 1e9 US row and the 1e12
// British row share the text "one billion", so the words alone would not set them apart.
std::string textCaseName(const ::testing::TestParamInfo<TextCase> &info)
{
    return testnames::join({info.param.expected, info.param.ignoreOne ? "IgnoreOne" : ""}, info.index);
}

// Every row goes through the same setter order, with SetNumber last, and Text() is read only after
// all three.
TEST_P(NumberToTextCase, WritesTheNumberInWords)
{
    const TextCase &c = GetParam();
    TNumberToText converter;
    converter.SetLanguage(c.language);
    converter.SetIgnoreOne(c.ignoreOne);
    converter.SetNumber(c.number);
    EXPECT_EQ(converter.Text(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(English, NumberToTextCase, ::testing::Values(
    TextCase{nlEnglishUS, 1234, false, "one thousand two hundred thirty four"},
    TextCase{nlEnglishUS, 1234, true, "thousand two hundred thirty four"},
    TextCase{nlEnglishUS, -15.5L, false, "minus fifteen point five"},
    TextCase{nlEnglishUS, 0.05L, false, "zero point zero five"},
    TextCase{nlEnglishUS, 0.1L, false, "zero point one"},
    TextCase{nlEnglishUS, 0, false, "zero"},
    TextCase{nlEnglishUS, 1e9L, false, "one billion"},
    TextCase{nlEnglishBritish, 1e9L, false, "one milliard"},
    TextCase{nlEnglishUS, 1e12L, false, "one trillion"},
    TextCase{nlEnglishBritish, 1e12L, false, "one billion"},
    TextCase{nlEnglishBritish, 1e15L, false, "one billiard"},
    TextCase{nlEnglishUS, 1e15L, false, "one quadrillion"},
    TextCase{nlEnglishUS, 100, true, "hundred"},
    TextCase{nlEnglishUS, 1000000, false, "one million"},
    TextCase{nlEnglishUS, 2000105, false, "two million one hundred five"},
    TextCase{nlEnglishUS, 1e18L, false, "one thousand quadrillion"},
    TextCase{nlEnglishUS, 9223372036854775807.0L, false,
             "nine thousand two hundred twenty three quadrillion three hundred seventy two trillion "
             "thirty six billion eight hundred fifty four million seven hundred seventy five thousand "
             "eight hundred seven"},
    TextCase{nlEnglishUS, 3.25L, false, "three point two five"}),
    textCaseName);

// The nlSerbianFont rows expect single-byte escapes for some letters. Words without those letters,
// as in 255, come out the same as under nlSerbian. With ignoreOne, 1000 gives "hiljadu", a
// different form from the "jedna hiljada" it gives without it.
INSTANTIATE_TEST_SUITE_P(Serbian, NumberToTextCase, ::testing::Values(
    TextCase{nlSerbian, 2000, false, "dve hiljade"},
    TextCase{nlSerbian, 1000, true, "hiljadu"},
    TextCase{nlSerbian, 1000, false, "jedna hiljada"},
    TextCase{nlSerbian, 12000, false, "dvanaest hiljada"},
    TextCase{nlSerbian, 21000, false, "dvadeset jedna hiljada"},
    TextCase{nlSerbian, 255, false, "dvesto pedeset pet"},
    TextCase{nlSerbian, 5000000, false, "pet miliona"},
    TextCase{nlSerbian, 2000000000, false, "dve milijarde"},
    TextCase{nlSerbian, 1001, false, "jedna hiljada jedan"},
    TextCase{nlSerbian, 15, false, "petnaest"},
    TextCase{nlSerbian, -1.5L, false, "minus jedan zarez pet"},
    TextCase{nlSerbianFont, 464, false, "\xE8" "etirsto " "\x9A" "ezdeset " "\xE8" "etiri"},
    TextCase{nlSerbianFont, 616, false, "\x9A" "esto " "\x9A" "esnaest"},
    TextCase{nlSerbianFont, 14, false, "\xE8" "etrnaest"},
    TextCase{nlSerbianFont, 40, false, "\xE8" "etrdeset"},
    TextCase{nlSerbianFont, 6, false, "\x9A" "est"},
    TextCase{nlSerbianFont, 255, false, "dvesto pedeset pet"}),
    textCaseName);

// The noun after a count: one form after 1 (21, 101, ...), another after 2
// to 4 (22, 23, 104, ...), a third after the rest and after 11 to 14; the
// count before a feminine order takes the feminine words.
INSTANTIATE_TEST_SUITE_P(SerbianForms, NumberToTextCase, ::testing::Values(
    TextCase{nlSerbian, 4000, false, "cetiri hiljade"},
    TextCase{nlSerbian, 3000000, false, "tri miliona"},
    TextCase{nlSerbian, 14000, false, "cetrnaest hiljada"},
    TextCase{nlSerbian, 3000, false, "tri hiljade"},
    TextCase{nlSerbian, 23000, false, "dvadeset tri hiljade"},
    TextCase{nlSerbian, 22000, false, "dvadeset dve hiljade"},
    TextCase{nlSerbian, 104000, false, "sto cetiri hiljade"},
    TextCase{nlSerbian, 113000, false, "sto trinaest hiljada"},
    TextCase{nlSerbian, 101000, false, "sto jedna hiljada"},
    TextCase{nlSerbian, 200000, false, "dvesta hiljada"},
    TextCase{nlSerbian, 300000, false, "trista hiljada"},
    TextCase{nlSerbian, 4000000, false, "cetiri miliona"},
    TextCase{nlSerbian, 13000000, false, "trinaest miliona"},
    TextCase{nlSerbian, 1000000, false, "jedan milion"},
    TextCase{nlSerbian, 1000000, true, "milion"},
    TextCase{nlSerbian, 3e9L, false, "tri milijarde"},
    TextCase{nlSerbian, 24e9L, false, "dvadeset cetiri milijarde"},
    TextCase{nlSerbian, 1e9L, false, "jedna milijarda"},
    TextCase{nlSerbian, 1e9L, true, "milijardu"},
    TextCase{nlSerbian, 5e9L, false, "pet milijardi"},
    TextCase{nlSerbian, 4e12L, false, "cetiri biliona"},
    TextCase{nlSerbian, 14e12L, false, "cetrnaest biliona"},
    TextCase{nlSerbian, 1e12L, false, "jedan bilion"},
    TextCase{nlSerbian, 3e15L, false, "tri bilijarde"},
    TextCase{nlSerbian, 1e15L, false, "jedna bilijarda"},
    TextCase{nlSerbian, 12e15L, false, "dvanaest bilijardi"},
    TextCase{nlSerbian, 4e18L, false, "cetiri triliona"},
    TextCase{nlSerbian, 1e18L, false, "jedan trilion"},
    TextCase{nlSerbian, 3004014L, false, "tri miliona cetiri hiljade cetrnaest"}),
    textCaseName);

// The mended cases: the sign below one, the carry of a rounded fraction.
INSTANTIATE_TEST_SUITE_P(Mended, NumberToTextCase, ::testing::Values(
    TextCase{nlEnglishUS, -0.5L, false, "minus zero point five"},
    TextCase{nlSerbian, -0.25L, false, "minus nula zarez dva pet"},
    TextCase{nlEnglishUS, 2.9999999999999L, false, "three"},
    TextCase{nlEnglishUS, -2.9999999999999L, false, "minus three"},
    TextCase{nlEnglishUS, 0.9999999999999L, false, "one"},
    TextCase{nlEnglishUS, -0.9999999999999L, false, "minus one"}),
    textCaseName);

// A fresh converter can be read before any setter is called; Text() on the default 0 already
// yields "zero", so the language tables are in place from construction on.
TEST(NumberToText, DefaultsAreUsEnglish)
{
    TNumberToText converter;
    EXPECT_EQ(converter.Language(), nlEnglishUS);
    EXPECT_EQ(converter.Separator(), " ");
    EXPECT_EQ(converter.DecimalSeparator(), "point");
    EXPECT_EQ(converter.MinusName(), "minus");
    EXPECT_FALSE(converter.IgnoreOne());
    EXPECT_EQ(converter.Number(), 0);
    EXPECT_EQ(converter.Text(), "zero");
}

// SetLanguage also replaces the decimal word with "zarez", while the minus word stays as in
// English.
TEST(NumberToText, SerbianSetsItsWords)
{
    TNumberToText converter;
    converter.SetLanguage(nlSerbian);
    EXPECT_EQ(converter.DecimalSeparator(), "zarez");
    EXPECT_EQ(converter.MinusName(), "minus");
}

// One value, and the exact text the converter must write for it on its own.
struct WordCase
{
    long double number;
    const char *word;
};

// Each value of a words table written alone.
void expectWords(TNumberLanguage language, std::initializer_list<WordCase> cases)
{
    // One converter is reused for every value, so each SetNumber must fully replace what the
    // previous Text() produced.
    TNumberToText converter;
    converter.SetLanguage(language);
    for (const WordCase &c : cases) {
        converter.SetNumber(c.number);
        EXPECT_EQ(converter.Text(), c.word) << static_cast<double>(c.number);
    }
}

// Covers 0 to 20 and each ten, plus 99 to show a ten and a unit joined by the separator.
TEST(NumberToText, EnglishWordsOfEveryTableValue)
{
    expectWords(nlEnglishUS, {{0, "zero"},        {1, "one"},          {2, "two"},        {3, "three"},
                              {4, "four"},        {5, "five"},         {6, "six"},        {7, "seven"},
                              {8, "eight"},       {9, "nine"},         {10, "ten"},       {11, "eleven"},
                              {12, "twelve"},     {13, "thirteen"},    {14, "fourteen"},  {15, "fifteen"},
                              {16, "sixteen"},    {17, "seventeen"},   {18, "eighteen"},  {19, "nineteen"},
                              {20, "twenty"},     {30, "thirty"},      {40, "forty"},     {50, "fifty"},
                              {60, "sixty"},      {70, "seventy"},     {80, "eighty"},    {90, "ninety"},
                              {99, "ninety nine"}});
}

// Serbian has its own word for each hundred, so 100 to 900 are single entries, and 999 joins a
// hundred, a ten and a unit.
TEST(NumberToText, SerbianWordsOfEveryTableValue)
{
    expectWords(nlSerbian, {{0, "nula"},         {1, "jedan"},          {2, "dva"},           {3, "tri"},
                            {4, "cetiri"},       {5, "pet"},            {6, "sest"},          {7, "sedam"},
                            {8, "osam"},         {9, "devet"},          {10, "deset"},        {11, "jedanaest"},
                            {12, "dvanaest"},    {13, "trinaest"},      {14, "cetrnaest"},    {15, "petnaest"},
                            {16, "sesnaest"},    {17, "sedamnaest"},    {18, "osamnaest"},    {19, "devetnaest"},
                            {20, "dvadeset"},    {30, "trideset"},      {40, "cetrdeset"},    {50, "pedeset"},
                            {60, "sezdeset"},    {70, "sedamdeset"},    {80, "osamdeset"},    {90, "devedeset"},
                            {100, "sto"},        {200, "dvesto"},       {300, "tristo"},      {400, "cetirsto"},
                            {500, "petsto"},     {600, "sesto"},        {700, "sedamsto"},    {800, "osamsto"},
                            {900, "devetsto"},   {999, "devetsto devedeset devet"}});
}

TEST(NumberToText, SeparatorStandsBetweenWords)
{
    TNumberToText converter;
    converter.SetSeparator("-");
    converter.SetNumber(-21.5L);
    EXPECT_EQ(converter.Text(), "minus-twenty-one-point-five");
}

// Switching to nlCustom keeps the tables and words loaded last: the Serbian words still write
// 2000, and the custom decimal word survives. After the tables are replaced, 27 becomes "i i x v i
// i", which matches taking the largest name not above what is left: the count 2 of order 1 ("x")
// is written 1 and 1, and the remaining 7 is written 5, 1, 1.
TEST(NumberToText, CustomKeepsTablesAndWords)
{
    TNumberToText converter;
    converter.SetLanguage(nlSerbian);
    converter.SetDecimalSeparator("comma");
    converter.SetLanguage(nlCustom);
    EXPECT_EQ(converter.Language(), nlCustom);
    EXPECT_EQ(converter.DecimalSeparator(), "comma");
    converter.SetNumber(2000);
    EXPECT_EQ(converter.Text(), "dve hiljade");

    converter.NumberNames() = {{0, "o", ""}, {1, "i", ""}, {5, "v", ""}};
    converter.NumberOrders() = {{1, gMasculine, "x", "", "", ""}};
    converter.SetNumber(27);
    EXPECT_EQ(converter.Text(), "i i x v i i");
}

// Entry 1 of the order table becomes order 3 with every name empty, so writing 5000 reaches a
// power with no word and Text() throws with this exact message.
TEST(NumberToText, AnOrderWithoutNamesIsAnError)
{
    TNumberToText converter;
    converter.NumberOrders()[1] = {3, gFeminine, "", "", "", ""};
    converter.SetNumber(5000);
    try {
        (void)converter.Text();
        FAIL() << "expected an exception";
    } catch (const EComponentError &e) {
        EXPECT_STREQ(e.what(), "NumberToText() Name of the order 3 is not set.");
    }
}

// Giving the thousands order a gender that the count words were not written for makes Text() fail
// an internal assertion instead of returning text. The message, source name and line are all
// pinned, so moving that assertion within its source breaks this test.
TEST(NumberToText, AWordMissingInItsGenderIsAnAssertion)
{
    TNumberToText converter;
    converter.NumberOrders()[1].Gender = rNeuter;
    converter.SetNumber(5000);
    try {
        (void)converter.Text();
        FAIL() << "expected an exception";
    } catch (const EAssertionFailed &e) {
        EXPECT_EQ(e.message(), "Assertion failure");
        EXPECT_EQ(e.source(), "NumberConvert");
        EXPECT_EQ(e.line(), 285);
    }

    // An entry with an empty name that is reached while writing 3 raises the same kind of
    // assertion.
    TNumberToText empty;
    empty.NumberNames()[3].Name.clear();
    empty.SetNumber(3);
    EXPECT_THROW((void)empty.Text(), EAssertionFailed);
}

// With only 0 and 10 and no orders, 13 writes "ten" and drops the remaining 3 without error, and 7
// gives empty text because zero is not written for a value that is not zero.
TEST(NumberToText, ATableWithoutSmallWordsStops)
{
    TNumberToText converter;
    converter.SetLanguage(nlCustom);
    converter.NumberNames() = {{0, "zero", ""}, {10, "ten", ""}};
    converter.NumberOrders().clear();
    converter.SetNumber(13);
    EXPECT_EQ(converter.Text(), "ten");
    converter.SetNumber(7);
    EXPECT_EQ(converter.Text(), "");
}

// Magnitude 2^63 is refused in both signs, as are 1e19, -1e30, infinity and NaN. The error comes
// from Text(), not from SetNumber. -9223372036854775807 is still written, so the accepted range is
// symmetric.
TEST(NumberToText, MagnitudesBeyondSixtyFourBitsAreRefused)
{
    TNumberToText converter;
    for (long double n : {9223372036854775808.0L, -9223372036854775808.0L, 1e19L, -1e30L,
                          static_cast<long double>(INFINITY), static_cast<long double>(NAN)}) {
        converter.SetNumber(n);
        EXPECT_THROW((void)converter.Text(), EComponentError) << static_cast<double>(n);
    }
    converter.SetNumber(-9223372036854775807.0L);
    EXPECT_EQ(converter.Text().substr(0, 15), "minus nine thou");
}

// SetText always throws here; the return inside the catch skips the final FAIL, which runs only if
// no exception came.
TEST(NumberToText, WritingTheTextIsUnsupported)
{
    TNumberToText converter;
    try {
        converter.SetText("one");
    } catch (const EComponentError &e) {
        EXPECT_STREQ(e.what(), "TNumberToText.SetText() Unsupported feature.");
        return;
    }
    FAIL() << "expected an exception";
}

struct RomanCase
{
    uint32_t number;
    const char *expected;
};

class CardToRomanCase : public ::testing::TestWithParam<RomanCase>
{
};

// Instances are named by their number alone; the numbers in the table are all different, so the
// names never clash.
std::string romanCaseName(const ::testing::TestParamInfo<RomanCase> &info)
{
    return std::to_string(info.param.number);
}

// The free function and the component's RomanNumber() must give the same numeral for each value.
TEST_P(CardToRomanCase, WritesRomanNumerals)
{
    EXPECT_EQ(CardToRoman(GetParam().number), GetParam().expected);
    TNumberToRoman roman;
    roman.SetNumber(GetParam().number);
    EXPECT_EQ(roman.RomanNumber(), GetParam().expected);
}

// 0 gives an empty numeral and 4000 gives "MMMM", so thousands keep repeating M past 3999. The
// other rows check each subtractive pair (IV, IX, XL, XC, CD, CM).
INSTANTIATE_TEST_SUITE_P(Table, CardToRomanCase, ::testing::Values(
    RomanCase{1994, "MCMXCIV"}, RomanCase{0, ""}, RomanCase{4000, "MMMM"}, RomanCase{3999, "MMMCMXCIX"},
    RomanCase{1, "I"}, RomanCase{4, "IV"}, RomanCase{9, "IX"}, RomanCase{14, "XIV"}, RomanCase{40, "XL"},
    RomanCase{90, "XC"}, RomanCase{400, "CD"}, RomanCase{444, "CDXLIV"}, RomanCase{2026, "MMXXVI"}),
    romanCaseName);

// The default Number() is 0, and SetRomanNumber throws in the same way as SetText.
TEST(NumberToRoman, WritingTheNumeralIsUnsupported)
{
    TNumberToRoman roman;
    EXPECT_EQ(roman.Number(), 0u);
    try {
        roman.SetRomanNumber("XII");
    } catch (const EComponentError &e) {
        EXPECT_STREQ(e.what(), "TNumberToRoman.SetRomanNumber() Unsupported feature.");
        return;
    }
    FAIL() << "expected an exception";
}

// Trailing decimal zeros are removed: 1020 gives 102 and 500000000000 gives 5. Zero stays zero and
// the sign is kept, so -3400 gives -34.
TEST(TrimRightZeros, DropsTrailingDecimalZeros)
{
    EXPECT_EQ(TrimRightZeros(0), 0);
    EXPECT_EQ(TrimRightZeros(500000000000), 5);
    EXPECT_EQ(TrimRightZeros(1020), 102);
    EXPECT_EQ(TrimRightZeros(7), 7);
    EXPECT_EQ(TrimRightZeros(-3400), -34);
}

} // namespace
