/*
 * Tests for the query scanner and the symbol table it interns names into. A Chain links Elements
 * that hold either a text or a parameter, given as a non-zero kind with an address. TestScanner is
 * started on the first element and scan() is called until tknEof. Its error override throws a
 * ScanError with the message and errorPosition(pos), so the tests can check both. The tests share
 * the process-wide symbol table, so stringField is interned during static initialisation, before
 * any scanner runs.
 */
#include "scanner.h"
#include "symtab.h"

#include <gtest/gtest.h>

#include "test_names.h"

#include <deque>
#include <string>
#include <vector>

namespace {

struct Element {
    Element* next;
    void const* pointer;
    unsigned char kind;
    dbTableDescriptor* table;
};

struct ScanError {
    std::string message;
    int position;
};

class TestScanner : public dbScanner<Element> {
public:
    [[noreturn]] void error(char const* message, int pos = -1) override
    {
        // Throwing stops the scan at the first error, so the test can catch it and read both the
        // message and the position.
        throw ScanError{message, errorPosition(pos)};
    }
};

// A chain of elements: texts, and parameters given as non-zero kinds.
class Chain {
public:
    Chain& text(char const* t) { return add(0, t); }
    Chain& param(unsigned char kind, void const* address) { return add(kind, address); }
    Element const* first() const { return elements.empty() ? nullptr : &elements.front(); }

private:
    // A deque keeps existing elements at fixed addresses when another is appended, so the next
    // pointers already set stay valid.
    Chain& add(unsigned char kind, void const* pointer)
    {
        elements.push_back(Element{nullptr, pointer, kind, nullptr});
        if (elements.size() > 1) {
            elements[elements.size() - 2].next = &elements.back();
        }
        return *this;
    }
    std::deque<Element> elements;
};

std::vector<int> tokens(Chain const& chain)
{
    TestScanner s;
    s.start(chain.first());
    std::vector<int> out;
    // Collects every token up to, but not including, tknEof.
    for (int t = s.scan(); t != tknEof; t = s.scan()) {
        out.push_back(t);
    }
    return out;
}

std::vector<int> tokens(char const* text)
{
    Chain c;
    c.text(text);
    return tokens(c);
}

struct TokenCase {
    char const* text;
    std::vector<int> expected;
};

class ScannerTokens : public ::testing::TestWithParam<TokenCase> {};

TEST_P(ScannerTokens, ScansAsExpected)
{
    EXPECT_EQ(tokens(GetParam().text), GetParam().expected) << GetParam().text;
}

// Test names: the text's letters and digits, each run of anything else as one
// '_', then the row.
template <class C>
std::string textCaseName(::testing::TestParamInfo<C> const& info)
{
    // The index is appended so that cases whose texts reduce to the same name stay distinct.
    return testnames::join({info.param.text}, info.index);
}

// Keywords match only in lower case ("ORDER" is an identifier). "||" scans as tknAdd, "--"
// comments out the rest of the line, "!=" and "<>" both give tknNe, and "1e" gives a real constant
// followed by an identifier.
INSTANTIATE_TEST_SUITE_P(Table, ScannerTokens, ::testing::Values(
    TokenCase{"", {}},
    TokenCase{"  \t\r\n ", {}},
    TokenCase{"()[].,:^+-*/=", {tknLpar, tknRpar, tknLbr, tknRbr, tknDot, tknComma, tknColon, tknPower,
                                tknAdd, tknSub, tknMul, tknDiv, tknEq}},
    TokenCase{"a<>b!=c>=d>e<=f<g", {tknIdent, tknNe, tknIdent, tknNe, tknIdent, tknGe, tknIdent, tknGt,
                                    tknIdent, tknLe, tknIdent, tknLt, tknIdent}},
    TokenCase{"a||b", {tknIdent, tknAdd, tknIdent}},
    TokenCase{"-5", {tknSub, tknIconst}},
    TokenCase{"x = 1 -- note\nand y = 2", {tknIdent, tknEq, tknIconst, tknAnd, tknIdent, tknEq, tknIconst}},
    TokenCase{"x--", {tknIdent}},
    TokenCase{"ORDER by id", {tknIdent, tknBy, tknIdent}},
    TokenCase{"order by transDate.stamp desc", {tknOrder, tknBy, tknIdent, tknDot, tknIdent, tknDesc}},
    TokenCase{"$a _b c9", {tknIdent, tknIdent, tknIdent}},
    TokenCase{"1e", {tknFconst, tknIdent}}
), textCaseName<TokenCase>);

// A schema field named "string" is interned at static initialisation, before any
// scanner registers the keywords, as the application's cheque layout does.
char const* const stringField = dbSymbolTable::intern("string", tknIdent);

TEST(Scanner, EveryKeywordScansAsItsToken)
{
    char const* words[] = {
        "all", "abs", "and", "asc", "between", "by", "current", "desc", "escape", "exists",
        "first", "false", "follow", "from", "in", "is", "integer", "insert", "into", "last",
        "length", "like", "lower", "not", "null", "or", "order", "real", "select", "start",
        "string", "table", "true", "upper", "where",
    };
    for (int i = 0; i < 35; i++) {
        // The expected token is tknAll + i, so the keyword tokens must be consecutive in the
        // array's order. The only exception is "string", which stays tknIdent because stringField
        // interned it first.
        int expected = words[i] == std::string("string") ? tknIdent : tknAll + i;
        EXPECT_EQ(tokens(words[i]), std::vector<int>{expected}) << words[i];
    }
    EXPECT_EQ(tokens("AND Where"), (std::vector<int>{tknIdent, tknIdent}));
}

TEST(Scanner, NameInternedBeforeKeywordsStaysIdentifier)
{
    TestScanner s;
    Chain c;
    c.text("string(price)");
    s.start(c.first());
    ASSERT_EQ(s.scan(), tknIdent);
    EXPECT_EQ(s.identifier, stringField);
    char const* keyword = "select";
    // An entry that already exists keeps its token: adding "select" again as an identifier still
    // returns tknSelect.
    EXPECT_EQ(dbSymbolTable::instance().add(keyword, tknIdent, true), tknSelect);
}

TEST(Scanner, IdentifiersAreInterned)
{
    TestScanner s;
    Chain c;
    c.text("supplierName supplierName");
    s.start(c.first());
    ASSERT_EQ(s.scan(), tknIdent);
    // Interning gives one pointer per name, so the same name scanned twice yields the identical
    // pointer, equal to the one intern returns.
    char const* first = s.identifier;
    ASSERT_EQ(s.scan(), tknIdent);
    EXPECT_EQ(s.identifier, first);
    EXPECT_STREQ(first, "supplierName");
    EXPECT_EQ(dbSymbolTable::intern("supplierName", tknIdent), first);
}

TEST(Scanner, StringConstants)
{
    TestScanner s;
    Chain c;
    // Contains a doubled quote, an empty constant, and a constant holding bytes outside ASCII and
    // a line feed.
    c.text("name='O''Brien' '' '\xA4\xA4\n\xA4\xE5'");
    s.start(c.first());
    EXPECT_EQ(s.scan(), tknIdent);
    EXPECT_EQ(s.scan(), tknEq);
    ASSERT_EQ(s.scan(), tknSconst);
    EXPECT_STREQ(s.stringValue.chars, "O'Brien");
    // The length counts the terminating null: 7 characters of O'Brien plus 1 gives 8, and the
    // empty constant gives 1.
    EXPECT_EQ(s.stringValue.length, 8);
    ASSERT_EQ(s.scan(), tknSconst);
    EXPECT_EQ(s.stringValue.length, 1);
    ASSERT_EQ(s.scan(), tknSconst);
    EXPECT_STREQ(s.stringValue.chars, "\xA4\xA4\n\xA4\xE5");
    EXPECT_EQ(s.lineStart, 0); // a line feed inside a constant does not count
    EXPECT_EQ(s.scan(), tknEof);
}

TEST(Scanner, StringConstantLengthLimit)
{
    std::string ok = "'" + std::string(4096, 'x') + "'";
    TestScanner s;
    Chain c;
    c.text(ok.c_str());
    s.start(c.first());
    ASSERT_EQ(s.scan(), tknSconst);
    // 4096 characters plus the terminator is the longest accepted constant, with length 4097.
    EXPECT_EQ(s.stringValue.length, 4097);

    std::string tooLong = "'" + std::string(4097, 'x') + "'";
    Chain d;
    d.text(tooLong.c_str());
    s.start(d.first());
    try {
        s.scan();
        FAIL() << "accepted";
    } catch (ScanError const& e) {
        EXPECT_EQ(e.message, "String constant too long");
        // Position 4097 is the offset of the 4097th x, just after the opening quote at offset 0.
        EXPECT_EQ(e.position, 4097);
    }
}

TEST(Scanner, Numbers)
{
    struct Case {
        char const* text;
        int token;
        int64_t integer;
        double real;
    } cases[] = {
        {"0", tknIconst, 0, 0},
        {"123456789", tknIconst, 123456789, 0},
        {"1234567890", tknIconst, 1234567890, 0},
        {"12345678901", tknIconst, 12345678901LL, 0},
        {"9223372036854775807", tknIconst, INT64_MAX, 0},
        {"1.5", tknFconst, 0, 1.5},
        {"2e3", tknFconst, 0, 2000},
        {"7.", tknFconst, 0, 7},
        {"3.25E-2", tknFconst, 0, 0.0325},
    };
    for (auto const& c : cases) {
        TestScanner s;
        Chain chain;
        chain.text(c.text);
        s.start(chain.first());
        ASSERT_EQ(s.scan(), c.token) << c.text;
        if (c.token == tknIconst) {
            EXPECT_EQ(s.intValue, c.integer) << c.text;
        } else {
            EXPECT_DOUBLE_EQ(s.realValue, c.real) << c.text;
        }
        EXPECT_EQ(s.scan(), tknEof) << c.text;
    }
}

struct ErrorCase {
    char const* text;
    char const* message;
    int position;
};

class ScannerErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ScannerErrors, ReportsMessageAndPosition)
{
    auto const& c = GetParam();
    TestScanner s;
    Chain chain;
    chain.text(c.text);
    s.start(chain.first());
    try {
        // Scans until an error is thrown; reaching tknEof means the case wrongly passed.
        while (s.scan() != tknEof) {
        }
        FAIL() << "no error for " << c.text;
    } catch (ScanError const& e) {
        EXPECT_EQ(e.message, c.message) << c.text;
        EXPECT_EQ(e.position, c.position) << c.text;
    }
}

// Positions are counted from the start of the current line. In "a\n\nb ?" the line starts at
// offset 3 and '?' is at offset 5, giving 2. An unterminated constant reports the end of the text
// (11), and the bad numbers report their last character.
INSTANTIATE_TEST_SUITE_P(Table, ScannerErrors, ::testing::Values(
    ErrorCase{"a!b", "Invalid token '!'", 1},
    ErrorCase{"a|b", "Invalid token '|'", 1},
    ErrorCase{"name = 'abc", "Unterminated character constant", 11},
    ErrorCase{"x = 1e999", "Bad floating point constant", 8},
    ErrorCase{"x = 99999999999999999999", "Bad integer constant", 23},
    ErrorCase{"x = #", "Invalid symbol", 4},
    ErrorCase{"x = \xA4\xA4", "Invalid symbol", 4},
    ErrorCase{"x = 1 -- note\nand y = #", "Invalid symbol", 8},
    ErrorCase{"a\n\nb ?", "Invalid symbol", 2}
), textCaseName<ErrorCase>);

TEST(Scanner, NameLengthLimit)
{
    std::string ok(4096, 'n');
    EXPECT_EQ(tokens(ok.c_str()), std::vector<int>{tknIdent});
    std::string tooLong(4097, 'n');
    TestScanner s;
    Chain c;
    c.text(tooLong.c_str());
    s.start(c.first());
    try {
        s.scan();
        FAIL();
    } catch (ScanError const& e) {
        EXPECT_EQ(e.message, "Name too long");
        // 4096 is the offset of the first character past the limit.
        EXPECT_EQ(e.position, 4096);
    }
}

TEST(Scanner, ElementBoundariesEndTokens)
{
    int ref = 0;
    Chain c;
    // A parameter element ends the text before it, and the scanner resumes in the next text
    // element.
    c.text("supplier=").param(10, &ref).text("and site=").param(10, &ref);
    EXPECT_EQ(tokens(c), (std::vector<int>{tknIdent, tknEq, tknParam, tknAnd, tknIdent, tknEq, tknParam}));

    Chain split;
    // A name split across elements scans as separate identifiers, so element boundaries always end
    // a token.
    split.text("trans").text("Date").text(".").text("stamp").text("between");
    EXPECT_EQ(tokens(split), (std::vector<int>{tknIdent, tknIdent, tknDot, tknIdent, tknBetween}));
}

TEST(Scanner, ParameterCarriesKindAndAddress)
{
    int32_t value = 5;
    Chain c;
    c.param(4, &value);
    TestScanner s;
    s.start(c.first());
    ASSERT_EQ(s.scan(), tknParam);
    EXPECT_EQ(s.paramKind, 4);
    EXPECT_EQ(s.paramAddress, &value);
    EXPECT_EQ(s.paramTable, nullptr);
    EXPECT_EQ(s.scan(), tknEof);
    // Once the chain is used up, scan keeps returning tknEof.
    EXPECT_EQ(s.scan(), tknEof);
}

TEST(Scanner, UngetReturnsTheTokenOnce)
{
    Chain c;
    c.text("a b");
    TestScanner s;
    s.start(c.first());
    EXPECT_EQ(s.scan(), tknIdent);
    // The pushed-back token is returned by the next scan, and after that scanning continues with
    // "b".
    s.unget(tknIdent);
    EXPECT_EQ(s.scan(), tknIdent);
    EXPECT_EQ(s.scan(), tknIdent);
    EXPECT_EQ(s.scan(), tknEof);
}

TEST(Scanner, ExplicitPositionRaisedToMinimumAndCountedFromLine)
{
    TestScanner s;
    Chain c;
    c.text("ab\ncd");
    s.start(c.first());
    s.scan();
    s.scan(); // "cd" on line two, lineStart -3
    // "cd" begins at offset 3. Position 4 counted from there gives 1, and -1 selects the scanner's
    // own position, which also gives 1.
    EXPECT_EQ(s.errorPosition(-1), 1);
    EXPECT_EQ(s.errorPosition(4), 1);
    EXPECT_EQ(s.errorPosition(1), 1); // before the line start: left as given
    s.minPosition = 4;
    // Position 3 is raised to minPosition 4, then counted from the line start at 3, giving 1.
    EXPECT_EQ(s.errorPosition(3), 1);
}

TEST(SymbolTable, HashAndInterning)
{
    EXPECT_EQ(dbSymbolTable::hash(""), 0u);
    // The hash is h * 31 + c over unsigned bytes, so "\xff" hashes to 255 and not to a negative
    // value.
    EXPECT_EQ(dbSymbolTable::hash("ab"), 97u * 31 + 98);
    EXPECT_EQ(dbSymbolTable::hash("\xff"), 255u);
    char buf[] = "uniqueNameForTest";
    char const* p = buf;
    // With the flag set, add stores a copy of the name and points p at that copy.
    EXPECT_EQ(dbSymbolTable::instance().add(p, 77, true), 77);
    EXPECT_NE(p, buf); // copied
    char const* q = "uniqueNameForTest";
    // A second add of an existing name ignores the new token 5, returns the stored 77, and sets q
    // to the interned pointer.
    EXPECT_EQ(dbSymbolTable::instance().add(q, 5, false), 77);
    EXPECT_EQ(q, p);
}

} // namespace
