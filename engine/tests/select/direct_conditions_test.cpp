// A scan decides "field op value" and "field like pattern" straight from the
// stored record. For every field type, operator and kind of value, literal or
// bound parameter, over records holding the edge values, it selects exactly
// the records the interpreter's evaluation of the same tree accepts.
#include <cmath>
#include <limits>
#include <string>

#include "compiler.h"
#include "query/field_test.h"
#include "select_fixture.h"

// Checks that a condition comparing one field with a value, or matching one string field against a
// like pattern, is decided by dbFieldTest and selects the same records that
// dbDatabase::evaluateCondition accepts for the same query tree. The fixture inserts ten Sample
// records holding zeros, type limits, NaN, infinities, signed zeros, an empty string and a null
// string. check selects through a cursor and asserts that the compiled tree prepares for direct
// testing. It then compares the sorted ids with the ones the interpreter accepts record by record.
// Literal values, typed parameters, like patterns with escapes, and shapes that prepare must
// refuse are all covered.
struct Sample {
    int32_t no;
    signed char i1;
    int16_t i2;
    int32_t i4;
    long long i8;
    float r4;
    double r8;
    char const *s;
};

DB_TABLE_DECLARE(Sample);
// No field is declared with DB_KEY, so Sample has no index to answer from.
DB_TABLE(Sample, DB_FIELD(no), DB_FIELD(i1), DB_FIELD(i2), DB_FIELD(i4), DB_FIELD(i8), DB_FIELD(r4), DB_FIELD(r8),
         DB_FIELD(s))

using namespace stockora::test;

namespace {

// Variables the parameter queries point at. i1 sits at its minimum, i8 at its maximum, r4 is a
// negative zero and r8 is NaN. i2 and i4 equal the values stored in record 4.
struct Bound {
    signed char i1 = -128;
    int16_t i2 = 300;
    int32_t i4 = -7;
    long long i8 = std::numeric_limits<long long>::max();
    float r4 = -0.0f;
    double r8 = std::numeric_limits<double>::quiet_NaN();
    // s is passed by its own address as a stringParameter, while sp is passed by the address of
    // the pointer as a stringPointerParameter.
    char s[8] = "ab";
    char const *sp = nullptr; // a null string pointer reads as ""
    // The like test overwrites pattern with strcpy, so every value copied there must fit in eight
    // bytes with its terminator.
    char pattern[8] = "a%";
    char const *patternPointer = "%\xa4_";
};

class DirectConditions : public SelectTest {
protected:
    Bound bound;
    // Object ids in insertion order, so ids[k] belongs to the record numbered k + 1.
    std::vector<oid_t> ids;

    void SetUp() override
    {
        SelectTest::SetUp();
        float const nan4 = std::numeric_limits<float>::quiet_NaN();
        double const nan8 = std::numeric_limits<double>::quiet_NaN();
        double const inf = std::numeric_limits<double>::infinity();
        // Records 1 and 8 differ only in s, "" against a null pointer. Record 2 holds every
        // integer minimum and negative zeros, and record 3 every maximum and NaN.
        Sample rows[] = {
            {1, 0, 0, 0, 0, 0.0f, 0.0, ""},
            {2, -128, -32768, INT32_MIN, std::numeric_limits<long long>::min(), -0.0f, -0.0, "a"},
            {3, 127, 32767, INT32_MAX, std::numeric_limits<long long>::max(), nan4, nan8, "ab"},
            {4, -7, 300, -7, 5000000000LL, 0.1f, 0.1, "abc"},
            {5, 5, -1, 100000, -1, float(inf), inf, "a%b"},
            {6, -1, 7, 1, 7, -2.5f, -inf, "\xa4\xa4\xa4\xe5"},
            {7, 3, 3, 3, 3, 1.5f, 1.5, "b"},
            {8, 0, 0, 0, 0, 0.0f, 0.0, nullptr},
            {9, 1, 1, 1, 1, 1e30f, 1e300, "AB"},
            {10, 2, 2, 2, 2, 0.5f, 0.5, "ab\xff"},
        };
        for (Sample const &r : rows)
            ids.push_back(insert(r).objectId());
        db->commit();
    }

    // The records the interpreter accepts, one evaluation each.
    std::vector<oid_t> evaluated(dbQuery &q)
    {
        std::vector<oid_t> accepted;
        // The interpreter runs under a shared lock opened here and closed by the commit after the
        // loop.
        db->beginTransaction(dbDatabase::dbSharedLock);
        // The same row pointer and an offset of zero go with every record, so only the id changes
        // between evaluations.
        char const *row = db->getObject(dbTableOf<Sample>()->tableId);
        for (oid_t id : ids) {
            if (db->evaluateCondition(q.tree, id, row, size_t(0)))
                accepted.push_back(id);
        }
        db->commit();
        return accepted;
    }

    void check(dbQuery &q, std::string const &label)
    {
        dbCursor<Sample> c;
        ASSERT_GE(c.select(q), 0) << label;
        // The cursor's order need not match the order of ids, so both sides are sorted before they
        // are compared.
        std::vector<oid_t> got = sorted(selectedIds(c));
        // The select's transaction is closed before evaluated opens its own shared lock.
        db->commit();
        ASSERT_NE(q.tree, nullptr);
        dbFieldTest direct;
        // EXPECT rather than ASSERT, so a condition that is not decided directly still has its
        // selection compared.
        EXPECT_TRUE(direct.prepare(q.tree, 0)) << label << ": not decided directly";
        EXPECT_EQ(got, sorted(evaluated(q))) << label;
    }
};

// All six operators meet each value, so the equal, below and above cases each meet NaN and the
// edges.
char const *const relations[] = {"=", "<>", ">", ">=", "<", "<="};

TEST_F(DirectConditions, ComparisonsWithLiterals)
{
    // Some values lie outside the field's range, such as 300 or -300 for i1, 70000 for i2, and
    // 1e300 for r4. No stored value can equal them, but they still order against every record.
    struct {
        char const *field;
        std::vector<char const *> values;
    } rows[] = {
        {"i1", {"0", "-128", "127", "-7", "300", "-300"}},
        {"i2", {"0", "-32768", "300", "70000"}},
        {"i4", {"0", "-7", "2147483647", "-2147483648", "5000000000"}},
        {"i8", {"0", "-1", "9223372036854775807", "5000000000"}},
        {"r4", {"0", "-0.0", "0.1", "1.5", "1e30", "-2.5", "1e300"}},
        {"r8", {"0", "-0.0", "0.1", "1.5", "1e300", "-1e300"}},
        {"s", {"''", "'a'", "'ab'", "'AB'", "'ab\xff'", "'\xa4\xa4\xa4\xe5'", "'b'"}},
    };
    for (auto const &r : rows) {
        for (char const *value : r.values) {
            for (char const *op : relations) {
                std::string text = std::string(r.field) + " " + op + " " + value;
                dbQuery q(text.c_str());
                check(q, text);
            }
        }
    }
}

TEST_F(DirectConditions, ComparisonsWithParameters)
{
    // kind gives the parameter's type, which may differ from the field's: i1 against an int8
    // parameter and r8 against a real4 one test conversion. s is tried both with an array and with
    // a pointer that is null.
    struct {
        char const *field;
        int kind;
        void *variable;
    } rows[] = {
        {"i1", dbQueryElement::int1Parameter, &bound.i1},   {"i2", dbQueryElement::int2Parameter, &bound.i2},
        {"i4", dbQueryElement::int4Parameter, &bound.i4},   {"i8", dbQueryElement::int8Parameter, &bound.i8},
        {"i1", dbQueryElement::int8Parameter, &bound.i8},   {"r4", dbQueryElement::real4Parameter, &bound.r4},
        {"r8", dbQueryElement::real8Parameter, &bound.r8},  {"r8", dbQueryElement::real4Parameter, &bound.r4},
        {"s", dbQueryElement::stringParameter, bound.s},    {"s", dbQueryElement::stringPointerParameter, &bound.sp},
    };
    for (auto const &r : rows) {
        for (char const *op : relations) {
            std::string text = std::string(r.field) + " " + op;
            dbQuery q;
            q = text.c_str();
            // The variable's address is stored, not its value, which the loop below relies on.
            q.append(r.kind, r.variable);
            check(q, text + " parameter " + std::to_string(r.kind));
        }
    }
    // the parameters are read again at every select
    dbQuery q;
    q = "i4 >";
    q.append(dbQueryElement::int4Parameter, &bound.i4);
    // The same q runs with three bounds. With i4 > 2, the stored values 0, MIN, MAX, -7, 100000,
    // 1, 3, 0, 1 and 2 leave records 3, 5 and 7.
    for (int32_t v : {-7, 2, 100000}) {
        bound.i4 = v;
        check(q, "i4 > " + std::to_string(v));
    }
}

TEST_F(DirectConditions, LikeWithLiteralsAndParameters)
{
    // With escape '!', the pattern 'a!%b' matches only the literal "a%b" of record 5, and 'ab!'
    // ends on the escape character itself. 'A%' checks case against record 9.
    char const *const patterns[] = {"'%'",       "''",      "'a%'",     "'%b'",      "'%b%'",   "'_'",
                                    "'__'",      "'a_b'",   "'a!%b' escape '!'", "'a!%%' escape '!'",
                                    "'ab!' escape '!'",    "'%\xa4\xe5'", "'\xa4%'", "'%%'",  "'a%b%'",
                                    "'ab\xff'",  "'A%'",    "'%\xff'"};
    for (char const *p : patterns) {
        std::string text = std::string("s like ") + p;
        dbQuery q(text.c_str());
        check(q, text);
    }
    // Each value is copied into bound.pattern before its queries are built. The pointer query
    // reads patternPointer, which the loop never changes.
    for (char const *value : {"a%", "%b%", "", "%", "_b", "ab\xff"}) {
        std::strcpy(bound.pattern, value);
        dbQuery q;
        q = "s like";
        q.append(dbQueryElement::stringParameter, bound.pattern);
        check(q, std::string("s like parameter ") + value);
        dbQuery viaPointer;
        viaPointer = "s like";
        viaPointer.append(dbQueryElement::stringPointerParameter, &bound.patternPointer);
        check(viaPointer, "s like pointer parameter");
    }
}

// Shapes that are not one field against a value go on through the interpreter.
TEST_F(DirectConditions, OtherShapesAreLeftToTheInterpreter)
{
    // Each text differs from one field against a value: a constant on the left, two fields,
    // arithmetic, a real against an integer field, negation, between, in, a function, or a
    // conjunction.
    for (char const *text : {"1 = i4", "i4 = i2", "i4 + 0 = 1", "s = s", "i4 = 1.5", "not i4 = 1", "i4 between 1 and 3",
                             "s like s", "s in ('a', 'b')", "'a' in s", "upper(s) = 'AB'", "i4 = 1 and s = 'a'"}) {
        dbQuery q(text);
        dbCursor<Sample> c;
        // Selecting first compiles q.tree before prepare is asked about it.
        ASSERT_GE(c.select(q), 0) << text;
        db->commit();
        dbFieldTest direct;
        EXPECT_FALSE(direct.prepare(q.tree, 0)) << text;
    }
}

} // namespace
