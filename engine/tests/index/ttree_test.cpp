// T-tree index: page shapes at the edges, ranges, early stop, traversals,
// purge and drop, and random workloads against a model for every key type
// across commits and rollbacks.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>

#include "index_fixture.h"

using namespace stockora::test;

namespace {

// ---- a tree over int4 keys

class TreeIndex : public IndexTest {
protected:
    // Each test runs inside the write transaction opened here, starting from an empty tree.
    void SetUp() override
    {
        IndexTest::SetUp();
        write();
        tree = dbTreeIndex::create(db.get());
    }
    // Creates a record with key v, inserts it and returns its id, so tests can remove it later.
    oid_t add(int32_t v)
    {
        oid_t id = newRecord();
        setValue(id, int4Key, v);
        insert(id);
        return id;
    }
    void insert(oid_t id)
    {
        dbTreeIndex::insert(db.get(), tree, id, int4Key.type, int4Key.size, &dbRawBinaryCompare, int4Key.offset);
    }
    void remove(oid_t id)
    {
        dbTreeIndex::remove(db.get(), tree, id, int4Key.type, int4Key.size, &dbRawBinaryCompare, int4Key.offset);
    }
    // A root of 0 means the tree has no pages (see EmptyTreeFindsAndWalksNothing).
    oid_t rootPage() { return ((const dbTreeRoot *)db->getInternalObject(tree))->root; }
    const dbTreePage &pageAt(oid_t id) { return *(const dbTreePage *)db->getInternalObject(id); }
    struct Result {
        std::vector<int32_t> keys;
        bool complete;
        uint32_t probes;
    };
    // A null bound leaves that side open. keys come in the order the search reports them, complete
    // is find's result and probes counts what the search visited.
    Result range(const int32_t *low, bool lowIncl, const int32_t *high, bool highIncl)
    {
        Collector c;
        dbIndexSearch sc = search(c, int4Key);
        sc.lowKey = low;
        sc.lowInclusive = lowIncl;
        sc.highKey = high;
        sc.highInclusive = highIncl;
        Result r;
        r.complete = dbTreeIndex::find(tree, sc);
        r.probes = sc.probes;
        for (oid_t id : c.ids)
            r.keys.push_back(value<int32_t>(id, int4Key));
        return r;
    }
    std::string shapeProblems() { return inspectTree(*db, tree, int4Key).problems; }

    oid_t tree = 0;
};

// 125 keys fill the root. The 126th, being greater than every key, goes to a new right page while
// the root stays the same page.
TEST_F(TreeIndex, FullPageSendsTheNextKeyToANewRightPage)
{
    for (int v = 0; v < 125; v++)
        add(v);
    oid_t root = rootPage();
    EXPECT_EQ(pageAt(root).nItems, 125);
    EXPECT_EQ(pageAt(root).right, 0u);
    add(125);
    ASSERT_EQ(rootPage(), root);
    const dbTreePage &p = pageAt(root);
    EXPECT_EQ(p.nItems, 125);
    EXPECT_EQ(p.balance, 1);
    ASSERT_NE(p.right, 0u);
    EXPECT_EQ(pageAt(p.right).nItems, 1);
    EXPECT_EQ(value<int32_t>(pageAt(p.right).items[0], int4Key), 125);
    EXPECT_EQ(shapeProblems(), "");
    commitAndCheck();
}

// Keys 10..134 fill the root page; ids[k] holds key 10 + k.
TEST_F(TreeIndex, RemovalRefillsAPageWithASubtreeAndEqualFirstKeyGoesToTheFront)
{
    std::vector<oid_t> ids;
    for (int v = 10; v < 135; v++)
        ids.push_back(add(v));
    oid_t low = add(5); // the full root sends it into a new left page
    oid_t root = rootPage();
    ASSERT_NE(pageAt(root).left, 0u);
    // Removes key 60 from the root, leaving 124 items.
    remove(ids[50]);
    EXPECT_EQ(pageAt(root).nItems, 124);
    // A page with room takes a key equal to its first key at the front, though it has a left subtree.
    oid_t tenAgain = add(10);
    EXPECT_EQ(pageAt(root).nItems, 125);
    EXPECT_EQ(pageAt(root).items[0], tenAgain);
    // Keys 70 and 71 go, leaving 123 items.
    remove(ids[60]);
    remove(ids[61]);
    EXPECT_EQ(pageAt(root).nItems, 123);
    EXPECT_NE(pageAt(root).left, 0u);
    // One more: the page takes the greatest id of its left subtree, which empties and goes.
    oid_t leftPage = pageAt(root).left;
    // Key 80 goes. The root refills from its left subtree's greatest id, key 5 (low), which goes
    // to the front, so the count stays 123. The left page is then empty and is freed.
    remove(ids[70]);
    EXPECT_EQ(rootPage(), root);
    EXPECT_EQ(pageAt(root).nItems, 123);
    EXPECT_EQ(pageAt(root).items[0], low);
    EXPECT_EQ(pageAt(root).left, 0u);
    EXPECT_EQ(pageAt(root).balance, 0);
    // A freed handle has dbFreeHandleMarker set in its position.
    EXPECT_NE(db->getPos(leftPage) & dbFreeHandleMarker, 0u);
    EXPECT_EQ(shapeProblems(), "");
    commitAndCheck();
}

TEST_F(TreeIndex, BoundKindsAtRunsOfEqualKeys)
{
    // 3 x 300 equal keys spread over several pages.
    for (int i = 0; i < 900; i++)
        add(i % 3);
    ASSERT_EQ(shapeProblems(), "");
    int32_t one = 1, zero = 0, two = 2;
    // An exclusive low of 1 with no high yields only the 2s. complete is true because the walk ran
    // to the end.
    Result r = range(&one, false, nullptr, false);
    EXPECT_EQ(r.keys, std::vector<int32_t>(300, 2)); // exclusive low drops every 1
    EXPECT_TRUE(r.complete);
    r = range(nullptr, false, &one, true);
    std::vector<int32_t> upToOne(300, 0);
    upToOne.insert(upToOne.end(), 300, 1);
    EXPECT_EQ(r.keys, upToOne); // inclusive high keeps every 1
    // complete is false whenever the walk meets a key beyond the high bound.
    EXPECT_FALSE(r.complete);   // stopped at the first 2
    r = range(&one, true, &one, true);
    EXPECT_EQ(r.keys, std::vector<int32_t>(300, 1));
    // Both bounds exclusive leave just the 1s; at 309 nothing lies strictly between 1 and 2.
    r = range(&zero, false, &two, false);
    EXPECT_EQ(r.keys, std::vector<int32_t>(300, 1));
    r = range(&one, false, &two, false);
    EXPECT_TRUE(r.keys.empty());
    commitAndCheck();
}

TEST_F(TreeIndex, RangeBelowTheSmallestKeyWalksTheLeftmostPathOnly)
{
    // 7919 shares no factor with 3000, so i = 0..2999 gives each key 1000..3999 exactly once, in
    // scattered order.
    for (int i = 0; i < 3000; i++)
        add(1000 + (i * 7919) % 3000);
    TreeShape shape = inspectTree(*db, tree, int4Key);
    ASSERT_EQ(shape.problems, "");
    ASSERT_GE(shape.height, 3);
    int leftPath = 0;
    // Counts the pages from the root down the left links.
    for (oid_t p = rootPage(); p != 0; p = pageAt(p).left)
        leftPath++;
    int32_t high = 500;
    // A high bound of 500 lies below every key, so the search probes exactly one page per level of
    // the leftmost path and finds nothing.
    Result r = range(nullptr, false, &high, true);
    EXPECT_TRUE(r.keys.empty());
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.probes, (uint32_t)leftPath);
    commitAndCheck();
}

TEST_F(TreeIndex, TraversalsAreMirrorsAndStopAtTheLimit)
{
    std::vector<oid_t> byKey(500);
    for (int i = 0; i < 500; i++) {
        // 263 is prime and does not divide 500, so v takes each value 0..499 once; byKey[v] is the
        // id whose key is v.
        int32_t v = (i * 263) % 500;
        byKey[v] = add(v);
    }
    Collector forward, backward;
    EXPECT_TRUE(dbTreeIndex::traverseForward(db.get(), tree, forward.cursor()));
    EXPECT_TRUE(dbTreeIndex::traverseBackward(db.get(), tree, backward.cursor()));
    EXPECT_EQ(forward.ids, byKey);
    std::reverse(byKey.begin(), byKey.end());
    EXPECT_EQ(backward.ids, byKey);

    Filter even = [&](oid_t id) { return value<int32_t>(id, int4Key) % 2 == 0; };
    Collector filtered;
    filtered.limit = 10;
    // The backward walk meets evens 498, 496, …; the limit stops it after 10, and find then
    // reports false.
    EXPECT_FALSE(dbTreeIndex::traverseBackwardWithCondition(db.get(), tree, filtered.cursor(), asCondition(even)));
    ASSERT_EQ(filtered.ids.size(), 10u);
    for (size_t i = 0; i < 10; i++)
        EXPECT_EQ(value<int32_t>(filtered.ids[i], int4Key), 498 - 2 * (int)i);
    Collector none;
    // Without a limit the filtered walk visits all 250 even keys and reports true.
    EXPECT_TRUE(dbTreeIndex::traverseForwardWithCondition(db.get(), tree, none.cursor(), asCondition(even)));
    EXPECT_EQ(none.ids.size(), 250u);
    commitAndCheck();
}

TEST_F(TreeIndex, EmptyTreeFindsAndWalksNothing)
{
    Collector c;
    int32_t k = 1;
    EXPECT_TRUE(range(&k, true, &k, true).keys.empty());
    EXPECT_TRUE(dbTreeIndex::traverseForward(db.get(), tree, c.cursor()));
    EXPECT_TRUE(c.ids.empty());
    oid_t only = add(4);
    // Removing the only key frees its page and leaves the root at 0.
    remove(only);
    EXPECT_EQ(rootPage(), 0u);
    commitAndCheck();
}

TEST_F(TreeIndex, PurgeEmptiesAndDropFreesEverything)
{
    // 2000 keys over 97 values give long runs of equal keys over many pages.
    for (int i = 0; i < 2000; i++)
        add(i % 97);
    commitAndCheck();
    write();
    TreeShape before = inspectTree(*db, tree, int4Key);
    // purge frees every page but keeps the tree object, so add works again afterwards; drop at 387
    // frees the tree object too.
    dbTreeIndex::purge(db.get(), tree);
    EXPECT_EQ(rootPage(), 0u);
    for (oid_t p : before.pages)
        EXPECT_NE(db->getPos(p) & dbFreeHandleMarker, 0u);
    commitAndCheck(); // no page left marked in use
    write();
    add(3);
    EXPECT_EQ(range(nullptr, false, nullptr, false).keys, std::vector<int32_t>{3});
    dbTreeIndex::drop(db.get(), tree);
    EXPECT_NE(db->getPos(tree) & dbFreeHandleMarker, 0u);
    commitAndCheck();
}

TEST_F(TreeIndex, RollbackRestoresTheTree)
{
    std::vector<oid_t> ids;
    for (int i = 0; i < 1000; i++)
        ids.push_back(add(i));
    commitAndCheck();
    write();
    TreeShape committed = inspectTree(*db, tree, int4Key);
    for (int i = 0; i < 1000; i += 2)
        remove(ids[i]);
    for (int i = 0; i < 500; i++)
        add(-i);
    // Rollback discards the removes and inserts; read() opens a new transaction to inspect the
    // tree.
    db->rollback();
    read();
    TreeShape after = inspectTree(*db, tree, int4Key);
    EXPECT_EQ(after.problems, "");
    EXPECT_EQ(after.ids, committed.ids);
    // Equal page ids show that the committed pages themselves come back.
    EXPECT_EQ(after.pages, committed.pages);
    db->commit();
    EXPECT_EQ(checkDatabase(*db), "");
}

// ---- prefix ranges on strings, as a LIKE 'prefix%' search builds them

class StringTree : public IndexTest {
protected:
    void SetUp() override
    {
        IndexTest::SetUp();
        write();
        tree = dbTreeIndex::create(db.get());
    }
    void add(const std::string &s)
    {
        oid_t id = newRecord();
        setString(id, s);
        dbTreeIndex::insert(db.get(), tree, id, stringKey.type, stringKey.size, &dbRawBinaryCompare,
                            stringKey.offset);
    }
    std::vector<std::string> withPrefix(std::string prefix)
    {
        std::string high = prefix;
        bool highIncl = false;
        // The high bound is the prefix with its last byte raised by one, for example "abc" becomes
        // "abd" exclusive. A last byte of 255 cannot be raised, so three more 0xff bytes are
        // appended and the bound made inclusive: "ab\xff" gives "ab\xff\xff\xff\xff". The prefix
        // must not be empty, since back() is read.
        if ((unsigned char)high.back() == 255) {
            high += "\xff\xff\xff";
            highIncl = true;
        } else {
            high.back() = (char)(high.back() + 1);
        }
        Collector c;
        dbIndexSearch sc = search(c, stringKey);
        sc.lowKey = prefix.c_str();
        sc.lowInclusive = 1;
        sc.highKey = high.c_str();
        sc.highInclusive = highIncl;
        dbTreeIndex::find(tree, sc);
        std::vector<std::string> out;
        for (oid_t id : c.ids)
            out.push_back(stringValue(id));
        return out;
    }
    oid_t tree = 0;
};

TEST_F(StringTree, PrefixRangesFollowStoredBytes)
{
    // The expected orders at 468 and 471 put bytes 0x80 and above after ASCII, so keys compare as
    // unsigned bytes.
    const char *texts[] = {"abd", "abc", "ab", "abcz", "a", "b", "ab\xff", "ab\xff\x01", "ab\xfe",
                           "\xa4\xa4", "\xa4\xa4\xa4\xe5", "\xa4\xa5", "", "ac"};
    for (int round = 0; round < 30; round++) // equal keys over several pages
        for (const char *t : texts)
            add(t);
    ASSERT_EQ(inspectTree(*db, tree, stringKey).problems, "");
    struct {
        std::string prefix;
        std::vector<std::string> matches;
    } cases[] = {
        {"abc", {"abc", "abcz"}},
        {"ab", {"ab", "abc", "abcz", "abd", "ab\xfe", "ab\xff", "ab\xff\x01"}},
        {"ab\xff", {"ab\xff", "ab\xff\x01"}},
        {"\xa4\xa4", {"\xa4\xa4", "\xa4\xa4\xa4\xe5"}},
        {"z", {}},
    };
    for (auto &c : cases) {
        std::vector<std::string> expected;
        for (const std::string &m : c.matches)
            expected.insert(expected.end(), 30, m);
        EXPECT_EQ(withPrefix(c.prefix), expected) << c.prefix;
    }
    commitAndCheck();
}

// ---- random workloads for every key type

template<class N>
struct Keys {
    using Native = N;
    // The value's own bytes in memory, used as the search key.
    static std::string bytes(const N &v) { return std::string((const char *)&v, sizeof v); }
    static int cmp(const N &a, const N &b) { return a < b ? -1 : b < a ? 1 : 0; }
};
struct BoolKeys : Keys<uint8_t> {
    static constexpr KeyField field = boolKey;
    static uint8_t gen(std::mt19937 &r) { return (uint8_t)(r() % 2); }
};
struct Int1Keys : Keys<int8_t> {
    static constexpr KeyField field = int1Key;
    static int8_t gen(std::mt19937 &r) { return (int8_t)(r() % 256); }
};
struct Int2Keys : Keys<int16_t> {
    static constexpr KeyField field = int2Key;
    // Half the values come from the full 16-bit range and half from 0..39, so equal keys are
    // common.
    static int16_t gen(std::mt19937 &r) { return (int16_t)(r() % 2 ? r() : r() % 40); }
};
struct Int4Keys : Keys<int32_t> {
    static constexpr KeyField field = int4Key;
    // Three in four keys fall in -200..199; the rest span all of int32.
    static int32_t gen(std::mt19937 &r) { return r() % 4 ? (int32_t)(r() % 400) - 200 : (int32_t)r(); }
};
struct Int8Keys : Keys<int64_t> {
    static constexpr KeyField field = int8Key;
    static int64_t gen(std::mt19937 &r)
    {
        static const int64_t edges[] = {INT64_MIN, INT64_MAX, 0, -1, 1LL << 32, (1LL << 32) - 1};
        // Three in four draws come from six edge values, so duplicates and the range ends recur.
        return r() % 4 ? edges[r() % 6] : (int64_t)(((uint64_t)r() << 32) | r());
    }
};
struct RefKeys : Keys<uint32_t> {
    static constexpr KeyField field = refKey;
    // Two thirds fall in 0..49; the rest are 32 values 0x7FFFFFF0..0x8000000F, which cross the top
    // bit of 32 bits.
    static uint32_t gen(std::mt19937 &r) { return r() % 3 ? r() % 50 : 0x7FFFFFF0u + r() % 32; }
};
template<class F>
struct RealKeys : Keys<F> {
    // NaN above everything, all NaNs alike, -0 equal to 0
    static int cmp(const F &a, const F &b)
    {
        // A NaN beats any number by 1, a number loses to a NaN by -1, and two NaNs give 0. -0 and
        // 0 compare equal through <.
        int ra = std::isnan(a), rb = std::isnan(b);
        if (ra || rb)
            return ra - rb;
        return a < b ? -1 : b < a ? 1 : 0;
    }
    static F gen(std::mt19937 &r)
    {
        static const F special[] = {std::numeric_limits<F>::quiet_NaN(), -std::numeric_limits<F>::quiet_NaN(),
                                    INFINITY, -INFINITY, (F)0.0, (F)-0.0, (F)1.5, (F)-1e30};
        // One draw in three is special; the rest are multiples of 1/8 from -125 to 124.875.
        return r() % 3 == 0 ? special[r() % 8] : (F)((int)(r() % 2000) - 1000) / 8;
    }
};
struct Real4Keys : RealKeys<float> {
    static constexpr KeyField field = real4Key;
};
struct Real8Keys : RealKeys<double> {
    static constexpr KeyField field = real8Key;
};
struct RawKeys : Keys<std::array<uint8_t, 8>> {
    static constexpr KeyField field = rawKey;
    static Native gen(std::mt19937 &r)
    {
        static const uint8_t alphabet[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
        Native v{};
        // Only the first 3 of the 8 bytes vary, among 5 values, so at most 125 distinct keys
        // arise.
        for (int i = 0; i < 3; i++)
            v[i] = alphabet[r() % 5];
        return v;
    }
};
struct StringKeys {
    using Native = std::string;
    static constexpr KeyField field = stringKey;
    // The key bytes include the terminating zero, as the stored string key does.
    static std::string bytes(const std::string &v) { return v + '\0'; }
    // std::string::compare compares char as unsigned char, so this order matches the byte order
    // the tree uses.
    static int cmp(const std::string &a, const std::string &b) { return a.compare(b) < 0 ? -1 : a == b ? 0 : 1; }
    static std::string gen(std::mt19937 &r)
    {
        static const char alphabet[] = {'a', 'b', '\x7f', '\x80', '\xa4', '\xff'};
        std::string s;
        // Lengths run 0..4, so the empty string is a key too.
        for (int n = r() % 5; n > 0; n--)
            s += alphabet[r() % 6];
        return s;
    }
};

template<class K>
class TreeWorkload : public IndexTest {
protected:
    using N = typename K::Native;
    static constexpr const KeyField &f = K::field;

    void setNative(oid_t id, const N &v)
    {
        std::string b = K::bytes(v);
        // For strings, the zero byte that bytes() appended is dropped, since setString stores the
        // text itself.
        if (f.type == dbField::tpString)
            setString(id, b.substr(0, b.size() - 1));
        else
            setKey(id, f, b.data());
    }
    N native(oid_t id)
    {
        if constexpr (std::is_same_v<N, std::string>)
            return stringValue(id);
        else
            return value<N>(id, f);
    }
    void insert(oid_t id) { dbTreeIndex::insert(db.get(), tree, id, f.type, f.size, &dbRawBinaryCompare, f.offset); }
    void remove(oid_t id) { dbTreeIndex::remove(db.get(), tree, id, f.type, f.size, &dbRawBinaryCompare, f.offset); }

    // The tree holds exactly the model's ids, in key order.
    void checkShape()
    {
        TreeShape shape = inspectTree(*db, tree, f);
        ASSERT_EQ(shape.problems, "");
        ASSERT_EQ(shape.ids.size(), model.size());
        for (size_t i = 0; i < shape.ids.size(); i++) {
            ASSERT_EQ(model.count(shape.ids[i]), 1u);
            if (i > 0) {
                // Ids must come in nondecreasing key order by the model's comparison.
                ASSERT_LE(K::cmp(model[shape.ids[i - 1]], model[shape.ids[i]]), 0);
            }
        }
        Collector forward, backward;
        ASSERT_TRUE(dbTreeIndex::traverseForward(db.get(), tree, forward.cursor()));
        ASSERT_TRUE(dbTreeIndex::traverseBackward(db.get(), tree, backward.cursor()));
        ASSERT_EQ(forward.ids, shape.ids);
        // Reversing the backward walk must give the forward order.
        std::reverse(backward.ids.begin(), backward.ids.end());
        ASSERT_EQ(backward.ids, shape.ids);
    }

    // A random range against the model: ids, order, result, limit and filter.
    void checkRange()
    {
        // Each bound is left open one time in four.
        bool hasLow = rng() % 4 != 0, hasHigh = rng() % 4 != 0;
        N low = K::gen(rng), high = K::gen(rng);
        // Only half of the inverted pairs are swapped, so empty ranges with high below low are
        // queried too.
        if (hasLow && hasHigh && rng() % 2 && K::cmp(high, low) < 0)
            std::swap(low, high);
        bool lowIncl = rng() % 2, highIncl = rng() % 2;
        std::string lowBytes = K::bytes(low), highBytes = K::bytes(high);
        auto aboveLow = [&](const N &k) { return !hasLow || K::cmp(k, low) > 0 || (lowIncl && K::cmp(k, low) == 0); };
        auto beyondHigh = [&](const N &k) { return hasHigh && (K::cmp(k, high) > 0 || (!highIncl && K::cmp(k, high) == 0)); };
        std::vector<oid_t> expected;
        bool stops = false;
        for (auto &[id, k] : model) {
            if (aboveLow(k) && !beyondHigh(k))
                expected.push_back(id);
            // stops is true when some key at or above the low bound lies beyond the high bound.
            // The walk then meets it, and find reports an incomplete result.
            if (aboveLow(k) && beyondHigh(k))
                stops = true;
        }
        auto run = [&](Collector &c, Filter *filter) {
            dbIndexSearch sc = search(c, f);
            sc.lowKey = hasLow ? lowBytes.data() : nullptr;
            sc.lowInclusive = lowIncl;
            sc.highKey = hasHigh ? highBytes.data() : nullptr;
            sc.highInclusive = highIncl;
            sc.condition = filter ? asCondition(*filter) : nullptr;
            return dbTreeIndex::find(tree, sc);
        };
        Collector all;
        bool complete = run(all, nullptr);
        EXPECT_EQ(complete, !stops); // it stops at the first id in order beyond the high bound
        for (size_t i = 1; i < all.ids.size(); i++)
            ASSERT_LE(K::cmp(model[all.ids[i - 1]], model[all.ids[i]]), 0);
        std::vector<oid_t> found = all.ids;
        // model iterates in id order, so expected is already sorted by id.
        std::sort(found.begin(), found.end());
        ASSERT_EQ(found, expected);
        if (all.ids.size() >= 2) {
            Collector some;
            // The limit runs from 1 to size - 1, so it always cuts the walk short, and find
            // reports false.
            some.limit = 1 + rng() % (all.ids.size() - 1);
            EXPECT_FALSE(run(some, nullptr));
            EXPECT_EQ(some.ids, std::vector<oid_t>(all.ids.begin(), all.ids.begin() + some.limit));
        }
        Filter odd = [](oid_t id) { return id % 2 == 1; };
        Collector filtered;
        run(filtered, &odd);
        std::vector<oid_t> expectedOdd;
        // With the filter, find must return exactly the odd ids of the unfiltered result, in the
        // same order.
        std::copy_if(all.ids.begin(), all.ids.end(), std::back_inserter(expectedOdd), odd);
        EXPECT_EQ(filtered.ids, expectedOdd);
    }

    void workload(int rounds, int ops)
    {
        write();
        tree = dbTreeIndex::create(db.get());
        commitAndCheck();
        std::map<oid_t, N> saved;
        for (int round = 0; round < rounds; round++) {
            write();
            for (int op = 0; op < ops; op++) {
                // growing rounds, then a shrinking one that takes the tree down again
                unsigned what = rng() % 10, inserts = round % 4 == 3 ? 2 : 6;
                // An empty model forces an insert, since there is nothing to remove.
                if (what < inserts || model.empty()) {
                    oid_t id = newRecord();
                    N k = K::gen(rng);
                    setNative(id, k);
                    insert(id);
                    model[id] = k;
                } else {
                    auto it = model.begin();
                    std::advance(it, rng() % model.size());
                    oid_t id = it->first;
                    remove(id);
                    model.erase(it);
                    if (what < inserts + 2) { // an update of the key
                        N k = K::gen(rng);
                        setNative(id, k);
                        insert(id);
                        model[id] = k;
                    }
                }
            }
            checkShape();
            for (int q = 0; q < 25; q++)
                checkRange();
            // Rounds 1, 4, 7 and 10 are rolled back, and the model returns to its state at the
            // last commit. commit then ends the read transaction.
            if (round % 3 == 1) {
                db->rollback();
                model = saved;
                read();
                checkShape();
                db->commit();
            } else {
                commitAndCheck();
                // saved follows only committed states, which is what a rollback must restore.
                saved = model;
            }
        }
        EXPECT_EQ(checkDatabase(*db), "");
    }

    std::mt19937 rng{1215};
    std::map<oid_t, N> model;
    oid_t tree = 0;
};

using KeyKinds = ::testing::Types<BoolKeys, Int1Keys, Int2Keys, Int4Keys, Int8Keys, RefKeys, Real4Keys,
                                  Real8Keys, RawKeys, StringKeys>;
TYPED_TEST_SUITE(TreeWorkload, KeyKinds);

TYPED_TEST(TreeWorkload, MatchesTheModelAcrossCommitsAndRollbacks)
{
    // 12 rounds of 1500 operations, with the shape and 25 ranges checked after each round.
    this->workload(12, 1500);
}

} // namespace

namespace {

// Many pages filled in random order and emptied again: leaves of every fill
// empty out, so the tree shrinks through every rotation case.
TEST_F(TreeIndex, GrowsAndShrinksThroughEveryRotation)
{
    std::mt19937 rng(77);
    std::vector<oid_t> ids;
    // A full shape check every 1000 steps keeps the test's cost bounded.
    auto checkEvery = [&](size_t i) {
        if (i % 1000 == 0) {
            ASSERT_EQ(shapeProblems(), "") << i;
        }
    };
    for (size_t i = 0; i < 30000; i++) {
        // 30000 keys drawn from 0..99999, so some keys repeat.
        ids.push_back(add((int32_t)(rng() % 100000)));
        checkEvery(i);
    }
    // Removal in shuffled order empties pages all over the tree, not just at one end.
    std::shuffle(ids.begin(), ids.end(), rng);
    for (size_t i = 0; i < ids.size(); i++) {
        remove(ids[i]);
        checkEvery(i);
    }
    EXPECT_EQ(rootPage(), 0u);
    commitAndCheck();
}

} // namespace
