// Conditions evaluated on stored records: every family of operations, LIKE,
// IN, EXISTS, dereference, scratch storage and the run-time errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "compiler.h"
#include "db_fixture.h"
#include "interpreter.h"
#include "query.h"
#include "stored_records.h"
#include "temp_dir.h"

// One field for each stored type the conditions read: scalars, a string, a reference, arrays of
// five element types and a date.
struct Item {
    bool flag;
    signed char i1;
    int16_t i2;
    int32_t i4;
    long long i8;
    float r4;
    double r8;
    char const *s;
    dbReference<Item> ref;
    dbArray<int32_t> ints;
    dbArray<char const *> strs;
    dbArray<dbReference<Item>> refs;
    dbArray<float> reals;
    dbArray<bool> flags;
    dbDateTime when;
};

DB_TABLE(Item, DB_FIELD(flag), DB_FIELD(i1), DB_FIELD(i2), DB_FIELD(i4), DB_FIELD(i8), DB_FIELD(r4),
         DB_FIELD(r8), DB_FIELD(s), DB_FIELD(ref), DB_FIELD(ints), DB_FIELD(strs), DB_FIELD(refs),
         DB_FIELD(reals), DB_FIELD(flags), DB_FIELD(when))

namespace {

using namespace stockora::test;

class Interpreter : public ::testing::Test {
protected:
    TempDir dir;
    // Opens the database files inside the temporary directory.
    ScopedCurrentDir cd{dir.path()};
    std::unique_ptr<dbDatabase> db = makeAppDatabase();
    oid_t a = 0, b = 0;

    void SetUp() override
    {
        // A fixed time zone makes the date parts of when evaluate the same on every host.
        setenv("TZ", "Asia/Hong_Kong", 1);
        tzset();
        ASSERT_TRUE(db->open("interp"));
        bindTables(*db, {dbTableOf<Item>()});
        Item other{};
        other.s = "World";
        // b is stored first, with only s set, so it has empty arrays and a null ref and comes
        // first in the table.
        b = storeRecord(*db, other);
        Item item{};
        item.flag = true;
        item.i1 = -5;
        item.i2 = -300;
        item.i4 = 100000;
        item.i8 = 5000000000LL;
        item.r4 = 1.5f;
        item.r8 = 2.25;
        item.s = "Hello";
        item.ref = b;
        int32_t ints[] = {1, 2, 3};
        item.ints.assign(ints, 3);
        char const *strs[] = {"x", "yy"};
        item.strs.assign(strs, 2);
        item.refs.append(dbReference<Item>(b));
        float reals[] = {0.1f, 2.5f};
        item.reals.assign(reals, 2);
        item.flags.append(false);
        // Day of year: 31 + 28 + 10 = 69; the case list expects dayOfWeek 5 for this Thursday.
        item.when = dbDateTime(2005, 3, 10, 14, 30, 15); // a Thursday
        a = storeRecord(*db, item);
        db->commit();
        // Conditions are evaluated inside this shared-lock transaction, which TearDown ends by
        // closing.
        db->beginTransaction(dbDatabase::dbSharedLock);
    }
    void TearDown() override { db->close(); }

    // Prepares the query against Item with this thread's compiler.
    bool compile(dbQuery &q) { return q.prepare(dbTableOf<Item>(), *dbCompiler::forThread(db.get())); }

    bool eval(dbQuery &q, oid_t id)
    {
        if (!compile(q)) {
            // Prints the first element's text, if any, so the failure names the query.
            ADD_FAILURE() << "does not compile: " << (q.first ? static_cast<char const *>(q.first->pointer) : "");
            return false;
        }
        char const *row = db->getObject(dbTableOf<Item>()->tableId);
        return db->evaluateCondition(q.tree, id, row, size_t(0));
    }
    bool eval(char const *text, oid_t id)
    {
        dbQuery q(text);
        return eval(q, id);
    }
};

struct Case {
    char const *condition;
    bool onA; // expected result on the first record
};

const Case cases[] = {
    {"flag", true},
    {"not flag", false},
    {"i1 = -5 and i2 = -300 and i4 = 100000 and i8 = 5000000000", true},
    {"r4 = 1.5 and r8 = 2.25", true},
    {"r4 > 1.4 and r4 < 1.6 and r8 between 2.0 and 2.25", true},
    {"r8 between 2.26 and 3", false},
    {"i4 between 100000 and 100000", true},
    {"i4 between 100001 and 1", false},
    {"s = 'Hello' and s <> 'hello' and s > 'Hell' and s < 'Help'", true},
    {"s between 'H' and 'I'", true},
    {"s >= 'Hello' and s <= 'Hello'", true},
    {"length(s) = 5 and s[1] = 101", true},
    {"upper(s) = 'HELLO' and lower(s) = 'hello'", true},
    {"s + ' there' = 'Hello there'", true},
    {"length('abc' + '0123456789') = 13", true},
    {"string(i4) = '100000' and string(-7) = '-7'", true},
    {"string(r8) = '2.250000'", true},
    {"integer(-2.7) = -2 and integer(2.7) = 2", true},
    {"real(3) = 3.0", true},
    {"2^-1 = 0 and 2^64 = 0 and 2^10 = 1024 and 2^63 < 0", true},
    {"3^-1 = 0 and (-1)^-3 = -1 and (-1)^-2 = 1 and 1^-5 = 1 and 3^3 = 27", true},
    {"10^19 = -8446744073709551616", true},
    {"9223372036854775807 + 1 < 0", true},
    {"(-9223372036854775807 - 1) / -1 < 0", true},
    {"abs(-9223372036854775807 - 1) < 0 and abs(-4) = 4", true},
    {"(0 - 9223372036854775807 - 1) * -1 < 0", true},
    {"7 / 2 = 3 and -7 / 2 = -3 and 7 - 9 = -2", true},
    {"(6 and 3) = 2 and (6 or 3) = 7 and not i4 = -100001", true},
    {"2.0 ^ 0.5 > 1.41 and 2.0 ^ 0.5 < 1.42", true},
    {"2.0 ^ -1 = 0.5 and 0.0 ^ 2 = 0.0 and 0.0 ^ 2.0 = 0.0", true},
    {"-r8 = -2.25 and abs(-r8) = 2.25 and r8 * 2 = 4.5 and r8 / 2 = 1.125 and r8 - 0.25 = 2.0", true},
    {"ref.s = 'World' and not ref is null and ref.ref is null", true},
    {"current = current and current <> ref", true},
    {"3 in ints and not 4 in ints", true},
    {"'yy' in strs and not 'y' in strs", true},
    {"ref in refs and not current in refs", true},
    {"2.5 in reals and not 2.4 in reals", true},
    {"0.1 in reals", true}, // the value rounded to single precision
    {"false in flags and not true in flags", true},
    {"'ell' in s and '' in s and not 'xyz' in s and not 'Hello!' in s", true},
    {"length(ints) = 3 and ints[2] = 3", true},
    {"exists i: (ints[i] = 3)", true},
    {"exists i: (ints[i] = 5)", false},
    {"exists i: (refs[i].s = 'World')", true},
    {"exists i: (exists j: (ints[i] = ints[j] + 1))", true},
    {"exists i: (exists j: (strs[j] = 'yy' and ints[i] = 99))", false},
    {"exists i: (i4 = 0 and ints[i] = 1)", false}, // the index is never reached
    {"exists i: (i4 <> 0 or ints[i] = 1)", true},
    {"when.year = 2005 and when.month = 3 and when.day = 10 and when.dayOfWeek = 5", true},
    {"when.hour = 14 and when.minute = 30 and when.second = 15 and when.dayOfYear = 69", true},
    {"i4 in (1, 100000) and not i4 in (1, 2)", true},
    {"s in ('a', 'Hello')", true},
    {"true = flag and false <> flag", true},
};

TEST_F(Interpreter, ConditionsOnOneRecord)
{
    for (const Case &c : cases) {
        // Each failure message names its condition.
        EXPECT_EQ(eval(c.condition, a), c.onA) << c.condition;
    }
}

TEST_F(Interpreter, EmptyArraysAndNullReferences)
{
    // b has no array elements, a null ref and s "World", five characters long.
    EXPECT_FALSE(eval("exists i: (ints[i] = 3)", b));
    EXPECT_FALSE(eval("exists i: (exists j: (strs[j] = strs[i]))", b));
    EXPECT_TRUE(eval("ref is null and length(ints) = 0 and length(s) = 5", b));
    EXPECT_TRUE(eval("ref = null", b));
}

TEST_F(Interpreter, FirstAndLastOfTheTable)
{
    // b was stored before a, so it is first and a is last.
    EXPECT_TRUE(eval("first = ref and last = current", a));
    EXPECT_TRUE(eval("first = current", b));
}

// The parameters are bound by address, so changing n, name or namePtr after q is built changes the
// result.
TEST_F(Interpreter, ParametersAreReadWhenEvaluated)
{
    int32_t n = 100000;
    char name[16] = "Hello";
    char const *namePtr = "World";
    dbReference<Item> target(b);
    dbQuery q;
    q = "i4 =";
    q.append(dbQueryElement::int4Parameter, &n);
    q, "and s =", name, "and ref.s =";
    q.append(dbQueryElement::stringPointerParameter, &namePtr);
    q, "and ref =", target;
    EXPECT_TRUE(eval(q, a));
    n = 5;
    EXPECT_FALSE(eval(q, a));
    n = 100000;
    std::strcpy(name, "Help");
    EXPECT_FALSE(eval(q, a));
    std::strcpy(name, "Hello");
    // "Word" no longer matches ref.s, which is "World".
    namePtr = "Word";
    EXPECT_FALSE(eval(q, a));
}

TEST_F(Interpreter, ReferenceArrayParameter)
{
    dbArray<dbReference<Item>> set;
    set.append(dbReference<Item>(a));
    dbQuery q;
    q = "current in";
    // The set holds only a, so current in it is true on a and false on b.
    q.append(dbQueryElement::referenceArrayParameter, &set, dbTableOf<Item>());
    EXPECT_TRUE(eval(q, a));
    EXPECT_FALSE(eval(q, b));
}

struct LikeCase {
    char const *text;
    char const *pattern;
    char escape; // 0: none
    bool matches;
};

// Matching works on bytes, so two bytes of a double-byte character need two underscores. A pattern
// ending in the escape character ("a!") matches nothing, not even "a!"; a doubled escape ("a!!b")
// stands for one literal '!'.
const LikeCase likeCases[] = {
    {"Apple", "A%", 0, true},
    {"apple", "A%", 0, false},
    {"", "%", 0, true},
    {"x", "%", 0, true},
    {"\xa4\xa4", "_", 0, false}, // one double-byte character is two bytes
    {"\xa4\xa4", "__", 0, true},
    {"a", "_", 0, true},
    {"ab", "_", 0, false},
    {"abc", "abc", 0, true},
    {"abcd", "abc", 0, false},
    {"abc", "abcd", 0, false},
    {"xxabc", "%abc", 0, true},
    {"abcabc", "%abc", 0, true},
    {"abcab", "%abc", 0, false},
    {"aXbYc", "a%b%c", 0, true},
    {"ab", "a%b%", 0, true},
    {"abXd", "ab_d", 0, true},
    {"abd", "ab_d", 0, false},
    {"100%", "100!%", '!', true},
    {"1000", "100!%", '!', false},
    {"100%x", "100!%%", '!', true},
    {"a_b", "a!_b", '!', true},
    {"axb", "a!_b", '!', false},
    {"a!", "a!", '!', false},
    {"a!b", "a!!b", '!', true},
    {"zzz100%", "%100!%", '!', true},
    {"abc", "a%c", '!', true},
};

TEST_F(Interpreter, LikeTable)
{
    for (const LikeCase &c : likeCases) {
        dbQuery q;
        // Text and pattern are both string parameters; the escape clause is added as expression
        // text only when one is set.
        q.append(dbQueryElement::stringParameter, c.text);
        q.append(dbQueryElement::expressionText, "like");
        q.append(dbQueryElement::stringParameter, c.pattern);
        if (c.escape != 0) {
            char text[32];
            std::snprintf(text, sizeof text, "escape '%c'", c.escape);
            q.append(dbQueryElement::expressionText, text);
            EXPECT_EQ(eval(q, a), c.matches) << c.text << " like " << c.pattern << " escape " << c.escape;
        } else {
            EXPECT_EQ(eval(q, a), c.matches) << c.text << " like " << c.pattern;
        }
    }
}

TEST_F(Interpreter, SubstringSearchInLongText)
{
    // remark ends in "xyz" after 597 'a's, and nearMiss holds "xyz" inside a run of 'x's. The
    // search must get past many partial starts; "axyz" spans the last 'a' and the tail.
    std::string remark(600, 'a');
    remark.replace(597, 3, "xyz");
    std::string none(600, 'a');
    std::string nearMiss(600, 'x');
    nearMiss.replace(100, 3, "xyz");
    struct {
        char const *pattern;
        std::string const *text;
        bool found;
    } rows[] = {
        {"xyz", &remark, true}, {"xyz", &none, false},  {"", &remark, true},
        {"", &none, true},      {"xyz", &nearMiss, true}, {"axyz", &remark, true},
        {"zyx", &nearMiss, false},
    };
    for (auto &r : rows) {
        dbQuery q;
        q.append(dbQueryElement::stringParameter, r.pattern);
        q.append(dbQueryElement::expressionText, "in");
        q.append(dbQueryElement::stringParameter, r.text->c_str());
        EXPECT_EQ(eval(q, a), r.found) << r.pattern;
    }
}

TEST_F(Interpreter, TemporaryStringsBeyondTheBuffer)
{
    // upper and lower each yield 5000 characters, and their concatenation is 10000: more than the
    // fixed scratch buffer holds (8000 + 192 bytes fit in InheritedAttribute below).
    std::string big(5000, 'q');
    dbQuery q;
    q = "length(upper(";
    q.append(dbQueryElement::stringParameter, big.c_str());
    q.append(dbQueryElement::expressionText, ") + lower(");
    q.append(dbQueryElement::stringParameter, big.c_str());
    q.append(dbQueryElement::expressionText, ")) = 10000");
    EXPECT_TRUE(eval(q, a));
}

TEST(InheritedAttribute, ScratchStorageSpillsToTheHeap)
{
    dbInheritedAttribute iattr;
    char *first = iattr.allocate(8000);
    EXPECT_EQ(first, iattr.buffer);
    // The second allocation continues right after the first, inside the buffer.
    char *second = iattr.allocate(192);
    EXPECT_EQ(second, iattr.buffer + 8000);
    char *third = iattr.allocate(1);
    // The buffer is used up, so one more byte comes from outside it, and overflow is then set.
    EXPECT_TRUE(third < iattr.buffer || third >= iattr.buffer + sizeof iattr.buffer);
    EXPECT_NE(iattr.overflow, nullptr);
    char *copy = iattr.copyString("abc");
    EXPECT_STREQ(copy, "abc");
    // Releasing the overflow storage resets overflow to null.
    iattr.releaseOverflow();
    EXPECT_EQ(iattr.overflow, nullptr);
}

struct ErrorCase {
    char const *condition;
    bool onB;
    dbDatabase::dbErrorClass error;
    char const *message;
};

// On a, ints is {1, 2, 3}: in the exists case, i = 0 reads ints[2] = 3, and i = 1 reads
// ints[ints[1] + 1] = ints[3], hence "Index 3". s[5] is past "Hello" (indexes 0..4). The reference
// case runs on b, whose ref is null.
const ErrorCase errorCases[] = {
    {"i4 / 0 = 1", false, dbDatabase::ArithmeticError, "Division by zero\n"},
    {"r8 / 0.0 = 1.0", false, dbDatabase::ArithmeticError, "Division by zero\n"},
    {"0^-1 = 0", false, dbDatabase::ArithmeticError, "Raise zero to negative power\n"},
    {"0.0 ^ -1 = 0.0", false, dbDatabase::ArithmeticError, "Raise zero to negative power\n"},
    {"0.0 ^ -1.0 = 0.0", false, dbDatabase::ArithmeticError, "Raise zero to negative power\n"},
    {"(-8.0) ^ 0.5 = 0.0", false, dbDatabase::ArithmeticError, "Power operator returns complex result\n"},
    {"ints[5] = 1", false, dbDatabase::IndexOutOfRangeError, "Index 5 is out of range\n"},
    {"ints[-1] = 1", false, dbDatabase::IndexOutOfRangeError, "Index -1 is out of range\n"},
    {"s[5] = 0", false, dbDatabase::IndexOutOfRangeError, "Index 5 is out of range\n"},
    {"exists i: (ints[ints[i] + 1] = 9)", false, dbDatabase::IndexOutOfRangeError, "Index 3 is out of range\n"},
    {"ref.s = 'x'", true, dbDatabase::NullReferenceError, "Null object reference is accessed\n"},
};

TEST_F(Interpreter, RunTimeErrorsAreReportedAndReturn)
{
    for (const ErrorCase &c : errorCases) {
        // Each error prints its message to stderr and then throws dbQueryRuntimeError; both are
        // checked.
        testing::internal::CaptureStderr();
        try {
            eval(c.condition, c.onB ? b : a);
            ADD_FAILURE() << c.condition << " raised nothing";
        } catch (dbQueryRuntimeError const &e) {
            EXPECT_EQ(e.error, c.error) << c.condition;
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.condition;
    }
    EXPECT_FALSE(dbDatabase::queryErrorsReturn);
}

TEST_F(Interpreter, ReferenceToARemovedRecordIsAnError)
{
    // Storing records needs the exclusive lock; everything stored here is rolled back at the end.
    db->commit();
    db->beginTransaction(dbDatabase::dbExclusiveLock);
    Item item{};
    item.s = "dangling";
    oid_t gone = storeRecord(*db, item);
    item.ref = gone;
    oid_t c = storeRecord(*db, item);
    // c still refers to gone after its id is freed.
    db->freeId(gone); // the id is free again, its record unreachable
    testing::internal::CaptureStderr();
    EXPECT_THROW(eval("ref.s = 'x'", c), dbQueryRuntimeError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Null object reference is accessed\n");
    // A reference to an id beyond the current index size must fail the same way.
    item.ref = dbReference<Item>(oid_t(db->getCurrentIndexSize() + 10));
    oid_t d = storeRecord(*db, item);
    testing::internal::CaptureStderr();
    EXPECT_THROW(eval("ref.s = 'x'", d), dbQueryRuntimeError);
    testing::internal::GetCapturedStderr();
    item.ref = dbReference<Item>(dbMetaTableId + 1); // a bitmap page, an internal object
    oid_t e = storeRecord(*db, item);
    testing::internal::CaptureStderr();
    EXPECT_THROW(eval("ref.s = 'x'", e), dbQueryRuntimeError);
    testing::internal::GetCapturedStderr();
    db->rollback();
}

// The deepest trees the compiler accepts evaluate, and give the right answer.
TEST_F(Interpreter, TreesAtTheDepthBoundEvaluate)
{
    auto repeat = [](std::string const &s, int n) {
        std::string r;
        for (int i = 0; i < n; i++)
            r += s;
        return r;
    };
    // n is four below the compiler's depth bound.
    int n = dbCompiler::maxExpressionDepth - 4;
    struct {
        std::string text;
        bool onA;
    } rows[] = {
        {repeat("(", n) + "i4 = 100000" + repeat(")", n), true},
        {repeat("not ", n & ~1) + "i4 = 100000", true},
        {repeat("not ", (n & ~1) - 1) + "i4 = 100000", false},
        {"i4" + repeat(" + 1", n) + " = " + std::to_string(100000 + n), true},
        {"r8" + repeat(" * 1.0", n) + " = 2.25", true},
        {repeat("i4 = 1 or ", n) + "i4 = 100000", true},
        // a call and its parenthesis are two levels
        {repeat("abs(", n / 2) + "-i4" + repeat(")", n / 2) + " = 100000", true},
        {"s" + repeat(" || ''", n) + " = 'Hello'", true},
    };
    for (auto const &r : rows) {
        dbQuery q(r.text.c_str());
        ASSERT_TRUE(compile(q)) << r.text.substr(0, 40);
        // The compiled depth stays within the bound the compiler enforces.
        EXPECT_LE(q.tree->depth, dbCompiler::maxExpressionDepth);
        char const *row = db->getObject(dbTableOf<Item>()->tableId);
        EXPECT_EQ(db->evaluateCondition(q.tree, a, row, size_t(0)), r.onA) << r.text.substr(0, 40);
    }
}

// A handler left as it is still stops the process outside of a query.
TEST(RunTimeErrors, StopTheProcessOutsideQueries)
{
    dbDatabase db;
    // handleError with the handler left as it is ends the process and prints the message, which
    // the death test matches.
    EXPECT_DEATH(db.handleError(dbDatabase::ArithmeticError, "Division by zero"), "Division by zero");
}

} // namespace

namespace {

using namespace stockora::test;

// The date clauses: a range of the member's stamp with both bounds, read when
// the condition runs, and ordering keys on the stamp.
TEST_F(Interpreter, DateRangeClauseIncludesBothBounds)
{
    // The clause includes both bounds. Changing from and till after building q changes the result,
    // so they are read at evaluation. 2005-03-10 00:00:00 to 23:59:59 covers a's 14:30:15.
    dbDateTime from(2005, 3, 10), till(2005, 3, 10, 23, 59, 59);
    dbQuery q;
    q = dbDateTime::betweenClause("when", from, till);
    EXPECT_TRUE(eval(q, a));
    from = dbDateTime(2005, 3, 10, 14, 30, 15);
    till = from;
    EXPECT_TRUE(eval(q, a));
    // A till one second before the stamp excludes it, and so does a from one second after it.
    till = dbDateTime(2005, 3, 10, 14, 30, 14);
    EXPECT_FALSE(eval(q, a));
    from = dbDateTime(2005, 3, 10, 14, 30, 16);
    till = dbDateTime(2005, 3, 11);
    EXPECT_FALSE(eval(q, a));
    EXPECT_FALSE(eval(q, b)); // no date
}

TEST_F(Interpreter, DateOrderingClauses)
{
    dbDateTime from(2005, 1, 1), till(2005, 12, 31);
    dbQuery q;
    q = dbDateTime::betweenClause("when", from, till);
    q, "order by", dbDateTime::descendingClause("when");
    ASSERT_TRUE(compile(q));
    ASSERT_NE(q.orderList, nullptr);
    // The ordering key is the member's "stamp" field, descending, and the order list holds only
    // that one entry.
    EXPECT_STREQ(q.orderList->field->name, "stamp");
    EXPECT_EQ(q.orderList->ascending, 0);
    EXPECT_EQ(q.orderList->next, nullptr);

    dbQuery asc;
    asc = "order by";
    asc.appendClause(dbDateTime::ascendingClause("when"));
    ASSERT_TRUE(compile(asc));
    ASSERT_NE(asc.orderList, nullptr);
    EXPECT_EQ(asc.orderList->ascending, 1);
    // With only an order clause there is no condition, so the tree is dbvmVoid.
    EXPECT_EQ(asc.tree->code, dbvmVoid);
}

} // namespace
