// Sorting selections: the array sort on any comparison, and the comparison of
// records by ORDER BY components of every key type.
#include "cursor_fixture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "expr.h"
#include "query.h"
#include "schema/value_order.h"

using namespace stockora::test;

struct Keys {
    bool b;
    int8_t i1;
    int16_t i2;
    int32_t i4;
    int64_t i8;
    float r4;
    double r8;
    char const *s;
    dbReference<Keys> ref;
    dbArray<int32_t> arr;
    char raw[4];
};
DB_TABLE_DECLARE(Keys);
DB_TABLE(Keys, DB_FIELD(b), DB_FIELD(i1), DB_FIELD(i2), DB_FIELD(i4), DB_FIELD(i8), DB_FIELD(r4), DB_FIELD(r8),
         DB_FIELD(s), DB_FIELD(ref), DB_FIELD(arr), DB_RAWBINARY(raw, nullptr))

namespace {

// ---- the array sort on plain values

std::vector<double> values;
// Ids index the global values vector, so the sort can be tested without a database. dbCompareReals
// ranks NaN above every number.
int compareValues(oid_t a, oid_t b)
{
    return dbCompareReals(values[a], values[b]);
}
int comparisons = 0;
// Counts the calls so a test can bound the work done on input that is already in order.
int countingCompare(oid_t a, oid_t b)
{
    comparisons += 1;
    return compareValues(a, b);
}
std::mt19937 chaos(3);
// Answers -1, 0 or 1 at random from a fixed seed: a comparison that is no order at all.
int randomCompare(oid_t, oid_t)
{
    return (int)(chaos() % 3) - 1;
}

std::vector<oid_t> identity(size_t n)
{
    std::vector<oid_t> ids(n);
    std::iota(ids.begin(), ids.end(), 0);
    return ids;
}

bool sortedByValue(const std::vector<oid_t> &ids)
{
    for (size_t i = 0; i + 1 < ids.size(); i++) {
        if (compareValues(ids[i], ids[i + 1]) > 0)
            return false;
    }
    return true;
}

// Ids 0 and 1 are swapped, but both keys are 1, so the array still ascends. The sort must keep
// that order and use exactly 7 - 1 = 6 comparisons.
TEST(ArraySort, AnAscendingArrayIsLeftAsItIs)
{
    values = {1, 1, 2, 2, 3, 5, 5};
    std::vector<oid_t> ids = identity(values.size());
    std::swap(ids[0], ids[1]); // equal keys: the order stays
    std::vector<oid_t> before = ids;
    comparisons = 0;
    dbSortIds(ids.data(), ids.size(), countingCompare);
    EXPECT_EQ(ids, before);
    EXPECT_EQ(comparisons, (int)ids.size() - 1);
}

// A strictly descending run of five is reversed outright, giving ids 4, 3, 2, 1, 0.
TEST(ArraySort, AStrictlyDescendingArrayIsReversed)
{
    values = {9, 7, 4, 2, 1};
    std::vector<oid_t> ids = identity(values.size());
    dbSortIds(ids.data(), ids.size(), compareValues);
    EXPECT_EQ(ids, (std::vector<oid_t>{4, 3, 2, 1, 0}));
}

// A named input shape: n values, each built from its index, n and a seeded generator.
struct Pattern {
    const char *name;
    size_t n;
    double (*value)(size_t i, size_t n, std::mt19937 &rng);
};

// In justAboveInsertion, 37 and 51 share no factor, so (i * 37) % 51 yields each value from 0 to
// 50 exactly once.
const Pattern patterns[] = {
    {"random", 1000, [](size_t, size_t, std::mt19937 &rng) { return double(rng() % 1000); }},
    {"fewKeys", 5000, [](size_t, size_t, std::mt19937 &rng) { return double(rng() % 3); }},
    {"organPipe", 4000, [](size_t i, size_t n, std::mt19937 &) { return double(i < n / 2 ? i : n - i); }},
    {"sawtooth", 3000, [](size_t i, size_t, std::mt19937 &) { return double(i % 64); }},
    {"almostSorted", 2000, [](size_t i, size_t, std::mt19937 &rng) { return double(rng() % 50 == 0 ? 0 : i); }},
    {"justAboveInsertion", 51, [](size_t i, size_t, std::mt19937 &) { return double((i * 37) % 51); }},
    {"small", 7, [](size_t i, size_t, std::mt19937 &) { return double((i * 5) % 7); }},
    {"withNaN", 3000,
     [](size_t, size_t, std::mt19937 &rng) {
         return rng() % 5 == 0 ? std::numeric_limits<double>::quiet_NaN() : double(rng() % 100);
     }},
};

class ArraySortPatterns : public ::testing::TestWithParam<Pattern> {};

// Neighbours must ascend by value. Sorting the result as plain ids must give 0 to n-1, which
// proves nothing was lost or duplicated.
TEST_P(ArraySortPatterns, SortsEveryPattern)
{
    const Pattern &p = GetParam();
    std::mt19937 rng(11);
    values.resize(p.n);
    for (size_t i = 0; i < p.n; i++)
        values[i] = p.value(i, p.n, rng);
    std::vector<oid_t> ids = identity(p.n);
    dbSortIds(ids.data(), ids.size(), compareValues);
    EXPECT_TRUE(sortedByValue(ids)) << p.name;
    std::vector<oid_t> sortedIds = ids;
    std::sort(sortedIds.begin(), sortedIds.end());
    EXPECT_EQ(sortedIds, identity(p.n)) << "a permutation";
}

INSTANTIATE_TEST_SUITE_P(Cases, ArraySortPatterns, ::testing::ValuesIn(patterns),
                         [](const auto &info) { return std::string(info.param.name); });

// -0.0 and 0.0 compare equal, as numbers do.
TEST(ArraySort, NaNsGoLastAndEqualThemselves)
{
    double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(dbCompareReals(nan, nan), 0);
    EXPECT_EQ(dbCompareReals(nan, 1e308), 1);
    EXPECT_EQ(dbCompareReals(-1e308, nan), -1);
    EXPECT_EQ(dbCompareReals(-0.0, 0.0), 0);
}

// At every size from 2 to 5000, a random comparison may produce any order, but the result must
// still be a permutation of the input.
TEST(ArraySort, AComparisonThatIsNoOrderStaysInsideTheArray)
{
    for (size_t n : {2u, 30u, 51u, 500u, 5000u}) {
        std::vector<oid_t> ids = identity(n);
        dbSortIds(ids.data(), ids.size(), randomCompare);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, identity(n)) << n;
    }
}

// ---- records by ORDER BY components

class Sorting : public CursorTest {
protected:
    // Keys is bound on top of the fixture's two tables.
    void SetUp() override
    {
        CursorTest::SetUp();
        bindTables(*db, {dbTableOf<Keys>()});
    }
    oid_t insertKeys(Keys &k)
    {
        dbAnyReference ref;
        db->insertRecord(dbTableOf<Keys>(), &ref, &k);
        return ref.objectId();
    }
    // Columns form a linked list in DB_TABLE order, so ordinal 0 is b and ordinal 10 is raw.
    dbFieldDescriptor *field(int ordinal)
    {
        dbFieldDescriptor *fd = dbTableOf<Keys>()->columns;
        while (ordinal-- > 0)
            fd = fd->next;
        return fd;
    }
    // Reads both stored images by id and compares them component by component.
    int compare(oid_t a, oid_t b, dbOrderComponent *order)
    {
        return compareRecords(db.get(), db->getObject(a), a, db->getObject(b), b, order);
    }
};

// lo and hi differ in every field, with hi the greater each time, and c repeats lo. For all 11
// fields, a must come before b, b after a, a must equal c, and setting ascending to 0 must reverse
// the result.
TEST_F(Sorting, EveryFieldTypeComparesInItsOwnWay)
{
    int32_t one[] = {1}, two[] = {1, 2};
    Keys lo{}, hi{};
    lo.b = false, hi.b = true;
    lo.i1 = -100, hi.i1 = 100; // signed, not as bytes
    lo.i2 = -30000, hi.i2 = 30000;
    lo.i4 = -2000000000, hi.i4 = 2000000000; // a difference would overflow
    lo.i8 = -(int64_t(1) << 40), hi.i8 = int64_t(1) << 40;
    // A NaN float sorts above -1.5.
    lo.r4 = -1.5f, hi.r4 = std::numeric_limits<float>::quiet_NaN();
    lo.r8 = 0.25, hi.r8 = 0.5;
    lo.s = "abc", hi.s = "abd";
    lo.ref = 5, hi.ref = 0x80000000u; // unsigned ids
    // {1} is a prefix of {1, 2}, so the shorter array comes first.
    lo.arr.assign(one, 1), hi.arr.assign(two, 2);
    std::memcpy(lo.raw, "aaaa", 4), std::memcpy(hi.raw, "aaab", 4);
    oid_t a = insertKeys(lo), b = insertKeys(hi), c = insertKeys(lo);
    for (int ordinal = 0; ordinal < 11; ordinal++) {
        dbOrderComponent oc;
        oc.field = field(ordinal);
        EXPECT_LT(compare(a, b, &oc), 0) << oc.field->name;
        EXPECT_GT(compare(b, a, &oc), 0) << oc.field->name;
        EXPECT_EQ(compare(a, c, &oc), 0) << oc.field->name;
        oc.ascending = 0;
        EXPECT_GT(compare(a, b, &oc), 0) << oc.field->name;
    }
    db->commit();
}

// Number descending, then label ascending: the two 2s and the two 1s are split by label, giving
// 3m, 2a, 2b, 1y, 1z.
TEST_F(Sorting, EqualValuesFallThroughToTheNextComponent)
{
    std::vector<std::pair<int, const char *>> rows = {{2, "b"}, {1, "z"}, {2, "a"}, {1, "y"}, {3, "m"}};
    std::vector<oid_t> ids;
    for (auto &[no, label] : rows)
        ids.push_back(insert(no, label));
    dbTableDescriptor *t = dbTableOf<Row>();
    dbOrderComponent byLabel;
    byLabel.field = t->columns->next;
    dbOrderComponent byNo;
    byNo.field = t->columns;
    byNo.ascending = 0;
    byNo.next = &byLabel;
    Row buf{};
    dbAnyCursor c(*t, dbCursorViewOnly, &buf);
    selectIds(c, ids);
    c.selection.sort(db.get(), &byNo);
    std::vector<std::string> order;
    for (bool ok = c.gotoFirst(); ok; ok = c.gotoNext()) {
        c.fetch();
        order.push_back(std::to_string(buf.no) + buf.label);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"3m", "2a", "2b", "1y", "1z"}));
    db->commit();
}

// 2500 ids span three segments, and roughly one real in seven is NaN. After sorting by real and
// then number, no neighbouring pair may be out of order, and the set of ids must be unchanged.
TEST_F(Sorting, ASelectionAcrossSegmentsComesBackInOrder)
{
    std::mt19937 rng(5);
    std::vector<oid_t> ids;
    for (int i = 0; i < 2500; i++)
        ids.push_back(insert((int32_t)(rng() % 300), "r", rng() % 7 == 0 ? NAN : double(rng() % 90)));
    dbTableDescriptor *t = dbTableOf<Row>();
    dbOrderComponent byReal;
    byReal.field = t->columns->next->next;
    dbOrderComponent byNo;
    byNo.field = t->columns;
    byReal.next = &byNo;
    Row buf{};
    dbAnyCursor c(*t, dbCursorViewOnly, &buf);
    selectIds(c, ids);
    c.selection.sort(db.get(), &byReal);
    std::vector<oid_t> after = selected(c);
    ASSERT_EQ(after.size(), ids.size());
    for (size_t i = 0; i + 1 < after.size(); i++)
        ASSERT_LE(compare(after[i], after[i + 1], &byReal), 0) << i;
    std::sort(after.begin(), after.end());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(after, ids);
    db->commit();
}

// An ORDER BY expression evaluated by a stand-in for the interpreter: the
// record's number, as the expression's type.
void evaluateNumber(dbDatabase *db, dbExprNode *expr, oid_t id, dbSortKey &key, std::string &scratch)
{
    // Writes the record's number into every key slot, so the expression's type alone decides which
    // slot compareRecords reads. scratch keeps the string alive for the comparison.
    Row r{};
    dbFieldDescriptor::fetchRecordFields(dbTableOf<Row>()->columns, (uint8_t *)&r, (const uint8_t *)db->getObject(id));
    key.intValue = r.no;
    key.realValue = r.no;
    key.refValue = (oid_t)r.no;
    scratch = std::to_string(r.no);
    key.stringValue = scratch.c_str();
    (void)expr;
}

TEST_F(Sorting, ExpressionsCompareByTheirType)
{
    oid_t small = insert(-5), big = insert(12);
    // The global evaluator is swapped for evaluateNumber here and restored at the end of the test.
    dbSortKeyEvaluator saved = dbEvaluateSortKey;
    dbEvaluateSortKey = evaluateNumber;
    dbExprNode *expr = new dbExprNode(int64_t(0));
    struct Case {
        uint8_t type;
        int expected; // sign of compare(small, big)
    } cases[] = {
        {dbExprNode::tpInteger, -1}, {dbExprNode::tpBoolean, 0}, {dbExprNode::tpReal, -1},
        {dbExprNode::tpString, -1}, // "-5" before "12" byte-wise
        {dbExprNode::tpReference, 1}, // -5 as an unsigned id
    };
    for (const Case &k : cases) {
        expr->type = k.type;
        dbOrderComponent oc;
        oc.expression = expr;
        int r = compare(small, big, &oc);
        EXPECT_EQ((r > 0) - (r < 0), k.expected) << int(k.type);
    }
    expr->type = dbExprNode::tpInteger;
    delete expr;
    dbEvaluateSortKey = saved;
    db->commit();
}

} // namespace
