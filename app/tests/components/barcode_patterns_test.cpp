// Bar patterns against zint, an independent encoder: our pattern, expanded to
// modules, must equal zint's dump of the same data.
#include "components/barcode/barcode.h"
#include "test_names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks whether a zint command is on the shell's path. Each comparison with zint is skipped when
// it is not.
bool zintAvailable()
{
    // The static runs the shell check only on the first call.
    static const bool available = std::system("command -v zint >/dev/null 2>&1") == 0;
    return available;
}

// Drops trailing '0' modules, the white after the last bar, so a trailing gap in either pattern
// does not affect the comparison.
std::string stripTrailingSpaces(std::string row)
{
    while (!row.empty() && row.back() == '0')
        row.pop_back();
    return row;
}

// zint's dump: one line of hexadecimal module bits per row.
std::vector<std::string> zintRows(const std::string &args)
{
    // stderr is discarded so zint's messages never mix into the parsed rows. A zint that fails or
    // prints nothing yields no rows.
    const std::string command = "zint " + args + " --dump 2>/dev/null";
    std::vector<std::string> rows;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return rows;
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    pclose(pipe);
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::string bits;
        // Each hexadecimal digit becomes four bits, highest first: 'A' gives 1010 and '5' gives
        // 0101. Any other character, lowercase hex included, is skipped.
        for (char c : line) {
            int v;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (c >= 'A' && c <= 'F')
                v = c - 'A' + 10;
            else
                continue;
            for (int b = 3; b >= 0; --b)
                bits += (v >> b) & 1 ? '1' : '0';
        }
        // Lines without any hex digit add no row.
        if (!bits.empty())
            rows.push_back(stripTrailingSpaces(bits));
    }
    return rows;
}

// Our pattern as module rows: all bars, and (for two-height symbologies)
// the full-height bars alone.
struct Modules
{
    // '1' for every module under a bar of any type, '0' for white.
    std::string all;
    // '1' only under black bars. Bars of any other non-white type count as '0' here.
    std::string tall;
};

Modules expand(TAsBarcode &barcode)
{
    // `MakeData` gives one character per bar or gap, and `OneBarProps` turns each into a width in
    // modules and a line type.
    const std::string data = barcode.MakeData();
    Modules m;
    for (char c : data) {
        int w;
        TBarLineType lt;
        barcode.OneBarProps(c, w, lt);
        // A black character of width 3 adds 111 to both strings. A non-white, non-black one of
        // width 3 adds 111 to `all` and 000 to `tall`.
        m.all += std::string(w, lt == white ? '0' : '1');
        m.tall += std::string(w, lt == black ? '1' : '0');
    }
    m.all = stripTrailingSpaces(m.all);
    m.tall = stripTrailingSpaces(m.tall);
    return m;
}

struct ZintCase
{
    TBarcodeType typ;
    const char *text;
    bool checksum;
    double ratio;
    // zint's command-line arguments: -b picks its symbology and -d gives the data. --esc reads
    // backslash escapes, --vers=1 asks for a check character, and --gs1nocheck accepts GS1 data
    // unchecked.
    const char *zintArgs;
};

// Lets gtest print a failing case as its symbology, quoted text and zint arguments.
void PrintTo(const ZintCase &c, std::ostream *os)
{
    *os << TAsBarcode::GetTypText(c.typ) << " " << ::testing::PrintToString(std::string(c.text)) << " vs zint "
        << c.zintArgs;
}

// Test names: the symbology, the readable part of the text and the row.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case> &info)
{
    return testnames::join({TAsBarcode::GetTypText(info.param.typ), info.param.text}, info.index);
}

class ZintPattern : public ::testing::TestWithParam<ZintCase>
{
};

TEST_P(ZintPattern, ModulesMatchZint)
{
    // Without zint the case is skipped rather than failed.
    if (!zintAvailable())
        GTEST_SKIP() << "zint is not installed";
    const ZintCase &c = GetParam();
    TAsBarcode barcode;
    barcode.SetTyp(c.typ);
    barcode.SetText(c.text);
    barcode.SetChecksum(c.checksum);
    barcode.SetRatio(c.ratio);
    const Modules ours = expand(barcode);
    const std::vector<std::string> theirs = zintRows(c.zintArgs);
    ASSERT_FALSE(theirs.empty()) << "zint gave nothing";
    // A single row means one bar height, so it is compared with all of our bars.
    if (theirs.size() == 1) {
        EXPECT_EQ(ours.all, theirs[0]);
    } else {
        // Two rows: the upper half holds only the tall bars, the lower all bars.
        ASSERT_EQ(theirs.size(), 2u);
        EXPECT_EQ(ours.tall, theirs[0]);
        EXPECT_EQ(ours.all, theirs[1]);
    }
}

// zint draws 2 of 5 with wide elements of three modules, Code 39, Codabar
// and MSI with two: the ratio is set to match.
INSTANTIATE_TEST_SUITE_P(TwoOfFive, ZintPattern, ::testing::Values(
    ZintCase{bcCode_2_5_interleaved, "1234", false, 3.0, "-b 3 -d 1234"},
    ZintCase{bcCode_2_5_interleaved, "1234567890", false, 3.0, "-b 3 -d 1234567890"},
    ZintCase{bcCode_2_5_interleaved, "12345", false, 3.0, "-b 3 -d 12345"},
    ZintCase{bcCode_2_5_industrial, "1234567890", false, 3.0, "-b 7 -d 1234567890"},
    ZintCase{bcCode_2_5_matrix, "1234567890", false, 3.0, "-b 2 -d 1234567890"}),
    caseName<ZintCase>);

// --vers=1 makes zint add the check character, matching the cases with `checksum` set. Control
// characters reach zint through its escapes.
INSTANTIATE_TEST_SUITE_P(Code39, ZintPattern, ::testing::Values(
    ZintCase{bcCode39, "CODE 39-$/+%.", false, 2.0, "-b 8 -d 'CODE 39-$/+%.'"},
    ZintCase{bcCode39, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", false, 2.0,
             "-b 8 -d 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    ZintCase{bcCode39, "CODE 39", true, 2.0, "-b 8 --vers=1 -d 'CODE 39'"},
    ZintCase{bcCode39Extended, "Hello, World! {a|b}~@[x]^_`$%+/:;<=>?", false, 2.0,
             "-b 9 -d 'Hello, World! {a|b}~@[x]^_`$%+/:;<=>?'"},
    ZintCase{bcCode39Extended, "\x01\x1b\x7f", false, 2.0, "-b 9 --esc -d '\\x01\\x1B\\x7F'"},
    ZintCase{bcCode39Extended, "code39", true, 2.0, "-b 9 --vers=1 -d code39"}),
    caseName<ZintCase>);

// The GS1 cases give our encoder plain digits, while zint reads the application identifier in
// brackets. --gs1nocheck lets zint take data its GS1 checks would refuse.
INSTANTIATE_TEST_SUITE_P(Code128, ZintPattern, ::testing::Values(
    ZintCase{bcCode128B, "Hello world", false, 2.0, "-b 20 -d 'Hello world'"},
    ZintCase{bcCode128B, "PJJ123C", false, 2.0, "-b 20 -d PJJ123C"},
    // The last characters of the shared range, "_" and its neighbours, keep their own bars.
    ZintCase{bcCode128B, "A_B ^]", false, 2.0, "-b 20 -d 'A_B ^]'"},
    ZintCase{bcCode128A, "A_B\x1f", false, 2.0, "-b 20 --esc -d 'A_B\\x1f'"},
    ZintCase{bcCode128A, "\x01" "ABC", false, 2.0, "-b 20 --esc -d '\\x01ABC'"},
    ZintCase{bcCode128A, "A\tB", false, 2.0, "-b 20 --esc -d 'A\\tB'"},
    ZintCase{bcCode128C, "123456", false, 2.0, "-b 20 -d 123456"},
    ZintCase{bcCode128C, "00998877", false, 2.0, "-b 20 -d 00998877"},
    ZintCase{bcCodeEAN128C, "0112345678901231", false, 2.0, "-b 16 -d '[01]12345678901231'"},
    ZintCase{bcCodeEAN128B, "10abc", false, 2.0, "-b 16 --gs1nocheck -d '[10]abc'"},
    // A ratio that does not make twice the module must not change the widths.
    ZintCase{bcCode128B, "Ratio", false, 2.7, "-b 20 -d Ratio"}),
    caseName<ZintCase>);

// The extended case's ratio of 1.3 must still give zint's widths.
INSTANTIATE_TEST_SUITE_P(Code93, ZintPattern, ::testing::Values(
    ZintCase{bcCode93, "CODE 93", false, 2.0, "-b 25 -d 'CODE 93'"},
    ZintCase{bcCode93, "TEST93-$/+%. 0123456789", false, 2.0, "-b 25 -d 'TEST93-$/+%. 0123456789'"},
    ZintCase{bcCode93Extended, "Hello, World! {a|b}~@[x]^_`:;<=>?", false, 2.0,
             "-b 25 -d 'Hello, World! {a|b}~@[x]^_`:;<=>?'"},
    ZintCase{bcCode93Extended, "\x01\x1b\x7f", false, 1.3, "-b 25 --esc -d '\\x01\\x1B\\x7F'"}),
    caseName<ZintCase>);

// Our Codabar adds the start and stop characters itself, so zint is given the text wrapped in A
// and B.
INSTANTIATE_TEST_SUITE_P(Others, ZintPattern, ::testing::Values(
    ZintCase{bcCodeMSI, "1234567", false, 2.0, "-b 47 --vers=1 -d 1234567"},
    ZintCase{bcCodeMSI, "80523", false, 2.0, "-b 47 --vers=1 -d 80523"},
    // zint appends the PostNet check digit; ours takes it in the text.
    ZintCase{bcCodePostNet, "123456784", false, 1.0, "-b 40 -d 12345678"},
    ZintCase{bcCodeCodabar, "1234-$:/.+", false, 2.0, "-b 18 -d 'A1234-$:/.+B'"},
    ZintCase{bcCodeCodabar, "9876543210", false, 2.0, "-b 18 -d A9876543210B"}),
    caseName<ZintCase>);

// With `checksum` set, our encoder computes the check digit; without it, the last digit of the
// text is taken as given. Both must match zint, which computes its own. The EAN-13 cases start
// with each digit 0 to 9, and in EAN-13 that leading digit selects the left half's parity. The
// two-digit supplements 12 to 15 leave remainders 0 to 3 when divided by 4, and that remainder
// picks their parity.
INSTANTIATE_TEST_SUITE_P(EanUpc, ZintPattern, ::testing::Values(
    ZintCase{bcCodeEAN8, "9638507", true, 2.0, "-b 13 -d 9638507"},
    ZintCase{bcCodeEAN8, "96385074", false, 2.0, "-b 13 -d 9638507"},
    ZintCase{bcCodeEAN13, "400638133393", true, 2.0, "-b 13 -d 400638133393"},
    ZintCase{bcCodeEAN13, "012345678901", true, 2.0, "-b 13 -d 012345678901"},
    ZintCase{bcCodeEAN13, "112345678901", true, 2.0, "-b 13 -d 112345678901"},
    ZintCase{bcCodeEAN13, "212345678901", true, 2.0, "-b 13 -d 212345678901"},
    ZintCase{bcCodeEAN13, "312345678901", true, 2.0, "-b 13 -d 312345678901"},
    ZintCase{bcCodeEAN13, "412345678901", true, 2.0, "-b 13 -d 412345678901"},
    ZintCase{bcCodeEAN13, "512345678901", true, 2.0, "-b 13 -d 512345678901"},
    ZintCase{bcCodeEAN13, "612345678901", true, 2.0, "-b 13 -d 612345678901"},
    ZintCase{bcCodeEAN13, "712345678901", true, 2.0, "-b 13 -d 712345678901"},
    ZintCase{bcCodeEAN13, "812345678901", true, 2.0, "-b 13 -d 812345678901"},
    ZintCase{bcCodeEAN13, "912345678901", true, 2.0, "-b 13 -d 912345678901"},
    // EAN widths are whole modules whatever the ratio.
    ZintCase{bcCodeEAN13, "5901234123457", false, 3.0, "-b 13 -d 590123412345"},
    ZintCase{bcCodeUPC_A, "03600029145", true, 2.0, "-b 34 -d 03600029145"},
    ZintCase{bcCodeUPC_A, "036000291452", false, 2.0, "-b 34 -d 03600029145"},
    ZintCase{bcCodeUPC_E0, "123456", true, 2.0, "-b 37 -d 123456"},
    ZintCase{bcCodeUPC_E0, "123450", true, 2.0, "-b 37 -d 123450"},
    ZintCase{bcCodeUPC_E0, "123451", true, 2.0, "-b 37 -d 123451"},
    ZintCase{bcCodeUPC_E0, "123452", true, 2.0, "-b 37 -d 123452"},
    ZintCase{bcCodeUPC_E0, "123453", true, 2.0, "-b 37 -d 123453"},
    ZintCase{bcCodeUPC_E0, "123454", true, 2.0, "-b 37 -d 123454"},
    ZintCase{bcCodeUPC_E0, "123459", true, 2.0, "-b 37 -d 123459"},
    ZintCase{bcCodeUPC_E0, "6543217", false, 2.0, "-b 37 -d 654321"},
    ZintCase{bcCodeUPC_E0, "000100", true, 2.0, "-b 37 -d 000100"},
    ZintCase{bcCodeUPC_E1, "123456", true, 2.0, "-b 37 -d 1123456"},
    ZintCase{bcCodeUPC_E1, "654321", true, 2.0, "-b 37 -d 1654321"},
    ZintCase{bcCodeUPC_Supp5, "52495", false, 2.0, "-b 13 -d 52495"},
    ZintCase{bcCodeUPC_Supp5, "00000", false, 2.0, "-b 13 -d 00000"},
    ZintCase{bcCodeUPC_Supp5, "86104", false, 2.0, "-b 13 -d 86104"},
    ZintCase{bcCodeUPC_Supp2, "12", false, 2.0, "-b 13 -d 12"},
    ZintCase{bcCodeUPC_Supp2, "13", false, 2.0, "-b 13 -d 13"},
    ZintCase{bcCodeUPC_Supp2, "14", false, 2.0, "-b 13 -d 14"},
    ZintCase{bcCodeUPC_Supp2, "15", false, 2.0, "-b 13 -d 15"}),
    caseName<ZintCase>);

// Characters a symbology cannot hold: Code 39 and Codabar skip them, Code 39
// Extended drops those from 128 up, Code 128 A and B put a space in their
// place.  The bars are those of the cleaned text, checked against zint where
// it can encode that text; Text itself is left as it was.
struct CleanedCase
{
    TBarcodeType typ;
    std::string text;
    std::string cleaned;
    bool checksum;
    const char *zintArgs;  // of the cleaned text; null when zint has no such form
};

void PrintTo(const CleanedCase &c, std::ostream *os)
{
    *os << TAsBarcode::GetTypText(c.typ) << " " << ::testing::PrintToString(c.text);
}

class BadCharacters : public ::testing::TestWithParam<CleanedCase>
{
};

TEST_P(BadCharacters, GiveTheBarsOfTheCleanedText)
{
    const CleanedCase &c = GetParam();
    TAsBarcode bad;
    bad.SetTyp(c.typ);
    bad.SetChecksum(c.checksum);
    bad.SetText(c.text);
    TAsBarcode clean;
    clean.SetTyp(c.typ);
    clean.SetChecksum(c.checksum);
    clean.SetText(c.cleaned);
    // The bad text must give exactly the bars of the cleaned text, while `Text` still returns what
    // was set.
    EXPECT_EQ(bad.MakeData(), clean.MakeData());
    EXPECT_EQ(bad.Text(), c.text);

    // Cases with no zint form end after the in-house comparison.
    if (!c.zintArgs)
        return;
    if (!zintAvailable())
        GTEST_SKIP() << "zint is not installed";
    const std::vector<std::string> theirs = zintRows(c.zintArgs);
    // Every cleaned text here gives a single-height symbol, so zint must dump exactly one row.
    ASSERT_EQ(theirs.size(), 1u) << "zint gave no single row";
    EXPECT_EQ(expand(clean).all, theirs[0]);
}

// Code 39 skips lowercase letters, '*', tabs, '_' and high bytes, so "abc" cleans to nothing.
// Codabar drops letters and '*'.
INSTANTIATE_TEST_SUITE_P(Skipped, BadCharacters, ::testing::Values(
    CleanedCase{bcCode39, "AbC", "AC", false, "-b 8 -d AC"},
    CleanedCase{bcCode39, "A*B", "AB", true, "-b 8 --vers=1 -d AB"},
    CleanedCase{bcCode39, "\xE9" "1\t2_", "12", false, "-b 8 -d 12"},
    CleanedCase{bcCode39, "abc", "", true, nullptr},
    CleanedCase{bcCodeCodabar, "12X", "12", false, "-b 18 -d A12B"},
    CleanedCase{bcCodeCodabar, "1a-*2", "1-2", false, "-b 18 -d A1-2B"},
    CleanedCase{bcCodeCodabar, "\xFF", "", false, nullptr}),
    caseName<CleanedCase>);

// 0x80 and 0xFF, the two ends of the high range, are both dropped while the characters between
// them stay.
INSTANTIATE_TEST_SUITE_P(Dropped, BadCharacters, ::testing::Values(
    CleanedCase{bcCode39Extended, "ab\xC8", "ab", false, "-b 9 -d ab"},
    CleanedCase{bcCode39Extended, "\x80x\xFFy", "xy", true, "-b 9 --vers=1 -d xy"}),
    caseName<CleanedCase>);

// Each unsupported character becomes exactly one space, so the cleaned text keeps the input's
// length: "ab" becomes two spaces in EAN-128 A.
INSTANTIATE_TEST_SUITE_P(Spaced, BadCharacters, ::testing::Values(
    CleanedCase{bcCode128A, "\x01" "Ab", "\x01" "A ", false, "-b 20 --esc -d '\\x01A '"},
    CleanedCase{bcCode128A, "\x01" "\xE9", "\x01" " ", false, "-b 20 --esc -d '\\x01 '"},
    CleanedCase{bcCode128B, "A\tB", "A B", false, "-b 20 -d 'A B'"},
    CleanedCase{bcCode128B, "\xE9", " ", false, "-b 20 -d ' '"},
    CleanedCase{bcCodeEAN128A, "ab", "  ", false, nullptr},
    CleanedCase{bcCodeEAN128B, "a\x01\x80", "a  ", false, nullptr}),
    caseName<CleanedCase>);

} // namespace
