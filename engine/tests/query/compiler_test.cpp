/*
 * Runs table-driven tests of dbCompiler. Each Case names a table, a query text in build's marker
 * format, and either the expected tree shape or an error. The fixture builds the query against its
 * own Params and compiles it. It then compares shape's rendering with the expected string, or
 * checks that exactly one query error was reported with the given message and position. The rows
 * are grouped into arrays, and each array is instantiated as its own suite.
 */
#include <gtest/gtest.h>

#include "test_names.h"

#include <string>

#include "compiler_support.h"

namespace {

using qtest::build;
using qtest::shape;

// One row of a suite. table returns the descriptor the query is compiled against; position is
// checked only for error rows, so success rows carry 0.
struct Case {
    dbTableDescriptor* (*table)();
    char const* text;
    char const* expected; // tree shape, or "!" and the error message
    int position;         // of the error
};

// Each macro yields the address of a dbTableOf instantiation, so a row holds a function and the
// descriptor is fetched only when the test calls c.table().
#define PROBE &dbTableOf<Probe>
#define PRODUCT &dbTableOf<Product>
#define ORDER &dbTableOf<PO>
#define SITE &dbTableOf<Site>
#define COLWIDTH &dbTableOf<ColWidth>

// Lets gtest print a failing row as its query text rather than as raw bytes.
std::ostream& operator<<(std::ostream& os, Case const& c)
{
    return os << c.text;
}

// gtest makes a fresh fixture for each row, so reported starts with a zero count. Members are
// built in declaration order: reported exists before compiler takes its address, and params
// outlives query, whose parameter elements point into it.
class CompilerTable : public ::testing::TestWithParam<Case> {
protected:
    qtest::Reported reported;
    qtest::Params params;
    dbCompiler compiler{&qtest::catchError, &reported};
    dbQuery query;
};

TEST_P(CompilerTable, TreeOrError)
{
    Case const& c = GetParam();
    // Markers bind to this fixture's params. For example, "id=%i" gives a text element "id="
    // followed by an int4 parameter on params.number.
    build(query, c.text, params);
    bool ok = compiler.compile(c.table(), query);
    // A leading '!' marks an error row, and c.expected + 1 below skips it. Messages are compared
    // character for character, trailing newlines and spaces included, so a row must hold the
    // compiler's exact text.
    if (c.expected[0] == '!') {
        EXPECT_FALSE(ok);
        EXPECT_EQ(query.tree, nullptr);
        // Exactly one report is required, so a compiler that reports twice fails even when its
        // last message matches.
        EXPECT_EQ(reported.count, 1);
        EXPECT_EQ(reported.errorClass, dbCompiler::queryError);
        EXPECT_EQ(reported.message, c.expected + 1);
        EXPECT_EQ(reported.position, c.position);
    } else {
        // ASSERT stops the row before shape could run on a missing tree, and shows the unexpected
        // message and position.
        ASSERT_TRUE(ok) << reported.message << " at " << reported.position;
        EXPECT_EQ(reported.count, 0);
        EXPECT_EQ(shape(query.tree), c.expected);
        // A successful compile also records on the query the table it was compiled for.
        EXPECT_EQ(query.table, c.table());
    }
}

// The application's own conditions.
const Case applicationQueries[] = {
    {ORDER, "supplier=%Sand site=%T and exists i:(items[i].product=%Pand items[i].color=%s)",
     "78(122(28:supplier,63$),78(122(28:site,63$),142@0(78(122(8:product(141(8:[](52(29:items,143@0)))),63$),"
     "124(7:color(141(8:[](52(29:items,143@0)))),61$)))))",
     0},
    {ORDER, "site=%T and exists i:(items[i].product=%Pand items[i].color=%s)",
     "78(122(28:site,63$),142@0(78(122(8:product(141(8:[](52(29:items,143@0)))),63$),"
     "124(7:color(141(8:[](52(29:items,143@0)))),61$))))",
     0},
    {SITE, "exists i:(siteContacts[i]=%C)", "142@0(122(8:[](52(29:siteContacts,143@0)),63$))", 0},
    // references compare by identifier whatever their tables
    {SITE, "exists i:(siteProducts[i]=%P)", "142@0(122(8:[](52(29:siteProducts,143@0)),63$))", 0},
    {PRODUCT, "supplier=%S", "122(28:supplier,63$)", 0},
    {PRODUCT, "package=%P", "122(28:package,63$)", 0},
    {ORDER, "site=%T", "122(28:site,63$)", 0},
    {ORDER, "company=%M", "122(28:company,63$)", 0},
    {ORDER, "id=%i", "91(23:id,57$)", 0},
    {COLWIDTH, "type=%i", "91(21:type,57$)", 0},
    {COLWIDTH, "type=5", "91(21:type,74#5)", 0},
    {PRODUCT, "name like %s", "131(27:name,61$)", 0},
    {SITE, "name like %sorder by(transDate.stamp desc)", "131(27:name,61$)", 0},
    {ORDER, "(transDate.stamp between %iand %i)order by(transDate.stamp desc)", "97(23:stamp,57$,57$)", 0},
    {ORDER, "(transDate.stamp between %iand %i)and supplier=%Sand site=%Torder by(transDate.stamp)",
     "78(97(23:stamp,57$,57$),78(122(28:supplier,63$),122(28:site,63$)))", 0},
};
// Test names: the query's letters and digits, each run of anything else as one
// '_', then the row.
std::string caseName(::testing::TestParamInfo<Case> const& info)
{
    // The row index keeps names unique: "label <> 'x'" and "label != 'x'" share the same letters,
    // and gtest rejects duplicate test names.
    return testnames::join({info.param.text}, info.index);
}

// These rows are the application's own queries. A marker takes one letter only, so in "%Sand" the
// text "and" becomes the next text element. ORDER BY leaves nothing in the tree: the LIKE row that
// ends in "order by" gives the same lone 131 node, dbvmLike, as LIKE without it.
INSTANTIATE_TEST_SUITE_P(Application, CompilerTable, ::testing::ValuesIn(applicationQueries), caseName);

// Relations, conversions and the parameter swap.
const Case relations[] = {
    {PRODUCT, "", "169", 0},
    {PRODUCT, "price > 10", "115(25:price,75#10)", 0},
    {PRODUCT, "%S=supplier", "122(28:supplier,63$)", 0},
    {PROBE, "%i<count", "93(23:count,57$)", 0},
    {PROBE, "%i>=count", "96(23:count,57$)", 0},
    {PROBE, "1 = count", "91(74#1,23:count)", 0},
    {PROBE, "count = 1.5", "113(136(23:count),75#1.5)", 0},
    {PROBE, "small >= tiny", "94(22:small,21:tiny)", 0},
    {PROBE, "big < 2", "95(24:big,74#2)", 0},
    {PROBE, "ratio <= amount", "118(25:ratio,26:amount)", 0},
    {PROBE, "label <> 'x'", "125(27:label,76'x')", 0},
    {PROBE, "label != 'x'", "125(27:label,76'x')", 0},
    {PROBE, "label >= %s", "127(27:label,61$)", 0},
    {PROBE, "%d < amount", "115(26:amount,60$)", 0},
    {PROBE, "flag = true", "120(20:flag,68)", 0},
    {PROBE, "flag <> %b", "121(20:flag,54$)", 0},
    {PROBE, "flag > true", "!Boolean variables can be checked only for equality", 6},
    {PROBE, "owner > 1", "!References can be checked only for equality", 7},
    {PRODUCT, "supplier = 0", "122(28:supplier,135(74#0))", 0},
    {PROBE, "owner = null", "122(28:owner,73)", 0},
    {PROBE, "current = %R", "122(70,63$)", 0},
    {PROBE, "owner <> %R", "123(28:owner,63$)", 0},
    {PROBE, "key = key2", "106(39:key,39:key2)", 0},
    {PROBE, "%x < key", "108(39:key,66$)", 0},
    {PROBE, "%x = %x", "!Operations with raw binary types should include at least one record field", 2},
    {PROBE, "label = 1", "!operands of relation operator should be of integer, real or string type", 7},
    {PROBE, "label = 1.5", "!operands of relation operator should be of intger, real or string type", 0},
    {PROBE, "1.5 = label", "!operands of relation operator should be of intger, real or string type", 5},
    {PROBE, "count = 1 = 2", "!End of query expected", 10},
    {PROBE, "count = 1)", "!End of query expected", 9},
    {PROBE, "count = 1 label", "!End of query expected", 14},
    {PROBE, "count", "!Conditional expression should have boolean type\n", 0},
    {PROBE, "where count = 1", "91(23:count,74#1)", 0},
    {PROBE, "where label = 1", "!operands of relation operator should be of integer, real or string type", 13},
    {PROBE, "count = )", "!operand expected", 8},
    {PROBE, "(count = 1", "!')' expected", 9},
    {PROBE, "nothing = 1", "!Field not found", 6},
    {PROBE, "true", "68", 0},
    {PROBE, "false or flag", "77(69,20:flag)", 0},
    {PROBE, "flag and count", "!Bad operands for AND operator", 8},
    {PRODUCT, "name = 'a' or 1", "!Bad operands for OR operator", 13},
    {PROBE, "(count and 1) = 1", "91(86(23:count,74#1),74#1)", 0},
    {PROBE, "(count or 2) = 2", "91(87(23:count,74#2),74#2)", 0},
    {PROBE, "flag or flag and flag", "77(20:flag,78(20:flag,20:flag))", 0},
    {PROBE, "flag and flag or flag", "77(78(20:flag,20:flag),20:flag)", 0},
    {PROBE, "not flag = flag and flag", "78(79(120(20:flag,20:flag)),20:flag)", 0},
    {PROBE, "not flag", "79(20:flag)", 0},
    {PROBE, "count = 1 -- a note\n and label = 'x'", "78(91(23:count,74#1),124(27:label,76'x'))", 0},
    {PROBE, "count = 1 -- a note\n and label = 2", "!operands of relation operator should be of integer, real or string type", 12},
};
// A parameter on the left is moved after the field and its relation mirrored: "%i<count" gives 93,
// dbvmEqInt + 2, the mirror of <, while "1 = count" keeps the constant first. When one side is
// real, the integer side is wrapped in a conversion and the relation becomes 113, dbvmEqReal, as
// in "count = 1.5". Empty text compiles to 169, dbvmVoid. AND binds tighter than OR, so both mixed
// rows have 77, dbvmOrBool, at the root. A leading "where" and "--" notes up to the line end are
// accepted.
INSTANTIATE_TEST_SUITE_P(Relations, CompilerTable, ::testing::ValuesIn(relations), caseName);

// BETWEEN, LIKE, IN and IS NULL.
const Case predicates[] = {
    {PROBE, "count between 1 and 10", "97(23:count,74#1,74#10)", 0},
    {PROBE, "amount between 1 and 2.5", "119(26:amount,75#1,75#2.5)", 0},
    {PROBE, "count between 1 and 2.5", "119(136(23:count),75#1,75#2.5)", 0},
    {PROBE, "label between 'a' and 'b'", "130(27:label,76'a',76'b')", 0},
    {PROBE, "key between %x and %x", "112(39:key,66$,66$)", 0},
    {PROBE, "%x between key and key2", "!Operations with raw binary types should include at least one record field", 0},
    {PROBE, "label between 1 and 'b'", "!operands of BETWEEN operator should be of integer, real or string type", 0},
    {PROBE, "amount between 'a' and 2", "!operand of BETWEEN operator should be of integer, real or string type", 14},
    {PROBE, "amount between 1 and 'b'", "!operand of BETWEEN operator should be of integer, real or string type", 20},
    {PROBE, "label between 1 and 2.5", "!operand of BETWEEN operator should be of integer, real or string type", 0},
    {PROBE, "count between 1 2", "!AND expected", 16},
    {PROBE, "count not between 1 and 2", "79(97(23:count,74#1,74#2))", 0},
    {PROBE, "label like 'a%%' escape '\\'", "132(27:label,76'a%',76'\\')", 0},
    {PROBE, "label like 'a' || label", "131(27:label,140(76'a',27:label))", 0},
    {PROBE, "label like 'a' escape 1", "!String literal espected after ESCAPE", 22},
    {PROBE, "count like 'a'", "!operands of LIKE operator should be of string type", 10},
    {PROBE, "label not like 'a%%'", "79(131(27:label,76'a%'))", 0},
    {PROBE, "count not = 1", "!LIKE, BETWEEN or IN expected", 10},
    {PROBE, "'ab' in label", "49(76'ab',27:label)", 0},
    {PROBE, "count in label", "!Left operand of IN expression hasn't string type", 0},
    {PROBE, "count in codes", "43(23:count,29:codes)", 0},
    {PROBE, "count not in codes", "79(43(23:count,29:codes))", 0},
    {PROBE, "flag in bits", "40(20:flag,29:bits)", 0},
    {PROBE, "amount in reals", "46(26:amount,29:reals)", 0},
    {PROBE, "label in tags", "47(27:label,29:tags)", 0},
    {PROBE, "owner in others", "48(28:owner,29:others)", 0},
    {PROBE, "5 in others", "48(135(74#5),29:others)", 0},
    {PROBE, "owner in %a", "48(28:owner,64$)", 0},
    {PROBE, "owner in %A", "48(28:owner,65$)", 0},
    {PROBE, "amount in codes", "!Type of selective expression of IN operator doesn't match type of the array", 9},
    {PROBE, "count in reals", "!Type of selective expression of IN operator doesn't match type of the array", 8},
    {PROBE, "count in lines", "!Type of selective expression of IN operator doesn't match type of the array", 8},
    {PROBE, "count in (5)", "!List of expressions or array expected", 8},
    {PROBE, "count in 5", "!List of expressions or array expected", 8},
    {PROBE, "count in (1, 2.5)", "77(91(23:count,74#1),113(136(23:count),75#2.5))", 0},
    {PROBE, "amount in (1, 2.5)", "77(113(26:amount,75#1),113(26:amount,75#2.5))", 0},
    {PROBE, "label in ('a', 'b', 'c')", "77(124(27:label,76'a'),77(124(27:label,76'b'),124(27:label,76'c')))", 0},
    {PROBE, "owner in (1, %R)", "77(122(28:owner,135(74#1)),122(28:owner,63$))", 0},
    {PROBE, "count in (%R, 2)", "77(122(135(23:count),63$),91(23:count,74#2))", 0},
    {PROBE, "flag in (true, false)", "77(120(20:flag,68),120(20:flag,69))", 0},
    {PROBE, "key in (key2, %x)", "77(106(39:key,39:key2),106(39:key,66$))", 0},
    {PROBE, "count in (1, 'x')", "!Expression 2 in right part of IN operator have incompatible type", 16},
    {PROBE, "owner is null", "80(28:owner)", 0},
    {PROBE, "owner is not null", "79(80(28:owner))", 0},
    {PROBE, "label is null", "!IS [NOT] NULL predicate can be applied only to references", 0},
    {PROBE, "owner is 5", "![NOT] NULL expected", 9},
    {PROBE, "owner is not 5", "!NULL expected", 13},
};
// In a LIKE pattern "%%" passes one '%' into the literal, which is why shape shows 'a%'. IN with a
// parenthesised list expands into ORs (77) nested to the right, each comparing the left operand
// with one member and converting as that member needs. In "count in (1, 2.5)" one branch stays
// integer and the other compares as real. NOT before BETWEEN, LIKE or IN, and IS NOT NULL, wrap
// the predicate in one more node.
INSTANTIATE_TEST_SUITE_P(Predicates, CompilerTable, ::testing::ValuesIn(predicates), caseName);

// Arithmetic, unary operators, constants folded in place and functions.
const Case arithmetic[] = {
    {PROBE, "count + 1 = 2", "91(82(23:count,74#1),74#2)", 0},
    {PROBE, "count * 2 - 1 = 3", "91(83(84(23:count,74#2),74#1),74#3)", 0},
    {PROBE, "count - 1 - 2 = 3", "91(83(83(23:count,74#1),74#2),74#3)", 0},
    {PROBE, "count / 2 = 1", "91(85(23:count,74#2),74#1)", 0},
    {PROBE, "amount / 2 = 1", "113(102(26:amount,75#2),75#1)", 0},
    {PROBE, "count + amount = 1", "113(99(136(23:count),26:amount),75#1)", 0},
    {PROBE, "count ^ 2 = 4", "91(90(23:count,74#2),74#4)", 0},
    {PROBE, "amount ^ 2 = 4", "113(105(26:amount,74#2),75#4)", 0},
    {PROBE, "count ^ 0.5 > 1", "115(104(136(23:count),75#0.5),75#1)", 0},
    {PROBE, "2 ^ 3 ^ 2 = 512", "91(90(74#2,90(74#3,74#2)),74#512)", 0},
    {PROBE, "-2^2 = 4", "91(90(74#-2,74#2),74#4)", 0},
    {PROBE, "label + 'x' = 'ax'", "124(140(27:label,76'x'),76'ax')", 0},
    {PROBE, "label || 'x' = 'y'", "124(140(27:label,76'x'),76'y')", 0},
    {PROBE, "label - 'x' = 'y'", "!Operation - is not defined for strings", 7},
    {PRODUCT, "name - 'x'", "!Operation - is not defined for strings", 6},
    {PRODUCT, "name + 1", "!operands of arithmentic operator should be of integer or real type", 6},
    {PROBE, "label * 'x' = 'y'", "!operands of arithmentic operator should be of integer or real type", 7},
    {PROBE, "flag * 1.5 = 2", "!operands of arithmetic operators should be of integer or real type", 6},
    {PROBE, "amount * flag = 2", "!operands of arithmetic operator should be of integer or real type", 8},
    {PROBE, "-count = 1", "91(81(23:count),74#1)", 0},
    {PROBE, "-amount = 1", "113(98(26:amount),75#1)", 0},
    {PROBE, "-2.5 = amount", "113(75#-2.5,26:amount)", 0},
    {PROBE, "-label = 'x'", "!Unary minus can be applied only to integer or real expressions", 1},
    {PROBE, "+count = 1", "!Using of unary plus operator has no sence", 0},
    {PROBE, "(not 0) = -1", "91(74#-1,74#-1)", 0},
    {PROBE, "(not count) = 1", "91(88(23:count),74#1)", 0},
    {PROBE, "not label", "!NOT operator can be applied only to integer or boolean expressions", 3},
    {PROBE, "length(label) = 3", "91(51(27:label),74#3)", 0},
    {PROBE, "length(codes) > 0", "93(50(29:codes),74#0)", 0},
    {PROBE, "length(count) = 1", "!LENGTH function is defined only for arrays and strings", 6},
    {PROBE, "lower(label) = 'a'", "124(134(27:label),76'a')", 0},
    {PROBE, "upper(label) = 'A'", "124(133(27:label),76'A')", 0},
    {PROBE, "lower(count) = 1", "!LOWER function can be applied only to string argument", 5},
    {PROBE, "upper(1) = 'a'", "!UPPER function can be applied only to string argument", 5},
    {PROBE, "abs(count) = 1", "91(89(23:count),74#1)", 0},
    {PROBE, "abs(amount) = 1", "113(103(26:amount),75#1)", 0},
    {PROBE, "abs(label) = 1", "!ABS function can be applied only to integer or real expression", 3},
    {PROBE, "integer(amount) = 1", "91(137(26:amount),74#1)", 0},
    {PROBE, "integer(count) = 1", "!INTEGER function can be applied only to expression of real type", 7},
    {PROBE, "real(count) = 1", "113(136(23:count),75#1)", 0},
    {PROBE, "real(amount) = 1", "!REAL function can be applied only to expression of integer type", 4},
    {PROBE, "string(count) = '1'", "124(138(23:count),76'1')", 0},
    {PROBE, "string(amount) = '1'", "124(139(26:amount),76'1')", 0},
    {PROBE, "string(label) = '1'", "!STRING function can be applied only to integer or real expression", 6},
    {PROBE, "length(lower(label)) = 1", "91(51(134(27:label)),74#1)", 0},
};
// Constants are folded while parsing. "(not 0) = -1" leaves two integer constants 74#-1, and in
// "-2^2" the minus applies to the constant 2 before the power, giving 74#-2. Subtraction groups to
// the left, so "count - 1 - 2" nests the first minus inside the second. ^ groups to the right, so
// "2 ^ 3 ^ 2" nests 3 ^ 2 as the right operand.
INSTANTIATE_TEST_SUITE_P(Arithmetic, CompilerTable, ::testing::ValuesIn(arithmetic), caseName);

// Selectors, dereferences and EXISTS.
const Case selectors[] = {
    {PROBE, "label[0] = 97", "91(53(27:label,74#0),74#97)", 0},
    {PROBE, "'abc'[1] = 98", "91(53(76'abc',74#1),74#98)", 0},
    {PROBE, "codes[0] = 1", "91(3:[](52(29:codes,74#0)),74#1)", 0},
    {PROBE, "codes[count + 1] = 1", "91(3:[](52(29:codes,82(23:count,74#1))),74#1)", 0},
    {PROBE, "codes['a'] = 1", "!Index should have integer type", 6},
    {PROBE, "count[0] = 1", "!Index can be applied only to arrays", 5},
    {PROBE, "codes[0 = 1", "!']' expected", 10},
    {PROBE, "lines[0].qty = 1", "91(3:qty(52(29:lines,74#0)),74#1)", 0},
    {PROBE, "lines[0] = 1", "!'.' expected", 9},
    {PROBE, "others[0].label = 'x'", "124(7:label(141(8:[](52(29:others,74#0)))),76'x')", 0},
    {PROBE, "%a[0].count = 1", "91(3:count(141(8:?(52(64$,74#0)))),74#1)", 0},
    {PROBE, "owner.owner.label = 'x'", "124(7:label(141(8:owner(141(28:owner)))),76'x')", 0},
    {PROBE, "owner.line.qty = 1", "91(3:qty(141(28:owner)),74#1)", 0},
    {PROBE, "owner.when.year = 2020", "91(13:year(141(28:owner)),74#2020)", 0},
    {PROBE, "current.label = 'x'", "124(7:label(141(70)),76'x')", 0},
    {PROBE, "first.count = 1", "91(3:count(141(71)),74#1)", 0},
    {PROBE, "last.owner = %R", "122(8:owner(141(72)),63$)", 0},
    {PROBE, "%R.count = 1", "91(3:count(141(63$)),74#1)", 0},
    {ORDER, "%O.supplier.name = 'x'", "124(7:name(141(8:supplier(141(63$)))),76'x')", 0},
    {PROBE, "when.stamp = 1", "91(23:stamp,74#1)", 0},
    {PROBE, "when.year = 2020", "91(33:year,74#2020)", 0},
    {PROBE, "line.qty = 1", "91(23:qty,74#1)", 0},
    {PROBE, "line = 1", "!'.' expected", 5},
    {PROBE, "line.nothing = 1", "!Field not found", 11},
    {PROBE, "count.x = 1", "!Left operand of '.' should be structure or reference", 6},
    {PROBE, "owner. = 1", "!identifier expected", 7},
    {PROBE, "owner.nothing = 1", "!Field not found", 12},
    {PROBE, "exists i:(codes[i] = 1)", "142@0(91(3:[](52(29:codes,143@0)),74#1))", 0},
    {PROBE, "exists i:(exists j:(lines[i].qty = codes[j]))",
     "142@0(142@1(91(3:qty(52(29:lines,143@0)),3:[](52(29:codes,143@1)))))", 0},
    {PROBE, "exists i:(label[i] = 97)", "142@0(91(53(27:label,143@0),74#97))", 0},
    {SITE, "exists i:(name = 'x')", "124(27:name,76'x')", 0},
    {ORDER, "exists i: items[i].product = %P", "!Expresion in EXISTS clause should be of boolean type", 9},
    {PROBE, "exists a:(exists b:(exists c:(flag)))", "20:flag", 0},
    {PROBE, "exists a:(exists b:(exists c:(exists d:(flag))))", "!Too many nested EXISTS clauses\n", 37},
    {PROBE, "exists 1:(flag)", "!Free variable name expected", 7},
    {PROBE, "exists i (flag)", "!':' expected", 9},
    {PROBE, "exists i:(i = 1)", "!operands of relation operator should be of integer, real or string type", 13},
};
// A selector shows its field name, or "[]" for an array element, followed by its base in
// parentheses. "?" appears where a node has no field, as for the array parameter in "%a[0]". In
// these rows the @ offset of an EXISTS and of its variable counts nesting from 0. An EXISTS whose
// variable is never used leaves only its condition: "exists i:(name = 'x')" gives a bare string
// comparison, and three nested EXISTS over flag reduce to "20:flag". A fourth nesting level is an
// error.
INSTANTIATE_TEST_SUITE_P(Selectors, CompilerTable, ::testing::ValuesIn(selectors), caseName);

// Errors of START FROM, FOLLOW BY and ORDER BY.
const Case clauses[] = {
    {PROBE, "start first", "!FROM expected after START", 10},
    {PROBE, "start from %S", "!Incompatiable type of reference variable", 0},
    {PROBE, "start from %i", "!Reference or array of reference variable expected", 0},
    {PROBE, "start from 1", "!FIRST, LAST or reference varaible expected", 11},
    {PROBE, "start from first follow owner", "!BY expected after FOLLOW", 28},
    {PROBE, "start from first follow by 1", "!Field name expected", 27},
    {PROBE, "start from first follow by nothing", "!Field not found", 33},
    {PROBE, "start from first follow by count", "!Follow field should be of compatibale reference or array of reference type", 31},
    {PROBE, "start from first follow by line.qty", "!Follow field should be of compatibale reference or array of reference type", 34},
    {PROBE, "start from first follow by line", "!'.' expected", 30},
    {PROBE, "start from first follow by line.", "!Field name expected", 31},
    {PROBE, "start from first follow by line.x", "!Field not found", 32},
    {ORDER, "start from %O follow by supplier", "!Follow field should be of compatibale reference or array of reference type", 18},
    {PROBE, "order name", "!BY expected after ORDER", 9},
    {PROBE, "order by name)", "!Field not found", 12},
    {PROBE, "order by label)", "!Unbalanced parentheses ", 14},
    {PROBE, "order by %a", "!Expressions in ORDER BY part should have scalar type", 8},
    {PROBE, "order by label desc asc", "!End of query expected", 22},
    // keywords are lower case: ORDER is a name
    {PROBE, "ORDER by label", "!Field not found", 4},
};
// Only error rows here. Since ORDER BY leaves nothing in the tree, as the application rows show,
// these clauses are checked through their messages and positions.
INSTANTIATE_TEST_SUITE_P(Clauses, CompilerTable, ::testing::ValuesIn(clauses), caseName);

} // namespace
