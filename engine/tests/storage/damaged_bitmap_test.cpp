// A damaged allocation bitmap that shows committed objects free: the
// allocator keeps away from their structure (whole internal objects and table
// definitions, the header of every other record), so that what a session
// writes never lands on them, whether it commits or rolls back. And an entry
// that names the file's own structure never gets that space freed.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "database.h"
#include "db_fixture.h"

using namespace stockora::test;

namespace {

constexpr uint32_t recordCount = 20;

enum class Target { recordHeader, tableDefinition, indexPage, metatable };

struct Case {
    const char *name;
    Target target;
};

class DamagedBitmap : public ::testing::TestWithParam<Case> {
protected:
    TempDir dir;
    std::string path = dir.file("bitmap.ovd");
    oid_t table = 0, page = 0;
    std::vector<oid_t> records;
    std::string pageBytes, metatableBytes, tableBytes;

    void SetUp() override
    {
        auto db = makeAppDatabase();
        ASSERT_TRUE(db->open("bitmap", path.c_str()));
        ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
        table = createTestTable(*db);
        for (uint32_t i = 0; i < recordCount; i++)
            records.push_back(appendTestRecord(*db, table, i));
        page = db->createInternalObject(dbTtreeNodeMarker);
        for (int i = 0; i < 512; i++)
            db->getInternalObject(page)[i] = char(i * 7 + 1);
        db->commit();
        db->close();
    }

    // What the protected objects hold, read from an open database.
    void remember(dbDatabase &db)
    {
        pageBytes.assign(db.getInternalObject(page), 512);
        metatableBytes.assign(db.getObject(dbMetaTableId), ((const dbRecord *)db.getObject(dbMetaTableId))->size);
        tableBytes.assign(db.getObject(table), 48);
    }
    void expectIntact(dbDatabase &db)
    {
        std::vector<uint32_t> values = testTableValues(db, table);
        ASSERT_EQ(values.size(), size_t(recordCount));
        for (uint32_t i = 0; i < recordCount; i++)
            EXPECT_EQ(values[i], i);
        EXPECT_EQ(std::string(db.getInternalObject(page), 512), pageBytes);
        EXPECT_EQ(std::string(db.getObject(dbMetaTableId), metatableBytes.size()), metatableBytes);
        EXPECT_EQ(std::string(db.getObject(table), 48), tableBytes);
    }

    // Clears the committed bitmap's bits over [pos, pos + size) in the file.
    void freeInBitmap(offs_t pos, uint32_t size)
    {
        std::string bytes = readFile(path);
        const dbFileHeader *h = (const dbFileHeader *)bytes.data();
        const offs_t *idx = (const offs_t *)(bytes.data() + h->root[h->committedRoot].index);
        for (uint64_t q = pos / 16; q < (uint64_t(pos) + size + 15) / 16; q++) {
            offs_t bitmapPage = idx[dbFirstBitmapId + q / 32768] - dbPageObject;
            bytes[bitmapPage + (q % 32768) / 8] &= char(~(1u << (q % 8)));
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), (std::streamsize)bytes.size());
    }

    // Allocates and fills objects of the freed size and of many others, as a
    // busy session would.
    static void fillFreeSpace(dbDatabase &db, uint32_t freedSize)
    {
        ASSERT_TRUE(db.beginTransaction(dbDatabase::dbExclusiveLock));
        for (uint32_t i = 0; i < 400; i++)
            newObject(db, i % 2 == 0 ? freedSize : 16 + 16 * (i % 8), i);
        for (int i = 0; i < 8; i++) {
            db.createInternalObject(dbTtreeNodeMarker);
            newObject(db, dbPageSize, 1000 + i);
        }
    }
};

TEST_P(DamagedBitmap, WritesNeverLandOnCommittedStructure)
{
    uint32_t size = 0;
    {
        auto db = makeAppDatabase();
        ASSERT_TRUE(db->open("bitmap", path.c_str()));
        ASSERT_TRUE(db->beginTransaction(dbDatabase::dbSharedLock));
        remember(*db);
        offs_t pos = 0;
        switch (GetParam().target) {
        case Target::recordHeader:
            pos = db->getPos(records[5]);
            size = 32;
            break;
        case Target::tableDefinition:
            pos = db->getPos(table);
            size = 48;
            break;
        case Target::indexPage:
            pos = db->getPos(page) - dbTtreeNodeMarker;
            size = 512;
            break;
        case Target::metatable:
            pos = db->getPos(dbMetaTableId);
            size = (uint32_t)metatableBytes.size();
            break;
        }
        db->commit();
        db->close();
        freeInBitmap(pos, size);
    }
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "rolled back");
        auto db = makeAppDatabase();
        ASSERT_TRUE(db->open("bitmap", path.c_str()));
        fillFreeSpace(*db, size);
        expectIntact(*db);
        if (commit)
            db->commit();
        else
            db->rollback();
        db->close();
        ASSERT_TRUE(db->open("bitmap", path.c_str()));
        ASSERT_TRUE(db->beginTransaction(dbDatabase::dbSharedLock));
        expectIntact(*db);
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
            db->getObjectForUpdate(record); // copied, the old space released at commit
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

// The same damages in a file as open finds it: refused, not a byte changed.
TEST(SharedSpace, IsRefusedAndTheFileStaysAsItWas)
{
    struct Damage {
        const char *name;
        std::function<void(dbFileHeader &, offs_t *committed, offs_t *working, char *base)> apply;
    };
    oid_t page = 0, record = 0, table = 0;
    const Damage damages[] = {
        {"anEntryNamesABitmapPage",
         [&](dbFileHeader &, offs_t *c, offs_t *w, char *) { c[page] = w[page] = c[dbFirstBitmapId]; }},
        {"aRecordTakesInATableDefinition",
         [&](dbFileHeader &, offs_t *c, offs_t *, char *base) {
             ((dbRecord *)(base + c[record]))->size = c[table] + 48 - c[record];
         }},
        {"aRecordTakesInTheObjectIndex",
         [&](dbFileHeader &h, offs_t *c, offs_t *, char *base) {
             ((dbRecord *)(base + c[record]))->size = h.root[1 - h.committedRoot].index + 16 - c[record];
         }},
    };
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.name);
        TempDir dir;
        std::string path = dir.file("shared.ovd");
        {
            auto db = makeAppDatabase();
            ASSERT_TRUE(db->open("shared", path.c_str()));
            ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
            page = db->createInternalObject(dbPageObject);
            record = newObject(*db, 64, 1);
            table = createTestTable(*db);
            appendTestRecord(*db, table, 1);
            db->commit();
            db->close();
        }
        std::string bytes = readFile(path);
        dbFileHeader &h = *(dbFileHeader *)bytes.data();
        damage.apply(h, (offs_t *)(bytes.data() + h.root[h.committedRoot].index),
                     (offs_t *)(bytes.data() + h.root[1 - h.committedRoot].index), bytes.data());
        writeFile(path, bytes);
        OpenErrorRecorder db;
        EXPECT_FALSE(db.open("shared", path.c_str()));
        EXPECT_EQ(db.messages, std::vector<std::string>{"Database file was corrupted: objects share space"});
        EXPECT_TRUE(readFile(path) == bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedBitmap,
                         ::testing::Values(Case{"aRecordsHeader", Target::recordHeader},
                                           Case{"aTableDefinition", Target::tableDefinition},
                                           Case{"anIndexPage", Target::indexPage},
                                           Case{"theMetatable", Target::metatable}),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

} // namespace
