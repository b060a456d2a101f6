// Space allocation, object ids, copy-on-write and file growth.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <map>
#include <sys/resource.h>
#include <random>

#include "database.h"
#include "db_checker.h"
#include "db_fixture.h"

using namespace stockora::test;

namespace {

class Allocator : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.file("t.db");
        db = makeAppDatabase();
        ASSERT_TRUE(db->open("t", path.c_str()));
        ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
    }
    void TearDown() override
    {
        if (db->isOpen())
            db->close();
    }
    void reopen()
    {
        db->close();
        db = makeAppDatabase();
        ASSERT_TRUE(db->open("t", path.c_str()));
        ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
    }

    TempDir dir;
    std::string path;
    std::unique_ptr<dbDatabase> db;
};

constexpr offs_t firstFree = 536576 + 992; // after object 1 of a new file

TEST_F(Allocator, SmallRequestsTakeWholeQuanta)
{
    offs_t a = db->allocate(1);
    offs_t b = db->allocate(1);
    offs_t c = db->allocate(17);
    EXPECT_EQ(a, firstFree);
    EXPECT_EQ(b, a + 16);
    EXPECT_EQ(c, b + 16);
    EXPECT_EQ(db->allocate(1), c + 32);
}

TEST_F(Allocator, PageRequestIsPageAligned)
{
    db->allocate(100);
    offs_t p = db->allocate(4096);
    EXPECT_EQ(p % 4096, 0u);
    EXPECT_GE(p, firstFree);
    offs_t q = db->allocate(8192);
    EXPECT_EQ(q % 4096, 0u);
    EXPECT_EQ(q, p + 4096);
}

TEST_F(Allocator, FreeThenAllocateSameSizeGivesSamePlace)
{
    const offs_t sizes[] = {100, 4000, 4096, 70000};
    for (offs_t size : sizes) {
        SCOPED_TRACE(size);
        db->allocate(48);
        offs_t p = db->allocate(size);
        db->allocate(48);
        db->deallocate(p, size);
        EXPECT_EQ(db->allocate(size), p);
    }
}

TEST_F(Allocator, IdsAreReusedLastInFirstOut)
{
    oid_t a = db->allocateId();
    EXPECT_EQ(a, dbFirstUserId);
    db->freeId(a);
    EXPECT_EQ(db->allocateId(), a);
    oid_t first = db->allocateId(2);
    db->freeId(first, 2);
    EXPECT_EQ(db->allocateId(), first + 1);
    EXPECT_EQ(db->allocateId(), first);
    EXPECT_EQ(db->allocateId(), first + 2);
}

// The first change of a transaction copies bitmap page 3 to the first free
// page at 540672; this fills the rest of what pages 2 and 3 cover, leaving
// `left` bytes free at the end.
static void fillFirstMegabyte(dbDatabase &db, offs_t left)
{
    EXPECT_EQ(db.allocate(16), firstFree);
    EXPECT_EQ(db.getPos(3) & ~dbInternalObjectMarker, 540672u);
    EXPECT_EQ(db.allocate(540672 - firstFree - 16), firstFree + 16);
    EXPECT_EQ(db.allocate(1048576 - 544768 - left), 544768u);
}

TEST_F(Allocator, FirstGrowthOfANewFile)
{
    fillFirstMegabyte(*db, 0);
    EXPECT_EQ(db->file.getSize(), 1048576u);
    offs_t p = db->allocate(64);
    EXPECT_EQ(p, 1048576u);
    // Nine pages for a 4 MiB quantum, placed after the object's page.
    for (oid_t id = 4; id < 13; id++) {
        EXPECT_EQ(db->getPos(id) & dbInternalObjectMarker, (offs_t)dbPageObject) << id;
        EXPECT_EQ(db->getPos(id) & ~dbInternalObjectMarker, 1048576u + 4096 * (id - 3)) << id;
    }
    EXPECT_EQ(db->getPos(13), dbFreeHandleMarker);
    EXPECT_EQ(db->fileHeader()->size, 2097152u);
    EXPECT_EQ(db->file.getSize(), 2097152u);
    EXPECT_EQ(db->currRBitmapPage, 4u);
    // Raw space has no id: only a rollback leaves the file sound.
    db->rollback();
    EXPECT_EQ(checkDatabase(*db), "");
}

TEST_F(Allocator, LargeRequestSpansNewBitmapPages)
{
    offs_t size = 3 * 524288 + 1000; // a small request that does not fit
    offs_t p = db->allocate(size);
    // It starts in the free run at the end of page 3 and runs on into the
    // new pages; pages 4 and 5 are covered whole.
    EXPECT_EQ(p, firstFree);
    EXPECT_EQ(db->bitmapPageAvailableSpace[4], 0);
    EXPECT_EQ(db->bitmapPageAvailableSpace[5], 0);
    EXPECT_NE(db->bitmapPageAvailableSpace[6], 0);
    EXPECT_EQ(db->currRBitmapPage, 6u);
    EXPECT_EQ(db->allocate(16), p + ((size + 15) & ~15u));
    // Raw space has no id: only a rollback leaves the file sound.
    db->rollback();
    EXPECT_EQ(checkDatabase(*db), "");
}

TEST_F(Allocator, FreeRunAcrossBitmapPagesIsOneRun)
{
    fillFirstMegabyte(*db, 64);
    // Growth starts the object inside the 64 free bytes and carries it on.
    oid_t id = newObject(*db, 1024, 7);
    EXPECT_EQ(db->getPos(id), 1048576u - 64);
    freeObject(*db, id);
    // A search from the first page finds the run across the page boundary.
    db->currRBitmapPage = dbFirstBitmapId;
    db->currRBitmapOffs = 0;
    oid_t again = newObject(*db, 1024, 8);
    EXPECT_EQ(db->getPos(again), 1048576u - 64);
    EXPECT_TRUE(objectIntact(*db, again, 8));
    // Raw space has no id: only a rollback leaves the file sound.
    db->rollback();
    EXPECT_EQ(checkDatabase(*db), "");
}

// The first placement after a commit sets its bits in a committed bitmap
// page, which is copied first: that copy is an allocation of its own, made
// before the place's bits are set, and must not be given the same place.
TEST_F(Allocator, ThePlaceBeingTakenIsNotGivenToTheCopyOfItsBitmapPage)
{
    // Fill up to the first page after the copy of page 3, so that the next
    // small request finds a whole free page.
    newObject(*db, 16, 1);
    EXPECT_EQ(db->getPos(3) & ~dbInternalObjectMarker, 540672u);
    newObject(*db, 540672 - firstFree - 16, 2);
    db->commit();
    ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
    // The page search, which copies the bitmap page, starts where the small one does.
    db->currPBitmapPage = db->currRBitmapPage;
    db->currPBitmapOffs = db->currRBitmapOffs;
    const oid_t id = newObject(*db, 100, 5);
    const offs_t pos = db->getPos(id);
    EXPECT_EQ(pos, 544768u);
    const offs_t page = db->getPos(3) & ~dbInternalObjectMarker;
    EXPECT_TRUE(page >= pos + 112 || page + dbPageSize <= pos) << "bitmap page 3 at " << page;
    EXPECT_TRUE(objectIntact(*db, id, 5));
    db->commit();
    EXPECT_EQ(checkDatabase(*db), "");
}

TEST_F(Allocator, RandomModelWithFixedSeed)
{
    std::mt19937 rng(20261215);
    std::uniform_int_distribution<uint32_t> small(1, 4096);
    std::uniform_int_distribution<uint32_t> large(1, 600 * 1024);
    std::map<oid_t, uint32_t> live; // id -> seed
    uint32_t seed = 1;
    for (int round = 0; round < 6; round++) {
        for (int i = 0; i < 300; i++) {
            if (!live.empty() && rng() % 3 == 0) {
                auto it = live.begin();
                std::advance(it, rng() % live.size());
                freeObject(*db, it->first);
                live.erase(it);
            } else {
                uint32_t size = rng() % 8 == 0 ? large(rng) : small(rng);
                oid_t id = newObject(*db, size, seed);
                live[id] = seed++;
            }
        }
        for (auto &[id, s] : live)
            ASSERT_TRUE(objectIntact(*db, id, s)) << id;
        if (round % 2 == 0) {
            db->commit();
            ASSERT_EQ(checkDatabase(*db), "") << "round " << round;
            ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
        }
    }
    db->commit();
    ASSERT_EQ(checkDatabase(*db), "");
    db->close();
    EXPECT_EQ(checkDatabaseFile(path), "");
}

TEST_F(Allocator, CopyOnWriteOfCommittedObjects)
{
    oid_t id = newObject(*db, 200, 3);
    db->commit();
    ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
    offs_t before = db->getPos(id);
    EXPECT_TRUE(db->isCommitted(id));
    char *p = db->getObjectForUpdate(id);
    EXPECT_NE(db->getPos(id), before);
    EXPECT_EQ(p, db->baseAddress() + db->getPos(id));
    EXPECT_TRUE(objectIntact(*db, id, 3));
    EXPECT_FALSE(db->isCommitted(id));
    // A second change reuses the private copy.
    EXPECT_EQ(db->getObjectForUpdate(id), p);
    // Bitmap pages are copied on their first change too.
    offs_t page = db->getPos(3);
    db->putInternalObject(3);
    EXPECT_EQ(db->getPos(3), page); // already private: the copy above changed it
    db->commit();
    EXPECT_EQ(checkDatabase(*db), "");
}

TEST_F(Allocator, IndexGrowsByDoubling)
{
    oid_t capacity = db->fileHeader()->root[1].indexSize;
    oid_t need = capacity - db->getCurrentIndexSize() + 10;
    std::vector<oid_t> ids;
    for (oid_t i = 0; i < need; i++)
        ids.push_back(newObject(*db, 16, i));
    EXPECT_EQ(db->fileHeader()->root[1].indexSize, 2 * capacity);
    db->commit();
    EXPECT_EQ(checkDatabase(*db), "");
    reopen();
    for (oid_t i = 0; i < need; i += 997)
        EXPECT_TRUE(objectIntact(*db, ids[i], i));
    freeObject(*db, ids[5]);
    db->commit();
    EXPECT_EQ(checkDatabase(*db), "");
}

TEST_F(Allocator, MappingMoveRelocatesViews)
{
    db->commit();
    db->close();
    db = makeAppDatabase();
    db->file.setMoveOnGrowth(true);
    ASSERT_TRUE(db->open("t", path.c_str()));
    ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
    char *oldBase = db->baseAddress();
    oid_t a = newObject(*db, 1000, 1);
    oid_t b = newObject(*db, 3 * 1024 * 1024, 2); // grows the file
    EXPECT_NE(db->baseAddress(), oldBase);
    EXPECT_EQ((char *)db->fileHeader(), db->baseAddress());
    EXPECT_TRUE(objectIntact(*db, a, 1));
    EXPECT_TRUE(objectIntact(*db, b, 2));
    db->commit();
    EXPECT_EQ(checkDatabase(*db), "");
}

using AllocatorDeath = Allocator;

TEST_F(AllocatorDeath, GrowthBeyondFourGigabytesIsOutOfMemory)
{
    EXPECT_DEATH(db->extend(uint64_t(5) << 30), "Not enough memory: failed to allocate");
}

// A disk that cannot take the growth (here a file size limit) stops with the
// file error and leaves the committed state as it was.
TEST_F(AllocatorDeath, FullDiskIsAFileErrorAndLosesNothing)
{
    oid_t kept = newObject(*db, 500, 4);
    db->commit();
    uint32_t root = db->fileHeader()->committedRoot;
    ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
    EXPECT_DEATH(
        {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit;
            limit.rlim_cur = limit.rlim_max = 1536 * 1024;
            setrlimit(RLIMIT_FSIZE, &limit);
            newObject(*db, 3 * 1024 * 1024, 5);
        },
        "Failed to extend file: File too large");
    db->rollback();
    EXPECT_EQ(db->fileHeader()->committedRoot, root);
    EXPECT_EQ(checkDatabaseFile(path), "");
    EXPECT_TRUE(objectIntact(*db, kept, 4));
}

// Growth past the object space stops before the file grows; the size limit
// makes an unchecked growth fail differently instead of filling the disk.
TEST_F(AllocatorDeath, GrowthBeyondTwoGigabytesIsOutOfMemory)
{
    EXPECT_DEATH(
        {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit;
            limit.rlim_cur = limit.rlim_max = 64 * 1024 * 1024;
            setrlimit(RLIMIT_FSIZE, &limit);
            db->extend(dbObjectSpaceLimit + dbBitmapSegmentSize);
        },
        "Not enough memory: failed to allocate");
}

// With the first megabyte full, the growth that fits takes the last two
// bitmap pages of a 2 MiB object space; the next one that needs growth stops
// the process, and the file never grows past the space.
TEST_F(AllocatorDeath, ObjectsEndWithinTheObjectSpace)
{
    db->objectSpaceLimit = 4 * dbBitmapSegmentSize;
    fillFirstMegabyte(*db, 0);
    offs_t p = db->allocate(600000);
    EXPECT_EQ(p, 1048576u);
    EXPECT_EQ(db->getPos(5) & ~dbInternalObjectMarker, 1048576u + 602112 + 4096);
    EXPECT_EQ(db->fileHeader()->size, db->objectSpaceLimit);
    EXPECT_DEATH(db->allocate(500000), "Not enough memory: failed to allocate 500000 bytes");
    db->rollback();
    EXPECT_EQ(checkDatabase(*db), "");
}

// An object space of three segments, the first two full: a request that
// fills the third exactly, its bitmap page taking the last page, ends at the
// limit and is given. The file then grows to the limit, not to twice its
// size, and nothing more fits.
TEST_F(AllocatorDeath, AnAllocationEndingAtTheLimitFitsAndGrowthStopsThere)
{
    db->objectSpaceLimit = 3 * dbBitmapSegmentSize;
    fillFirstMegabyte(*db, 0);
    const offs_t size = dbBitmapPageCoverage; // the segment less its bitmap page
    EXPECT_EQ(db->allocate(size), 1048576u);
    EXPECT_EQ(db->getPos(4), offs_t(db->objectSpaceLimit - dbPageSize) | dbPageObject);
    EXPECT_EQ(db->fileHeader()->size, db->objectSpaceLimit);
    EXPECT_EQ(db->file.getSize(), db->objectSpaceLimit);
    EXPECT_DEATH(db->allocate(16), "Not enough memory: failed to allocate 16 bytes");
    db->rollback();
    EXPECT_EQ(checkDatabase(*db), "");
}

// A record larger than any object space is refused as such, never cut to
// the low 32 bits of its size.
TEST_F(AllocatorDeath, ARecordNoSpaceHoldsIsOutOfMemory)
{
    oid_t table = createTestTable(*db);
    oid_t row = appendTestRecord(*db, table, 1);
    EXPECT_DEATH(db->reallocateRecord(row, (size_t(1) << 32) + 64),
                 "Not enough memory: failed to allocate 2147483647 bytes");
    EXPECT_DEATH(db->allocateRow(table, (size_t(1) << 32) + 64),
                 "Not enough memory: failed to allocate 2147483647 bytes");
}

TEST_F(AllocatorDeath, FreeingPositionZeroAsserts)
{
    EXPECT_DEATH(db->deallocate(0, 16), "pos != 0");
    EXPECT_DEATH(db->deallocate(8, 16), "dbAllocationQuantum");
}

} // namespace

namespace {

TEST_F(Allocator, InternalObjectsByKind)
{
    struct Case {
        int kind;
        offs_t size;
    };
    const Case cases[] = {{dbPageObject, 4096}, {dbTtreeMarker, 4}, {dbTtreeNodeMarker, 512},
                          {dbHashTableMarker, 12}, {dbHashTableItemMarker, 12}, {dbHArrayPageMarker, 4096}};
    std::vector<oid_t> ids;
    for (const Case &c : cases) {
        oid_t id = db->createInternalObject(c.kind);
        EXPECT_EQ(db->getPos(id) & dbInternalObjectMarker, (offs_t)c.kind);
        if (c.size == 4096) {
            EXPECT_EQ((db->getPos(id) & ~dbInternalObjectMarker) % 4096, 0u);
        }
        memset(db->putInternalObject(id), 0x5A, c.size); // already private: no move
        ids.push_back(id);
    }
    db->commit();
    EXPECT_EQ(checkDatabase(*db), "");
    ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
    // A committed one moves on its first change and keeps its content.
    offs_t before = db->getPos(ids[2]);
    char *p = db->putInternalObject(ids[2]);
    EXPECT_NE(db->getPos(ids[2]), before);
    EXPECT_EQ((uint8_t)p[511], 0x5A);
    EXPECT_EQ(db->getPos(ids[2]) & dbInternalObjectMarker, (offs_t)dbTtreeNodeMarker);
    db->freeInternalObject(ids[0]); // committed: freed at commit
    db->freeInternalObject(ids[2]); // the transaction's own copy: freed now
    db->commit();
    EXPECT_EQ(checkDatabase(*db), "");
}

} // namespace

namespace {

// Rows of 1 MiB committed one by one until the object space is full: the
// allocation that would pass its end stops the process with the
// out-of-memory error, and the next open finds every committed row.
TEST(ObjectSpaceEnd, FullSpaceStopsAndKeepsEveryCommittedRow)
{
    TempDir dir;
    const std::string path = dir.file("t.db");
    constexpr uint32_t rowSize = 1024 * 1024;
    constexpr uint64_t limit = 16 * dbBitmapSegmentSize; // 8 MiB
    EXPECT_EXIT(
        {
            auto db = makeAppDatabase();
            db->objectSpaceLimit = limit;
            if (!db->open("t", path.c_str()))
                _exit(1);
            db->beginTransaction(dbDatabase::dbExclusiveLock);
            oid_t table = createByteTable(*db);
            db->commit();
            for (uint32_t v = 1; v <= 32; v++) { // 32 MiB: far past the limit
                db->beginTransaction(dbDatabase::dbExclusiveLock);
                oid_t id = db->allocateRow(table, rowSize);
                char *p = db->getObjectForUpdate(id);
                memset(p + sizeof(dbRecord), (int)v, rowSize - sizeof(dbRecord));
                memcpy(p + 12, &v, 4);
                setByteCount(p, rowSize);
                db->commit();
            }
            _exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "Not enough memory: failed to allocate 1048576 bytes");

    EXPECT_EQ(checkDatabaseFile(path), "");
    auto db = makeAppDatabase();
    ASSERT_TRUE(db->open("t", path.c_str()));
    db->beginTransaction(dbDatabase::dbExclusiveLock);
    oid_t table = *(const oid_t *)(db->getObject(dbMetaTableId) + tableFirstRow);
    ASSERT_NE(table, 0u);
    std::vector<uint32_t> values = testTableValues(*db, table);
    ASSERT_GE(values.size(), 5u); // the space held most of the 8 MiB in rows
    for (uint32_t i = 0; i < values.size(); i++)
        EXPECT_EQ(values[i], i + 1);
    EXPECT_EQ(*(const int32_t *)(db->getObject(table) + tableRows), (int32_t)values.size());
    for (oid_t id = dbFirstUserId; id < db->fileHeader()->root[db->fileHeader()->committedRoot].indexUsed; id++) {
        offs_t e = db->getPos(id);
        if (!(e & dbFreeHandleMarker) && (e & dbInternalObjectMarker) == 0) {
            EXPECT_LE(uint64_t(e) + ((const dbRecord *)(db->baseAddress() + e))->size, limit) << id;
        }
    }
    EXPECT_LE(db->fileHeader()->size, limit);
    // The file takes further work.
    setByteCount(db->getObjectForUpdate(appendTestRecord(*db, table, 99)), 32);
    db->commit();
    EXPECT_EQ(checkDatabase(*db), "");
    db->close();
}

} // namespace
