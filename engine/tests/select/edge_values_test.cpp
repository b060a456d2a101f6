// Selects on values at the edges: real zeros of both signs and NaN through the
// indices and a scan, and conditions too deep to compile.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "select_fixture.h"

// Gauge and Meter have the same fields, but only Gauge indexes level and ratio by hash and T-tree.
// RealZeros therefore runs each condition on both tables and expects the same record numbers from
// the index as from the scan. The tests cover positive and negative zeros matching each other
// through the indices, including after updates and removal. They also show NaN staying out of
// every range while infinities bound one, and conditions nested or chained 20000 deep failing the
// select with a message on stderr.
struct Gauge {
    int32_t no;
    double level;
    float ratio;
};
struct Meter {
    int32_t no;
    double level;
    float ratio;
};

DB_TABLE_DECLARE(Gauge);
DB_TABLE_DECLARE(Meter);
DB_TABLE(Gauge, DB_FIELD(no), DB_KEY(level, IndexHash | IndexTree), DB_KEY(ratio, IndexHash | IndexTree))
DB_TABLE(Meter, DB_FIELD(no), DB_FIELD(level), DB_FIELD(ratio))

using namespace stockora::test;

namespace {

class RealZeros : public SelectTest {
protected:
    // Returns the no of each selected record, sorted so that the order of the index path and the
    // scan path does not matter. A count of zero yields an empty vector without reading the
    // cursor.
    template<class T>
    std::vector<int32_t> numbers(char const *condition)
    {
        dbCursor<T> c;
        int n = c.select(condition);
        EXPECT_GE(n, 0) << condition;
        std::vector<int32_t> v;
        if (n > 0) {
            do {
                v.push_back(c->no);
            } while (c.next() != nullptr);
        }
        std::sort(v.begin(), v.end());
        return v;
    }
    // The hash index (Gauge) answers as the scan (Meter) does.
    void expect(char const *condition, std::vector<int32_t> const &expected)
    {
        EXPECT_EQ(numbers<Gauge>(condition), expected) << "indexed: " << condition;
        EXPECT_EQ(numbers<Meter>(condition), expected) << "scanned: " << condition;
    }
    // Selects exactly one record by no for update, overwrites both real fields and writes it back.
    // The caller commits.
    template<class T>
    void setLevel(int32_t no, double level, float ratio)
    {
        dbCursor<T> c(dbCursorForUpdate);
        std::string q = "no = " + std::to_string(no);
        ASSERT_EQ(c.select(q.c_str()), 1);
        c->level = level;
        c->ratio = ratio;
        c.update();
    }
};

TEST_F(RealZeros, NegativeZeroEqualsZeroThroughTheIndex)
{
    struct {
        int32_t no;
        double level;
        float ratio;
    } rows[] = {{1, 0.0, 0.0f}, {2, -0.0, -0.0f}, {3, 1.5, 1.5f}};
    for (auto &r : rows) {
        insert(Gauge{r.no, r.level, r.ratio});
        insert(Meter{r.no, r.level, r.ratio});
    }
    db->commit();
    // columns->next is the field after no. It is checked by name, so the two hash checks below
    // test level and its successor ratio.
    dbFieldDescriptor *level = dbTableOf<Gauge>()->columns->next;
    ASSERT_STREQ(level->name, "level");
    ASSERT_NE(level->hashTable, 0u);
    ASSERT_NE(level->next->hashTable, 0u);
    // "between -0.0 and 0.0" takes both records only if the two zeros compare equal.
    for (char const *q : {"level = 0.0", "level = -0.0", "level = 0", "ratio = 0.0", "ratio = -0.0",
                          "level between -0.0 and 0.0"})
        expect(q, {1, 2});
    // Negative zero is not unequal to 0.0, so only record 3 remains.
    expect("level <> 0.0", {3});
    double zero = 0.0, negativeZero = -0.0;
    for (double *v : {&zero, &negativeZero}) {
        dbQuery q;
        q = "level =";
        q.append(dbQueryElement::real8Parameter, v);
        dbCursor<Gauge> c;
        // Both zeros must find records 1 and 2, and signbit in the message tells which one failed.
        EXPECT_EQ(c.select(q), 2) << std::signbit(*v);
    }
    db->commit();

    // each zero turned into the other, then removed: the index follows
    setLevel<Gauge>(1, -0.0, -0.0f);
    setLevel<Gauge>(2, 0.0, 0.0f);
    db->commit();
    for (char const *q : {"level = 0.0", "level = -0.0", "ratio = 0.0", "ratio = -0.0"})
        EXPECT_EQ(numbers<Gauge>(q), (std::vector<int32_t>{1, 2})) << q;
    {
        dbCursor<Gauge> c(dbCursorForUpdate);
        ASSERT_EQ(c.select("no <= 2"), 2);
        c.removeSelection();
    }
    db->commit();
    // Once both zero records are removed, no zero of either sign finds anything, while 1.5 still
    // finds record 3.
    EXPECT_TRUE(numbers<Gauge>("level = 0.0").empty());
    EXPECT_TRUE(numbers<Gauge>("ratio = -0.0").empty());
    EXPECT_EQ(numbers<Gauge>("level = 1.5"), (std::vector<int32_t>{3}));
    db->commit();
}

// NaN satisfies no comparison; the T-tree keeps it above every number, so a
// range open above must still leave it out.
TEST_F(RealZeros, NaNIsInNoRange)
{
    double const inf = std::numeric_limits<double>::infinity();
    // Records 1 and 6 hold NaN, record 3 holds +inf and record 4 holds -inf.
    double const levels[] = {std::nan(""), 1.0, inf, -inf, 5.0, std::nan("")};
    for (int i = 0; i < 6; i++) {
        insert(Gauge{i + 1, levels[i], float(levels[i])});
        insert(Meter{i + 1, levels[i], float(levels[i])});
    }
    db->commit();
    // "not level < 1" is true for NaN, since NaN < 1 is false, so records 1 and 6 join 2, 3 and 5.
    // Record 4, -inf, stays out.
    struct {
        char const *condition;
        std::vector<int32_t> expected;
    } rows[] = {
        {"level > 1", {3, 5}},
        {"level >= 1", {2, 3, 5}},
        {"ratio > 1", {3, 5}},
        {"ratio >= -1e300", {2, 3, 5}},
        {"level < 5", {2, 4}},
        {"level between 1 and 1e300", {2, 5}},
        {"not level < 1", {1, 2, 3, 5, 6}},
        {"level > 1 order by level desc", {3, 5}},
    };
    for (auto const &r : rows)
        expect(r.condition, r.expected);
    // infinities as bounds, bound as parameters
    double minusInf = -inf, plusInf = inf;
    for (char const *text : {"level >=", "level <="}) {
        dbQuery q;
        q = text;
        // text[6] is the character after "level ", so ">=" gets minus infinity and "<=" plus
        // infinity. Each bound selects the four records that are not NaN.
        q.append(dbQueryElement::real8Parameter, text[6] == '>' ? &minusInf : &plusInf);
        dbCursor<Gauge> c;
        EXPECT_EQ(c.select(q), 4) << text;
    }
    db->commit();
}

// A condition too deep to compile fails the select like any other bad query.
TEST_F(RealZeros, TooDeepAConditionFailsTheSelect)
{
    insert(Meter{1, 0.0, 0.0f});
    db->commit();
    // Parentheses nested 20000 deep and, below, 20000 additions. For record 1 both mean true,
    // since 1 + 20000 = 20001.
    std::string deep(20000, '(');
    deep += "no = 1" + std::string(20000, ')');
    std::string chain = "no";
    for (int i = 0; i < 20000; i++)
        chain += " + 1";
    chain += " = 20001";
    for (std::string const &text : {deep, chain}) {
        dbCursor<Meter> c;
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.select(text.c_str()), -1);
        std::string err = testing::internal::GetCapturedStderr();
        // The message "Expression is too complex" is 25 characters long, so only its start is
        // compared.
        EXPECT_EQ(err.substr(0, 25), "Expression is too complex") << err;
        EXPECT_EQ(c.selectedCount(), 0u);
    }
    dbCursor<Meter> c;
    // Shallow nesting still selects, so the failure depends on depth alone.
    EXPECT_EQ(c.select("(((no = 1)))"), 1);
    db->commit();
}

} // namespace
