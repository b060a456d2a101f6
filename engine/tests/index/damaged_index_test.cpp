// Indices of a damaged file: every id, link and count an index reads from
// the file is bounded before it is followed. A damaged page, link or item is
// no entry; searches, walks, insertions and removals still end, and what they
// find is what the sound part of the index holds. A key is read as the proof
// at open reads it: inside its record, a string with its terminator.
#include <algorithm>
#include <functional>
#include <set>

#include "index_fixture.h"

using namespace stockora::test;

namespace {

constexpr int32_t keyCount = 400; // enough for a tree of several levels

class DamagedIndex;

// What a damage does to the index, and which keys a search still finds.
struct Damage {
    const char *name;
    std::function<void(DamagedIndex &)> apply;
    // The keys lost to it; -1: any number of them.
    int lostKeys;
};

class DamagedIndex : public IndexTest {
public:
    void SetUp() override
    {
        IndexTest::SetUp();
        write();
        tree = dbTreeIndex::create(db.get());
        hash = dbHashIndex::create(db.get(), 0);
        for (int32_t k = 0; k < keyCount; k++) {
            oid_t id = newRecord();
            setValue(id, int4Key, k);
            dbTreeIndex::insert(db.get(), tree, id, int4Key.type, int4Key.size, &dbRawBinaryCompare, int4Key.offset);
            dbHashIndex::insert(db.get(), hash, id, int4Key.type, int4Key.size, int4Key.offset, 0);
            records.push_back(id);
        }
        commitAndCheck();
        ASSERT_EQ(inspectTree(*db, tree, int4Key).problems, "");
        ASSERT_GE(inspectTree(*db, tree, int4Key).height, 3);
        // The damage stays in this transaction; the fixture rolls it back.
        write();
    }

    // Writable views of the stored index objects.
    dbTreePage &page(oid_t id) { return *(dbTreePage *)db->putInternalObject(id); }
    oid_t &rootLink() { return ((dbTreeRoot *)db->putInternalObject(tree))->root; }
    oid_t rootPage() { return ((const dbTreeRoot *)db->getInternalObject(tree))->root; }
    oid_t leftChild(oid_t pageId) { return ((const dbTreePage *)db->getInternalObject(pageId))->left; }
    dbHashHeader &hashHeader() { return *(dbHashHeader *)db->putInternalObject(hash); }
    // The bucket slot of a key and the first item of its chain.
    oid_t &bucket(int32_t key)
    {
        const dbHashHeader &h = *(const dbHashHeader *)db->getInternalObject(hash);
        uint32_t b = dbHashIndex::hashKeyBytes(&key, 4) % h.hashSize;
        return ((oid_t *)db->putInternalObject(h.firstPage + b / 1024))[b % 1024];
    }
    dbHashItem &item(oid_t id) { return *(dbHashItem *)db->putInternalObject(id); }
    // A record whose size no longer takes in its int4 key.
    void shorten(oid_t id) { ((dbRecord *)db->getObjectForUpdate(id))->size = uint32_t(int4Key.offset) + 2; }
    std::vector<int32_t> keysOf(const std::vector<oid_t> &ids)
    {
        std::vector<int32_t> keys;
        for (oid_t id : ids) {
            EXPECT_TRUE(std::find(records.begin(), records.end(), id) != records.end()) << "found id " << id;
            keys.push_back(value<int32_t>(id, int4Key));
        }
        return keys;
    }
    std::vector<int32_t> treeRange(int32_t low, int32_t high)
    {
        Collector c;
        dbIndexSearch sc = search(c, int4Key);
        sc.lowKey = &low;
        sc.highKey = &high;
        sc.lowInclusive = sc.highInclusive = 1;
        dbTreeIndex::find(tree, sc);
        return keysOf(c.ids);
    }
    std::vector<oid_t> traversal(bool forward)
    {
        Collector c;
        if (forward)
            dbTreeIndex::traverseForward(db.get(), tree, c.cursor());
        else
            dbTreeIndex::traverseBackward(db.get(), tree, c.cursor());
        return c.ids;
    }
    std::vector<int32_t> hashLookup(int32_t key)
    {
        Collector c;
        dbIndexSearch sc = search(c, int4Key);
        sc.lowKey = sc.highKey = &key;
        sc.lowInclusive = sc.highInclusive = 1;
        dbHashIndex::find(hash, sc);
        return keysOf(c.ids);
    }

    oid_t tree = 0, hash = 0;
    std::vector<oid_t> records;
};

// ---- T-tree

const Damage treeDamages[] = {
    {"rootBeyondTheIndex", [](DamagedIndex &t) { t.rootLink() = 0x7FFFFFF0; }, keyCount},
    {"rootNamesARecord", [](DamagedIndex &t) { t.rootLink() = t.records[5]; }, keyCount},
    {"rootNamesAFreeSlot", [](DamagedIndex &t) { t.rootLink() = dbFirstUserId - 1; }, keyCount},
    {"leftLinkLoopsToItsPage", [](DamagedIndex &t) { t.page(t.rootPage()).left = t.rootPage(); }, -1},
    {"childLinksBackToTheRoot",
     [](DamagedIndex &t) { t.page(t.leftChild(t.rootPage())).left = t.rootPage(); }, -1},
    {"pageHoldsNoIds", [](DamagedIndex &t) { t.page(t.leftChild(t.rootPage())).nItems = 0; }, -1},
    {"pageClaimsTooManyIds", [](DamagedIndex &t) { t.page(t.rootPage()).nItems = 300; }, keyCount},
    {"itemBeyondTheIndex", [](DamagedIndex &t) { t.page(t.rootPage()).items[3] = 0xFFFFFF00; }, 1},
    {"itemNamesATreePage", [](DamagedIndex &t) { t.page(t.rootPage()).items[3] = t.rootPage(); }, 1},
    {"itemNamesAFreeId", [](DamagedIndex &t) { t.page(t.rootPage()).items[3] = 0; }, 1},
    {"treeIdNamesARecord", [](DamagedIndex &t) { t.tree = t.records[0]; }, keyCount},
    {"recordShorterThanItsKey", [](DamagedIndex &t) { t.shorten(t.records[7]); }, 1},
};

class DamagedTree : public DamagedIndex, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedTree, SearchesWalksAndChangesEndOnTheSoundPart)
{
    const Damage &d = GetParam();
    d.apply(*this);

    std::vector<int32_t> found = treeRange(0, keyCount - 1);
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
    EXPECT_EQ(std::set<int32_t>(found.begin(), found.end()).size(), found.size()) << "found twice";
    if (d.lostKeys >= 0) {
        EXPECT_EQ(found.size(), size_t(keyCount - d.lostKeys));
    }
    std::vector<oid_t> forward = traversal(true), backward = traversal(false);
    EXPECT_LE(forward.size(), size_t(keyCount));
    EXPECT_EQ(forward.size(), backward.size());

    // A new record goes in and a sound one comes out without touching the damage.
    oid_t added = newRecord();
    setValue(added, int4Key, int32_t(keyCount + 1));
    dbTreeIndex::insert(db.get(), tree, added, int4Key.type, int4Key.size, &dbRawBinaryCompare, int4Key.offset);
    records.push_back(added);
    dbTreeIndex::remove(db.get(), tree, records[200], int4Key.type, int4Key.size, &dbRawBinaryCompare,
                        int4Key.offset);
    std::vector<int32_t> after = treeRange(0, keyCount + 1);
    EXPECT_TRUE(std::find(after.begin(), after.end(), 200) == after.end());
    dbTreeIndex::drop(db.get(), tree);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedTree, ::testing::ValuesIn(treeDamages),
                         [](const ::testing::TestParamInfo<Damage> &i) { return std::string(i.param.name); });

TEST_F(DamagedIndex, RecordKeysOutsideTheirRecordAreNoEntries)
{
    // A string key whose bytes run past the file, one without its terminator
    // and one past its record's end.
    oid_t strings = dbTreeIndex::create(db.get());
    std::vector<oid_t> ids;
    for (const char *s : {"alpha", "beta", "gamma", "delta", "epsilon"}) {
        ids.push_back(newRecord());
        setString(ids.back(), s);
        dbTreeIndex::insert(db.get(), strings, ids.back(), stringKey.type, stringKey.size, &dbRawBinaryCompare,
                            stringKey.offset);
    }
    dbVarPart past{8, 0x7FFFFF00}, unterminated{3, stringArea}, pastRecord{3, testRecordSize};
    memcpy(db->getObjectForUpdate(ids[1]) + stringKey.offset, &past, sizeof past);
    memcpy(db->getObjectForUpdate(ids[2]) + stringKey.offset, &unterminated, sizeof unterminated);
    // "mu" in the space the record's allocation rounds up to, after its size
    memcpy(db->getObjectForUpdate(ids[4]) + testRecordSize, "mu", 3);
    memcpy(db->getObjectForUpdate(ids[4]) + stringKey.offset, &pastRecord, sizeof pastRecord);

    Collector c;
    dbIndexSearch sc = search(c, stringKey);
    const char *low = "a", *high = "z";
    sc.lowKey = low;
    sc.highKey = high;
    sc.lowInclusive = sc.highInclusive = 1;
    dbTreeIndex::find(strings, sc);
    EXPECT_EQ(c.ids, (std::vector<oid_t>{ids[0], ids[3]}));
    // A record whose own key is damaged is not indexed.
    oid_t damaged = newRecord();
    memcpy(db->getObjectForUpdate(damaged) + stringKey.offset, &past, sizeof past);
    dbTreeIndex::insert(db.get(), strings, damaged, stringKey.type, stringKey.size, &dbRawBinaryCompare,
                        stringKey.offset);
    Collector all;
    dbTreeIndex::traverseForward(db.get(), strings, all.cursor());
    EXPECT_EQ(all.ids.size(), 5u);
}

// A chain of pages deeper than any sound tree: the walk keeps its path of
// pages for the loop test, and goes exactly as deep as that path holds.
TEST_F(DamagedIndex, AWalkStopsAtTheDepthItsPathHolds)
{
    std::vector<oid_t> pages, rows;
    for (int k = 0; k <= dbTreeWalk::maxDepth; k++) {
        rows.push_back(newRecord());
        pages.push_back(dbTreePage::allocate(db.get(), rows.back()));
        if (k > 0)
            page(pages[k - 1]).left = pages[k];
    }
    rootLink() = pages[0];
    std::vector<oid_t> seen = traversal(true);
    ASSERT_EQ(seen.size(), size_t(dbTreeWalk::maxDepth));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), rows.back()), 0); // the page below the path's end
    EXPECT_EQ(traversal(false).size(), size_t(dbTreeWalk::maxDepth));
}

TEST_F(DamagedIndex, ABalanceThatClaimsAMissingSubtreeIsNotFollowed)
{
    // A page with room for a refill, heavy on a right side it does not have.
    dbTreePage &root = page(rootPage());
    ASSERT_NE(root.left, 0u);
    root.right = 0;
    root.balance = 1;
    root.nItems = 100;
    oid_t removed = root.items[50];
    dbTreeIndex::remove(db.get(), tree, removed, int4Key.type, int4Key.size, &dbRawBinaryCompare, int4Key.offset);
    std::vector<int32_t> found = treeRange(0, keyCount - 1);
    EXPECT_TRUE(std::find(found.begin(), found.end(), value<int32_t>(removed, int4Key)) == found.end());
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
}

TEST_F(DamagedIndex, SharedSubtreesAreWalkedAtMostOncePerPage)
{
    // Many equal keys send a removal into both subtrees of every page; pages
    // whose two links name the same page below make that 2^depth walks.
    oid_t equal = dbTreeIndex::create(db.get());
    for (int i = 0; i < 5000; i++) {
        oid_t id = newRecord();
        setValue(id, int1Key, int8_t(7));
        dbTreeIndex::insert(db.get(), equal, id, int1Key.type, int1Key.size, &dbRawBinaryCompare, int1Key.offset);
    }
    std::vector<oid_t> pages = inspectTree(*db, equal, int1Key).pages;
    ASSERT_GE(pages.size(), 40u);
    for (size_t i = 0; i + 1 < pages.size(); i++) {
        dbTreePage &p = page(pages[i]);
        p.left = p.right = pages[i + 1];
    }
    page(pages.back()).left = page(pages.back()).right = 0;
    ((dbTreeRoot *)db->putInternalObject(equal))->root = pages[0];

    oid_t stranger = newRecord();
    setValue(stranger, int1Key, int8_t(7));
    dbTreeIndex::remove(db.get(), equal, stranger, int1Key.type, int1Key.size, &dbRawBinaryCompare, int1Key.offset);
    Collector c;
    dbIndexSearch sc = search(c, int1Key);
    int8_t seven = 7;
    sc.lowKey = sc.highKey = &seven;
    sc.lowInclusive = sc.highInclusive = 1;
    dbTreeIndex::find(equal, sc);
    EXPECT_LE(sc.probes, db->getCurrentIndexSize());
    dbTreeIndex::traverseForward(db.get(), equal, c.cursor());
}

// ---- hash table

const Damage hashDamages[] = {
    {"headerNamesARecord", [](DamagedIndex &t) { t.hash = t.records[1]; }, keyCount},
    {"noBuckets", [](DamagedIndex &t) { t.hashHeader().hashSize = 0; }, keyCount},
    {"bucketsInTheBitmapPages", [](DamagedIndex &t) { t.hashHeader().firstPage = dbFirstBitmapId; }, keyCount},
    {"bucketsBeyondTheIndex", [](DamagedIndex &t) { t.hashHeader().firstPage = 0x7FFFFF00; }, keyCount},
    {"moreBucketsThanPages", [](DamagedIndex &t) { t.hashHeader().hashSize = 0x7FFFFFFF; }, keyCount},
    {"bucketNamesARecord", [](DamagedIndex &t) { t.bucket(7) = t.records[7]; }, 1},
    {"bucketBeyondTheIndex", [](DamagedIndex &t) { t.bucket(7) = 0xFFFFFFF0; }, 1},
    {"chainLoops", [](DamagedIndex &t) { t.item(t.bucket(7)).next = t.bucket(7); }, 0},
    {"itemRecordBeyondTheIndex", [](DamagedIndex &t) { t.item(t.bucket(7)).recordId = 0x7FFFFFF0; }, 1},
    {"itemRecordIsAnIndexPage", [](DamagedIndex &t) { t.item(t.bucket(7)).recordId = t.bucket(8); }, 1},
    {"recordShorterThanItsKey", [](DamagedIndex &t) { t.shorten(t.records[7]); }, 1},
};

class DamagedHash : public DamagedIndex, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedHash, LookupsAndChangesEndOnTheSoundPart)
{
    const Damage &d = GetParam();
    d.apply(*this);

    size_t found = 0;
    for (int32_t k = 0; k < keyCount; k++) {
        std::vector<int32_t> keys = hashLookup(k);
        for (int32_t key : keys)
            EXPECT_EQ(key, k);
        found += keys.size();
    }
    if (d.lostKeys >= 0) {
        EXPECT_EQ(found, size_t(keyCount - d.lostKeys));
    }

    oid_t added = newRecord();
    setValue(added, int4Key, int32_t(keyCount + 1));
    dbHashIndex::insert(db.get(), hash, added, int4Key.type, int4Key.size, int4Key.offset, 0);
    records.push_back(added);
    dbHashIndex::remove(db.get(), hash, records[7], int4Key.type, int4Key.size, int4Key.offset);
    dbHashIndex::remove(db.get(), hash, records[9], int4Key.type, int4Key.size, int4Key.offset);
    EXPECT_TRUE(hashLookup(9).empty());
    dbHashIndex::purge(db.get(), hash);
    EXPECT_TRUE(hashLookup(10).empty());
    dbHashIndex::drop(db.get(), hash);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedHash, ::testing::ValuesIn(hashDamages),
                         [](const ::testing::TestParamInfo<Damage> &i) { return std::string(i.param.name); });

} // namespace
