// Files whose allocation bitmap and objects disagree: a live object the
// bitmap shows free, one that no bitmap page covers, two that share space.
// The allocator hands out what the bitmap frees and a commit frees a replaced
// object's whole size, so each would let ordinary writes land on live data:
// open refuses them, their bytes unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "database.h"
#include "db_fixture.h"
#include "file_image.h"

using namespace stockora::test;

namespace {

constexpr uint32_t recordCount = 20;
constexpr uint32_t looseSize = 64;

// The least construction: one bitmap page covers the first 512 KiB of a 1 MiB file.
std::unique_ptr<dbDatabase> smallDatabase()
{
    return std::make_unique<dbDatabase>(dbDatabase::dbReadWrite, 0, 512 * 1024, dbFirstUserId, 1);
}

// What the file holds, by id.
struct Objects {
    oid_t table = 0, page = 0, tree = 0;
    std::vector<oid_t> rows;
    oid_t loose[2] = {0, 0}; // records of no table
};

// Where a record lies and its size word, in the image.
struct Image : FileImage {
    uint32_t &size(oid_t id) { return record(id).size; }
    offs_t entry(oid_t id) { return index()[id]; }
};

struct Damage {
    const char *name;
    std::function<void(Image &, const Objects &)> apply;
    const char *message;
};

const char *const liveObjectFree = "Database file was corrupted: allocation bitmap frees a live object";
const char *const overlap = "Database file was corrupted: objects overlap";
const char *const outside = "Database file was corrupted: object outside the allocation bitmap";

const Damage damages[] = {
    {"aRowsHeaderFree", [](Image &im, const Objects &o) { im.freeBits(im.pos(o.rows[5]), 16); }, liveObjectFree},
    {"aRowsLastQuantumFree", [](Image &im, const Objects &o) { im.freeBits(im.pos(o.rows[5]) + 16, 16); },
     liveObjectFree},
    {"aTableDefinitionFree", [](Image &im, const Objects &o) { im.freeBits(im.pos(o.table) + 48, 16); }, liveObjectFree},
    {"theMetatableFree", [](Image &im, const Objects &) { im.freeBits(im.pos(dbMetaTableId), 16); }, liveObjectFree},
    {"aTreePagesMiddleFree", [](Image &im, const Objects &o) { im.freeBits(im.pos(o.tree) + 256, 16); },
     liveObjectFree},
    {"aLooseRecordFree", [](Image &im, const Objects &o) { im.freeBits(im.pos(o.loose[1]), looseSize); },
     liveObjectFree},
    // The page's entry names the first bitmap page: its copy on write would
    // free that page at commit.
    {"anEntryNamesABitmapPage",
     [](Image &im, const Objects &o) { im.setEntry(o.page, im.entry(dbFirstBitmapId)); }, overlap},
    {"twoEntriesNameOneRecord",
     [](Image &im, const Objects &o) { im.setEntry(o.loose[1], im.entry(o.loose[0])); }, overlap},
    // A size that takes in the next object: a commit that replaces the
    // record frees that object's space too.
    {"aSizeTakesInTheNextObject",
     [](Image &im, const Objects &o) { im.size(o.loose[0]) = im.pos(o.loose[1]) + 16 - im.pos(o.loose[0]); },
     overlap},
    // A record whose header lies in the quantum before the committed index
    // (the end of the other index) and whose size takes in the index's start.
    {"aRecordOverTheObjectIndex",
     [](Image &im, const Objects &o) {
         const offs_t to = im.committed().index - 16;
         memcpy(&im.bytes[to], im.object(o.loose[1]), 16);
         im.setEntry(o.loose[1], to);
         im.useBits(to, 16);
     },
     "Database file was corrupted: object inside an object index"},
    {"aSizeRunsPastTheCoveredSpace",
     [](Image &im, const Objects &o) { im.size(o.loose[1]) = 768 * 1024 - im.pos(o.loose[1]); }, outside},
    // A record's entry at the first place past the covered space.
    {"aRecordPastTheCoveredSpace",
     [](Image &im, const Objects &o) {
         const offs_t to = 512 * 1024;
         memcpy(&im.bytes[to], &im.bytes[im.pos(o.loose[1])], looseSize);
         im.setEntry(o.loose[1], to);
     },
     outside},
    // A record that starts inside the covered space and ends past it.
    {"aRecordAcrossTheCoveredSpacesEnd",
     [](Image &im, const Objects &o) {
         const offs_t to = 512 * 1024 - 16;
         memcpy(&im.bytes[to], &im.bytes[im.pos(o.loose[1])], looseSize);
         im.setEntry(o.loose[1], to);
     },
     outside},
};

class DamagedSpace : public ::testing::TestWithParam<Damage> {
protected:
    void SetUp() override
    {
        auto db = smallDatabase();
        ASSERT_TRUE(db->open("space", path.c_str()));
        ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
        for (oid_t &id : o.loose)
            id = newObject(*db, looseSize, id);
        o.table = createTestTable(*db);
        for (uint32_t i = 0; i < recordCount; i++)
            o.rows.push_back(appendTestRecord(*db, o.table, i));
        o.page = db->createInternalObject(dbPageObject);
        o.tree = db->createInternalObject(dbTtreeNodeMarker);
        db->commit();
        ASSERT_EQ(db->getPos(o.loose[1]), db->getPos(o.loose[0]) + looseSize); // side by side
        ASSERT_FALSE(db->isBitmapPage(dbFirstBitmapId + 1));
        db->close();
    }

    TempDir dir;
    std::string path = dir.file("space.ovd");
    Objects o;
};

TEST_P(DamagedSpace, IsRefusedAndTheFileStaysAsItWas)
{
    std::string bytes = readFile(path);
    const std::string sound = bytes;
    Image im{{bytes}};
    GetParam().apply(im, o);
    ASSERT_FALSE(bytes == sound);
    writeFile(path, bytes);
    OpenErrorRecorder db;
    EXPECT_FALSE(db.open("space", path.c_str()));
    ASSERT_EQ(db.messages.size(), 1u);
    EXPECT_EQ(db.messages[0], GetParam().message);
    EXPECT_TRUE(readFile(path) == bytes);
}

// The control: the sound file opens, takes a commit and opens again.
TEST_F(DamagedSpace, TheSoundFileOpensAndIsUsed)
{
    for (int round = 0; round < 2; round++) {
        auto db = smallDatabase();
        ASSERT_TRUE(db->open("space", path.c_str())) << round;
        ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
        EXPECT_EQ(testTableValues(*db, o.table).size(), recordCount + round);
        appendTestRecord(*db, o.table, 100);
        db->getObjectForUpdate(o.loose[0]);
        db->commit();
        db->close();
    }
}

// The three damages below make committed objects share space, which open
// refuses; they are made inside the session, after its open, and what that
// session then writes must still keep off the file's structure and the
// table definitions. The file it leaves opens whole again.

TEST(DamagedEntry, TheFilesStructureIsNeverFreedForIt)
{
    TempDir dir;
    std::string path = dir.file("entry.ovd");
    {
        auto db = makeAppDatabase();
        ASSERT_TRUE(db->open("entry", path.c_str()));
        ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
        oid_t page = db->createInternalObject(dbPageObject);
        db->commit();
        // The page's entry names the first bitmap page instead, committed.
        ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
        db->setPos(page, db->getPos(dbFirstBitmapId));
        db->markPageDirty(page);
        db->setModified();
        db->commit();
        ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
        db->putInternalObject(page)[0] = 1; // copied, and the old space released at commit
        for (int i = 0; i < 100; i++)
            newObject(*db, 4096, i);
        db->commit();
        db->close();
    }
    // The page's first place is lost to the damage, the bitmap page is not.
    auto db = makeAppDatabase();
    ASSERT_TRUE(db->open("entry", path.c_str()));
    db->close();
}

TEST(DamagedRecordSize, SpaceNoBitmapPageCoversIsNeitherCopiedNorFreed)
{
    TempDir dir;
    std::string path = dir.file("size.ovd");
    // The least construction: one bitmap page covers the first 512 KiB of a 1 MiB file.
    auto small = [] { return std::make_unique<dbDatabase>(dbDatabase::dbReadWrite, 0, 512 * 1024, dbFirstUserId, 1); };
    {
        auto db = small();
        ASSERT_TRUE(db->open("size", path.c_str()));
        ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
        oid_t record = newObject(*db, 64, 1);
        db->commit();
        ASSERT_LT(db->getPos(record) + 64, 512u * 1024);
        ASSERT_GE(db->fileHeader()->size, 1024u * 1024);
        ASSERT_FALSE(db->isBitmapPage(dbFirstBitmapId + 1));
        // Its size now runs past the covered half of the file.
        ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
        ((dbRecord *)(db->baseAddress() + db->getPos(record)))->size = 768 * 1024 - db->getPos(record);
        db->setModified();
        db->commit();
        for (int round = 0; round < 2; round++) {
            ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
            const char *old = db->baseAddress() + db->getPos(record);
            const std::string before(old, ((const dbRecord *)old)->size);
            // Copied, the old space released at commit; the new place may lie
            // within the old one's damaged extent, and the copy is still whole.
            const char *copy = db->getObjectForUpdate(record);
            EXPECT_TRUE(std::string(copy, before.size()) == before) << "round " << round;
            db->commit();
        }
        db->close();
    }
    auto db = small();
    ASSERT_TRUE(db->open("size", path.c_str()));
    db->close();
}

TEST(DamagedRecordSize, ACommitDoesNotFreeTheTableDefinitionsItTakesIn)
{
    TempDir dir;
    std::string path = dir.file("size.ovd");
    auto db = makeAppDatabase();
    ASSERT_TRUE(db->open("size", path.c_str()));
    ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
    oid_t record = newObject(*db, 64, 1);
    oid_t table = createTestTable(*db);
    for (uint32_t i = 0; i < 5; i++)
        appendTestRecord(*db, table, i);
    db->commit();
    ASSERT_GT(db->getPos(table), db->getPos(record));
    // The record's size now takes in the table's definition after it.
    ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
    ((dbRecord *)(db->baseAddress() + db->getPos(record)))->size = db->getPos(table) + 48 - db->getPos(record);
    const std::string row(db->getObject(table), 48);
    db->setModified();
    db->commit();
    for (int round = 0; round < 2; round++) {
        ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
        db->getObjectForUpdate(record); // copied, the old space released at commit
        db->commit();
        ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
        for (int i = 0; i < 200; i++)
            newObject(*db, 48, i);
        EXPECT_EQ(std::string(db->getObject(table), 48), row);
        EXPECT_EQ(testTableValues(*db, table), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
        db->commit();
    }
    db->close();
    ASSERT_TRUE(db->open("size", path.c_str()));
    db->beginTransaction(dbDatabase::dbSharedLock);
    EXPECT_EQ(testTableValues(*db, table), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    db->close();
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedSpace, ::testing::ValuesIn(damages),
                         [](const ::testing::TestParamInfo<Damage> &i) { return std::string(i.param.name); });

} // namespace
