// Hash index: layout, lookups, chain order, purge and drop, and a random
// workload against a model across commits and rollbacks.
#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "index_fixture.h"

using namespace stockora::test;

namespace {

// Int4 keys whose hash falls into the same bucket of a minimum-size table as 0.
std::vector<int32_t> keysInBucketZero(size_t n)
{
    // Searches upward from 0, keeping each value whose four bytes hash into bucket 0 of a
    // minHashSize table. The removal test asserts that the first hit is 0 itself.
    std::vector<int32_t> keys;
    for (int32_t v = 0; keys.size() < n; v++) {
        if (dbHashIndex::hashKeyBytes(&v, 4) % dbHashIndex::minHashSize == 0)
            keys.push_back(v);
    }
    return keys;
}

TEST(HashIndexFormulas, SizesAndHashes)
{
    // Each expected size is the smallest 2^k−1 that exceeds rows, and never below 16383. So 16382
    // gives 16383, but 16383 rows already needs 32767.
    struct {
        size_t rows;
        uint32_t size;
    } sizes[] = {{0, 16383}, {16382, 16383}, {16383, 32767}, {40000, 65535}, {65535, 131071}};
    for (auto &c : sizes)
        EXPECT_EQ(dbHashIndex::hashSizeFor(c.rows), c.size) << c.rows;
    // Traced with h = h*31 + byte from 0: 97 gives 97, then 97*31+98 = 3105, then 3105*31+99 =
    // 96354.
    EXPECT_EQ(dbHashIndex::hashKeyBytes("abc", 3), 96354u);
    EXPECT_EQ(dbHashIndex::hashKeyBytes("", 0), 0u);
    const unsigned char high[] = {0xFF, 0x80};
    // Signed chars would start from -1. The expected 7905+128 = 8033 holds only for 255 and 128.
    EXPECT_EQ(dbHashIndex::hashKeyBytes(high, 2), 255u * 31 + 128); // bytes taken unsigned
}

class HashIndex : public IndexTest {
protected:
    void SetUp() override
    {
        IndexTest::SetUp();
        // IndexTest::SetUp ends with a commit, so create needs a fresh exclusive transaction.
        write();
        hash = dbHashIndex::create(db.get(), 0);
        strings = dbHashIndex::create(db.get(), 0);
    }
    oid_t addInt(int32_t v)
    {
        oid_t id = newRecord();
        setValue(id, int4Key, v);
        dbHashIndex::insert(db.get(), hash, id, int4Key.type, int4Key.size, int4Key.offset, 1);
        return id;
    }
    oid_t addString(const std::string &s)
    {
        oid_t id = newRecord();
        setString(id, s);
        dbHashIndex::insert(db.get(), strings, id, stringKey.type, stringKey.size, stringKey.offset, 1);
        return id;
    }
    // An equality search: both bounds are v and both are inclusive. The Collector's limit caps the
    // ids, because collect returns false once it is reached.
    std::vector<oid_t> findInt(int32_t v, Filter *filter = nullptr, size_t limit = SIZE_MAX)
    {
        Collector c;
        c.limit = limit;
        dbIndexSearch sc = search(c, int4Key);
        sc.lowKey = sc.highKey = &v;
        sc.lowInclusive = sc.highInclusive = 1;
        if (filter)
            sc.condition = asCondition(*filter);
        dbHashIndex::find(hash, sc);
        return c.ids;
    }
    std::vector<oid_t> findString(const char *s)
    {
        Collector c;
        // Only the bounds are set, and the inclusive flags stay zero from search(). The string
        // tests expect exact matches regardless.
        dbIndexSearch sc = search(c, stringKey);
        sc.lowKey = sc.highKey = s;
        dbHashIndex::find(strings, sc);
        return c.ids;
    }
    // Reads the header's count of non-empty buckets straight from the mapped object.
    uint32_t usedBuckets(oid_t h) { return ((const dbHashHeader *)db->getInternalObject(h))->usedBuckets; }

    oid_t hash = 0, strings = 0;
};

TEST_F(HashIndex, CreationLaysOutContiguousZeroedBucketPages)
{
    // 40000 rows give 65535 buckets, plus one last slot, so 65536 slots. At 1024 slots per page
    // that is the 64 pages checked below.
    oid_t big = dbHashIndex::create(db.get(), 40000);
    const dbHashHeader hdr = *(const dbHashHeader *)db->getInternalObject(big);
    EXPECT_EQ(db->getPos(big) & dbInternalObjectMarker, (offs_t)dbHashTableMarker);
    EXPECT_EQ(hdr.hashSize, 65535u);
    EXPECT_EQ(hdr.usedBuckets, 0u);
    // Removing the page marker from the position leaves the raw file offset, which must be
    // page-aligned.
    offs_t first = db->getPos(hdr.firstPage) - dbPageObject;
    EXPECT_EQ(first % dbPageSize, 0u);
    for (oid_t i = 0; i < 64; i++) {
        // Each page sits right after the previous one, so bucket b is found at firstPage + b/1024
        // without any lookup.
        EXPECT_EQ(db->getPos(hdr.firstPage + i), first + dbPageSize * i + dbPageObject) << i;
        const char *p = db->getInternalObject(hdr.firstPage + i);
        // A zero slot means an empty bucket, so a fresh table must be all zeros.
        EXPECT_TRUE(std::all_of(p, p + dbPageSize, [](char c) { return c == 0; })) << i;
    }
    EXPECT_EQ(inspectHash(*db, big, int4Key).problems, "");
    commitAndCheck();
}

TEST_F(HashIndex, EqualKeysComeOutMostRecentFirst)
{
    oid_t a = addInt(7), b = addInt(8), c = addInt(7), d = addInt(7);
    // Each insert goes in at the head of its chain, so d, inserted last, comes out first.
    EXPECT_EQ(findInt(7), (std::vector<oid_t>{d, c, a}));
    EXPECT_EQ(findInt(8), (std::vector<oid_t>{b}));
    EXPECT_TRUE(findInt(9).empty());
    Filter notC = [&](oid_t id) { return id != c; };
    EXPECT_EQ(findInt(7, &notC), (std::vector<oid_t>{d, a}));
    EXPECT_EQ(findInt(7, nullptr, 2), (std::vector<oid_t>{d, c})); // the cursor's limit stops the walk
    Collector all;
    int32_t seven = 7;
    dbIndexSearch sc = search(all, int4Key);
    // Only lowKey is set, highKey stays null, and the search still walks the chain. This shows the
    // hash find keys on the low bound alone.
    sc.lowKey = &seven;
    dbHashIndex::find(hash, sc);
    EXPECT_EQ(sc.probes, 3u); // one per item of the chain
    EXPECT_EQ(inspectHash(*db, hash, int4Key).problems, "");
    commitAndCheck();
}

TEST_F(HashIndex, RemovingTheOnlyItemEmptiesItsBucket)
{
    std::vector<int32_t> same = keysInBucketZero(2);
    ASSERT_EQ(same[0], 0);
    // 0 and same[1] share bucket 0 while 1 lies elsewhere, so three inserts fill two buckets.
    oid_t zero = addInt(0), wrap = addInt(same[1]), one = addInt(1);
    EXPECT_EQ(usedBuckets(hash), 2u);
    dbHashIndex::remove(db.get(), hash, zero, int4Key.type, int4Key.size, int4Key.offset);
    EXPECT_EQ(usedBuckets(hash), 2u); // the chain still holds the other key
    EXPECT_EQ(findInt(same[1]), (std::vector<oid_t>{wrap}));
    EXPECT_TRUE(findInt(0).empty());
    // Key 1 was alone in its bucket, so removing it drops the count to 1. Removing wrap then
    // empties bucket 0.
    dbHashIndex::remove(db.get(), hash, one, int4Key.type, int4Key.size, int4Key.offset);
    EXPECT_EQ(usedBuckets(hash), 1u);
    dbHashIndex::remove(db.get(), hash, wrap, int4Key.type, int4Key.size, int4Key.offset);
    EXPECT_EQ(usedBuckets(hash), 0u);
    EXPECT_EQ(inspectHash(*db, hash, int4Key).problems, "");
    commitAndCheck();
}

TEST_F(HashIndex, RemovingFromTheMiddleOfAChainKeepsTheRest)
{
    oid_t a = addInt(5), b = addInt(5), c = addInt(5);
    // The chain is committed first, so the middle removal works on committed pages.
    commitAndCheck();
    write();
    dbHashIndex::remove(db.get(), hash, b, int4Key.type, int4Key.size, int4Key.offset);
    EXPECT_EQ(findInt(5), (std::vector<oid_t>{c, a}));
    commitAndCheck();
    // A fresh shared transaction reads the committed chain again.
    read();
    EXPECT_EQ(findInt(5), (std::vector<oid_t>{c, a}));
}

TEST_F(HashIndex, StringKeysMatchWholeStringsOnly)
{
    // The empty string is still a real key: its stored size is 1, just the terminator.
    oid_t abc = addString("abc"), ab = addString("ab"), empty = addString("");
    oid_t big5 = addString("\xa4\xa4\xa4\xe5"); // stored text bytes above 0x7F
    EXPECT_EQ(findString("ab"), (std::vector<oid_t>{ab}));
    EXPECT_EQ(findString("abc"), (std::vector<oid_t>{abc}));
    EXPECT_EQ(findString(""), (std::vector<oid_t>{empty}));
    EXPECT_EQ(findString("\xa4\xa4\xa4\xe5"), (std::vector<oid_t>{big5}));
    // A prefix ("a") or an extension ("abcd") of a stored key must not match.
    EXPECT_TRUE(findString("a").empty());
    EXPECT_TRUE(findString("abcd").empty());
    EXPECT_EQ(inspectHash(*db, strings, stringKey).problems, "");
    commitAndCheck();
}

TEST_F(HashIndex, PurgedTableFindsNothingAndFillsAgain)
{
    // 300 records over 50 keys puts six records on each key.
    for (int i = 0; i < 300; i++)
        addInt(i % 50);
    commitAndCheck();
    write();
    // Purge keeps the header and its bucket pages but empties every bucket.
    dbHashIndex::purge(db.get(), hash);
    EXPECT_EQ(usedBuckets(hash), 0u);
    for (int v = 0; v < 50; v++)
        EXPECT_TRUE(findInt(v).empty());
    commitAndCheck(); // the items' space is back
    write();
    oid_t again = addInt(3);
    EXPECT_EQ(findInt(3), (std::vector<oid_t>{again}));
    commitAndCheck();
}

TEST_F(HashIndex, DropFreesEverything)
{
    for (int i = 0; i < 100; i++)
        addInt(i);
    commitAndCheck();
    write();
    // A minimum-size table has 16384 slots, which is the 16 pages of 1024 checked after the drop.
    // The page id is read before drop frees the header.
    oid_t firstPage = ((const dbHashHeader *)db->getInternalObject(hash))->firstPage;
    dbHashIndex::drop(db.get(), hash);
    EXPECT_NE(db->getPos(hash) & dbFreeHandleMarker, 0u);
    for (oid_t i = 0; i < 16; i++)
        EXPECT_NE(db->getPos(firstPage + i) & dbFreeHandleMarker, 0u) << i;
    commitAndCheck(); // the checker finds no space left marked
}

TEST_F(HashIndex, RollbackRestoresTheTable)
{
    oid_t a = addInt(1);
    commitAndCheck();
    write();
    // Neither the new item nor the removal is committed, so rollback must undo both.
    oid_t b = addInt(1);
    dbHashIndex::remove(db.get(), hash, a, int4Key.type, int4Key.size, int4Key.offset);
    EXPECT_EQ(findInt(1), (std::vector<oid_t>{b}));
    db->rollback();
    // The rollback ends the transaction, so reading needs a new one.
    read();
    EXPECT_EQ(findInt(1), (std::vector<oid_t>{a}));
    EXPECT_EQ(inspectHash(*db, hash, int4Key).problems, "");
    db->commit();
    EXPECT_EQ(checkDatabase(*db), "");
}

// Negative zero equals zero, as a scan compares reals: both file under one
// hash, whichever is stored and whichever is searched, in both widths.
class RealZeroKeys : public HashIndex {
protected:
    template<class T>
    oid_t add(oid_t table, const KeyField &f, T v)
    {
        oid_t id = newRecord();
        setValue(id, f, v);
        dbHashIndex::insert(db.get(), table, id, f.type, f.size, f.offset, 1);
        return id;
    }
    template<class T>
    std::vector<oid_t> find(oid_t table, const KeyField &f, T v)
    {
        Collector c;
        dbIndexSearch sc = search(c, f);
        sc.lowKey = sc.highKey = &v;
        sc.lowInclusive = sc.highInclusive = 1;
        dbHashIndex::find(table, sc);
        return c.ids;
    }
    void remove(oid_t table, const KeyField &f, oid_t id)
    {
        dbHashIndex::remove(db.get(), table, id, f.type, f.size, f.offset);
    }
    // An item filed the way files written before this rule file negative
    // zero: under the hash of its own bytes.
    template<class T>
    oid_t addUnderBytesHash(oid_t table, const KeyField &f, T v)
    {
        // Links an item at the head of the bucket's chain directly. The page index is bucket/1024
        // and the slot is bucket%1024, as inspectHash reads them. The hash covers the raw bytes,
        // bypassing hashKey.
        oid_t id = newRecord();
        setValue(id, f, v);
        uint32_t h = dbHashIndex::hashKeyBytes(&v, sizeof v);
        oid_t item = db->createInternalObject(dbHashTableItemMarker);
        const dbHashHeader hdr = *(const dbHashHeader *)db->getInternalObject(table);
        uint32_t bucket = h % hdr.hashSize;
        oid_t *slot = (oid_t *)db->putInternalObject(hdr.firstPage + bucket / 1024) + bucket % 1024;
        dbHashItem *it = (dbHashItem *)db->getInternalObject(item);
        it->next = *slot;
        it->recordId = id;
        it->hashCode = h;
        // usedBuckets rises only when the slot was empty, which keeps it equal to inspectHash's
        // chain count.
        if (*slot == 0)
            ((dbHashHeader *)db->putInternalObject(table))->usedBuckets += 1;
        *slot = item;
        return id;
    }
    template<class T>
    void bothWays(const KeyField &f)
    {
        oid_t table = dbHashIndex::create(db.get(), 0);
        // Negating zero gives negative zero, with the sign bit set, which the next line asserts.
        const T zero = 0, negativeZero = -T(0);
        ASSERT_TRUE(std::signbit(negativeZero));
        oid_t neg = add(table, f, negativeZero);
        oid_t pos = add(table, f, zero);
        EXPECT_EQ(dbHashIndex::hashKey(f.type, &negativeZero, sizeof(T)), dbHashIndex::hashKey(f.type, &zero, sizeof(T)));
        // pos was inserted after neg, so it heads the shared chain.
        EXPECT_EQ(find(table, f, zero), (std::vector<oid_t>{pos, neg}));
        EXPECT_EQ(find(table, f, negativeZero), (std::vector<oid_t>{pos, neg}));
        EXPECT_TRUE(find(table, f, T(1)).empty());
        EXPECT_EQ(inspectHash(*db, table, f).problems, "");

        // an update that writes the other zero leaves the index alone, as
        // equal values do; removing the record afterwards finds its item
        setValue(pos, f, negativeZero);
        setValue(neg, f, zero);
        EXPECT_EQ(inspectHash(*db, table, f).problems, "");
        EXPECT_EQ(find(table, f, zero), (std::vector<oid_t>{pos, neg}));
        remove(table, f, pos);
        EXPECT_EQ(find(table, f, negativeZero), (std::vector<oid_t>{neg}));
        remove(table, f, neg);
        EXPECT_TRUE(find(table, f, zero).empty());
        EXPECT_EQ(usedBuckets(table), 0u);
        EXPECT_EQ(inspectHash(*db, table, f).problems, "");
        commitAndCheck();
    }
    template<class T>
    void itemsOfOlderFiles(const KeyField &f)
    {
        oid_t table = dbHashIndex::create(db.get(), 0);
        const T zero = 0, negativeZero = -T(0);
        // old1 and old2 are filed under negative zero's own bytes, and now under the shared zero
        // hash.
        oid_t old1 = addUnderBytesHash(table, f, negativeZero);
        oid_t old2 = addUnderBytesHash(table, f, negativeZero);
        oid_t now = add(table, f, zero);
        // The expectation puts the normal hash's chain first, then the chain of the byte-hash
        // items, each newest first.
        EXPECT_EQ(find(table, f, zero), (std::vector<oid_t>{now, old2, old1}));
        EXPECT_EQ(find(table, f, negativeZero), (std::vector<oid_t>{now, old2, old1}));
        // the cursor's limit also stops the second chain
        Collector first;
        first.limit = 1;
        dbIndexSearch sc = search(first, f);
        sc.lowKey = sc.highKey = &zero;
        dbHashIndex::find(table, sc);
        EXPECT_EQ(first.ids, (std::vector<oid_t>{now}));
        // removable as stored, and after an update to the other zero
        remove(table, f, old1);
        // old2's record now holds positive zero, yet its item stays under the byte hash. The
        // removal must still find it.
        setValue(old2, f, zero);
        remove(table, f, old2);
        remove(table, f, now);
        EXPECT_TRUE(find(table, f, zero).empty());
        EXPECT_EQ(usedBuckets(table), 0u);
        commitAndCheck();
    }
};

TEST_F(RealZeroKeys, DoubleZeroBothWays) { bothWays<double>(real8Key); }
TEST_F(RealZeroKeys, FloatZeroBothWays) { bothWays<float>(real4Key); }
TEST_F(RealZeroKeys, DoubleItemsOfOlderFiles) { itemsOfOlderFiles<double>(real8Key); }
TEST_F(RealZeroKeys, FloatItemsOfOlderFiles) { itemsOfOlderFiles<float>(real4Key); }

// Random inserts, key changes and removes against a model; the model keeps,
// per key, the ids in insertion order, so the chain order is checked too.
template<class K>
struct HashModel {
    // Per key, the ids in insertion order.
    std::map<K, std::vector<oid_t>> byKey;
    // Maps each id to its current key. remove needs the id to be present here.
    std::map<oid_t, K> keyOf;
    void insert(oid_t id, const K &k)
    {
        byKey[k].push_back(id);
        keyOf[id] = k;
    }
    void remove(oid_t id)
    {
        auto &v = byKey[keyOf[id]];
        v.erase(std::find(v.begin(), v.end(), id));
        // Drops a key with no ids left, so check visits only live keys.
        if (v.empty())
            byKey.erase(keyOf[id]);
        keyOf.erase(id);
    }
    std::vector<oid_t> expected(const K &k) const
    {
        auto it = byKey.find(k);
        if (it == byKey.end())
            return {};
        // Reversed because each chain yields its newest item first.
        return std::vector<oid_t>(it->second.rbegin(), it->second.rend());
    }
};

class HashWorkload : public HashIndex {
protected:
    void check(const HashModel<int32_t> &ints, const HashModel<std::string> &strs)
    {
        HashShape hi = inspectHash(*db, hash, int4Key);
        ASSERT_EQ(hi.problems, "");
        // The item count must equal the number of live records in the model, so every record is
        // filed exactly once.
        EXPECT_EQ(hi.ids.size(), ints.keyOf.size());
        for (auto &[k, ids] : ints.byKey)
            ASSERT_EQ(findInt(k), ints.expected(k)) << k;
        HashShape hs = inspectHash(*db, strings, stringKey);
        ASSERT_EQ(hs.problems, "");
        EXPECT_EQ(hs.ids.size(), strs.keyOf.size());
        for (auto &[k, ids] : strs.byKey)
            ASSERT_EQ(findString(k.c_str()), strs.expected(k)) << k;
    }
};

TEST_F(HashWorkload, MatchesTheModelAcrossCommitsAndRollbacks)
{
    // Commits the tables created in SetUp, so no later rollback can remove them.
    commitAndCheck();
    // A fixed seed makes every run take the same operations.
    std::mt19937 rng(20261215);
    const std::vector<int32_t> crowded = keysInBucketZero(40);
    // Half the keys come from 40 values that share bucket 0, which builds one long chain. The rest
    // come from 0..299.
    auto randomKey = [&] { return rng() % 2 ? crowded[rng() % crowded.size()] : (int32_t)(rng() % 300); };
    HashModel<int32_t> ints, savedInts;
    HashModel<std::string> strs, savedStrs;
    auto randomString = [&] {
        std::string s;
        // Up to three bytes from four choices, two of them above 0x7F. There is never a NUL, and
        // they stay well under 39 characters.
        int n = rng() % 4;
        for (int i = 0; i < n; i++)
            s += "ab\xa4\xff"[rng() % 4];
        return s;
    };
    write();
    for (int round = 0; round < 15; round++) {
        for (int op = 0; op < 1500; op++) {
            unsigned what = rng() % 10;
            // what 0-4 inserts, as does any operation while no int record exists. 5-7 removes and
            // re-files under a new key, and 8-9 only removes. Every non-insert also removes one
            // random string record, if any.
            if (what < 5 || ints.keyOf.empty()) {
                int32_t k = randomKey();
                ints.insert(addInt(k), k);
                std::string s = randomString();
                strs.insert(addString(s), s);
            } else {
                auto it = ints.keyOf.begin();
                std::advance(it, rng() % ints.keyOf.size());
                oid_t id = it->first;
                dbHashIndex::remove(db.get(), hash, id, int4Key.type, int4Key.size, int4Key.offset);
                ints.remove(id);
                if (what < 8) { // a changed key goes back in
                    int32_t k = randomKey();
                    setValue(id, int4Key, k);
                    dbHashIndex::insert(db.get(), hash, id, int4Key.type, int4Key.size, int4Key.offset, 0);
                    ints.insert(id, k);
                }
                if (!strs.keyOf.empty()) {
                    auto sit = strs.keyOf.begin();
                    std::advance(sit, rng() % strs.keyOf.size());
                    oid_t sid = sit->first;
                    dbHashIndex::remove(db.get(), strings, sid, stringKey.type, stringKey.size, stringKey.offset);
                    strs.remove(sid);
                }
            }
        }
        check(ints, strs);
        // Rounds 2, 5, 8, 11 and 14 roll back to the state saved at the previous commit and
        // restore the models to match. The others commit and save.
        if (round % 3 == 2) {
            db->rollback();
            ints = savedInts;
            strs = savedStrs;
            read();
            check(ints, strs);
            // Commits the read transaction and then checks the file.
            db->commit();
            EXPECT_EQ(checkDatabase(*db), "");
        } else {
            commitAndCheck();
            savedInts = ints;
            savedStrs = strs;
        }
        write();
    }
    EXPECT_GT(db->fileHeader()->size, 1048576u); // the file grew, so the mapping moved under the index
}

} // namespace
