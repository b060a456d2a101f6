// Opening a damaged file whose table would be converted: a record whose
// string or array does not lie inside it, a record shorter than its fields,
// a stored field offset its definition contradicts. Each is refused before
// the conversion reads or writes anything, the file as it was; a row count
// the row list contradicts likewise.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "hashtab.h"
#include "db_fixture.h"
#include "reconcile_support.h"

using namespace stockora::test;

namespace {

// Item with its fields moved, so that every record is converted.
struct ItemMoved {
    int32_t extra;
    int32_t code;
    char const *name;
    dbArray<int32_t> counts;
};

dbFieldDescriptor *describeMoved()
{
    typedef ItemMoved dbRecordType;
    return &(DB_FIELD(extra), DB_FIELD(code), DB_FIELD(name), DB_FIELD(counts));
}

dbFieldDescriptor *describeWithCounts()
{
    typedef ItemAdded dbRecordType;
    return &(DB_FIELD(code), DB_FIELD(name), DB_FIELD(qty), DB_FIELD(note), DB_FIELD(owner), DB_FIELD(counts));
}

// Stored offsets of ItemAdded: code 12, name 16, qty 24, note 28, owner 36, counts 40.
constexpr size_t nameSlot = 16, countsSlot = 40;
constexpr int recordCount = 3;

struct Damage {
    const char *name;
    // Damages the stored rows (record ids in chain order) in a write transaction.
    std::function<void(dbDatabase &, oid_t table, const std::vector<oid_t> &)> apply;
    const char *message;
};

void put(dbDatabase &db, oid_t id, size_t at, uint32_t v) { memcpy(db.getObjectForUpdate(id) + at, &v, 4); }

uint8_t *entryFor(dbDatabase &db, oid_t table, const char *field)
{
    uint8_t *row = (uint8_t *)db.getObjectForUpdate(table);
    return (uint8_t *)row + (fieldEntry(row, field) - row);
}

const char *const invalidRecord = "Database file was corrupted: invalid record";
const char *const invalidDefinition = "Database file was corrupted: invalid table definition";

const Damage damages[] = {
    {"nameRunsPastTheRecord", [](dbDatabase &db, oid_t, const std::vector<oid_t> &r) { put(db, r[1], nameSlot + 4, 0x7FFFFF00); },
     invalidRecord},
    {"nameWithoutItsTerminator",
     [](dbDatabase &db, oid_t, const std::vector<oid_t> &r) {
         uint32_t offs;
         memcpy(&offs, db.getObject(r[1]) + nameSlot + 4, 4);
         db.getObjectForUpdate(r[1])[offs] = 'x'; // "green" becomes "xreen" ...
         put(db, r[1], nameSlot, 3);               // ... and ends inside it
     },
     invalidRecord},
    {"countsRunPastTheRecord",
     [](dbDatabase &db, oid_t, const std::vector<oid_t> &r) { put(db, r[1], countsSlot, 0x40000000); },
     invalidRecord},
    {"recordShorterThanItsFields", [](dbDatabase &db, oid_t, const std::vector<oid_t> &r) { put(db, r[1], 0, 16); },
     invalidRecord},
    {"storedOffsetPastEveryRecord",
     [](dbDatabase &db, oid_t table, const std::vector<oid_t> &) {
         uint32_t offset = 0x7FFFFF00;
         memcpy(entryFor(db, table, "code") + 28, &offset, 4);
     },
     invalidDefinition},
    {"storedOffsetBeforeTheRecord",
     [](dbDatabase &db, oid_t table, const std::vector<oid_t> &) {
         int32_t offset = -8;
         memcpy(entryFor(db, table, "code") + 28, &offset, 4);
     },
     invalidDefinition},
};

class DamagedConversion : public ::testing::TestWithParam<Damage> {
protected:
    TempDir dir;
    std::string path = dir.file("test.ovd");
};

TEST_P(DamagedConversion, IsRefusedAndTheFileStaysAsItWas)
{
    const Damage &d = GetParam();
    {
        Registration old = registerTable("Item", sizeof(ItemAdded), &describeWithCounts);
        RecordingDatabase db;
        ASSERT_TRUE(db.open("test", path.c_str()));
        const char *names[] = {"red", "green", "blue"};
        int32_t counts[] = {7, 8};
        for (int i = 0; i < recordCount; i++) {
            ItemAdded item{(i + 1) * 10, names[i], i, "note", dbAnyReference(), dbArray<int32_t>(counts, 2)};
            storeRecord(db, *old, &item);
        }
        db.commit();
        db.beginTransaction(dbDatabase::dbExclusiveLock);
        d.apply(db, old->tableId, recordsOf(db, old->tableId));
        db.setModified();
        db.commit();
        db.close();
    }
    const std::string bytes = readFile(path);
    Registration moved = registerTable("Item", sizeof(ItemMoved), &describeMoved);
    RecordingDatabase db;
    db.setFieldRemovalAllowed(true);
    EXPECT_FALSE(db.open("test", path.c_str()));
    EXPECT_EQ(db.lastText(), d.message);
    EXPECT_TRUE(readFile(path) == bytes);
}

TEST(DamagedMetatable, ARowCountBeyondTheIdsEndsTheSearchForATable)
{
    TempDir dir;
    std::string path = dir.file("test.ovd");
    {
        Registration v1 = registerTable("Item", sizeof(ItemV1), &describeV1);
        RecordingDatabase db;
        ASSERT_TRUE(db.open("test", path.c_str()));
        db.beginTransaction(dbDatabase::dbExclusiveLock);
        put(db, dbMetaTableId, 32, 0xFFFFFFF0); // the metatable's row count
        db.setModified();
        db.commit();
        db.close();
    }
    // The search for a table the file does not hold would go round and
    // round the chain: open refuses the count before.
    const std::string bytes = readFile(path);
    Registration v1 = registerTable("Item", sizeof(ItemV1), &describeV1);
    Registration other = registerTable("Other", sizeof(Other), &describeOther);
    RecordingDatabase db;
    EXPECT_FALSE(db.open("test", path.c_str()));
    EXPECT_EQ(db.lastText(), "Database file was corrupted: row count differs from the table chain");
    EXPECT_TRUE(readFile(path) == bytes);
}

TEST(DamagedMetatable, ARowCountBeyondTheIdsDoesNotSizeANewIndex)
{
    TempDir dir;
    std::string path = dir.file("test.ovd");
    oid_t table = 0;
    {
        Registration v1 = registerTable("Item", sizeof(ItemV1), &describeV1);
        RecordingDatabase db;
        ASSERT_TRUE(db.open("test", path.c_str()));
        table = v1->tableId;
        for (int32_t code : {10, 20, 30}) {
            ItemV1 item{code, "x"};
            storeRecord(db, *v1, &item);
        }
        db.beginTransaction(dbDatabase::dbExclusiveLock);
        put(db, table, 32, 0x35000000); // the table's row count
        db.commit();
        db.close();
    }
    // The indexed version would get a new hash table sized for the rows:
    // open refuses the count before.
    const std::string bytes = readFile(path);
    Registration indexed = registerTable("Item", sizeof(ItemV1), &describeV1Indexed);
    RecordingDatabase db;
    EXPECT_FALSE(db.open("test", path.c_str()));
    EXPECT_EQ(db.lastText(), "Database file was corrupted: row count differs from the table chain");
    EXPECT_TRUE(readFile(path) == bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedConversion, ::testing::ValuesIn(damages),
                         [](const ::testing::TestParamInfo<Damage> &i) { return std::string(i.param.name); });

} // namespace
