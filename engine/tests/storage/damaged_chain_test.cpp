// Opening files whose table chains, row counts or table definitions are
// damaged: each is refused with its bytes unchanged, because recovery's repair
// of the chains, an insert and the schema step would otherwise write through
// a link that is not the end of its own table's chain, or lose rows.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <unistd.h>

#include "class.h"
#include "cursor.h"
#include "damage_cases.h"
#include "database.h"
#include "child_processes.h"
#include "db_fixture.h"
#include "file_image.h"

using namespace stockora::test;

namespace {

struct Item {
    int32_t code;
    const char *name;
};
struct Other {
    int32_t value;
};
struct Empty {
    int32_t x;
};
// Item as a later program might declare it, its code no longer a number.
struct ItemAsText {
    const char *code;
    const char *name;
};

dbFieldDescriptor *describeItem()
{
    typedef Item dbRecordType;
    return &(DB_KEY(code, IndexHash | IndexTree), DB_FIELD(name));
}
dbFieldDescriptor *describeOther()
{
    typedef Other dbRecordType;
    return &(DB_KEY(value, IndexTree));
}
dbFieldDescriptor *describeEmpty()
{
    typedef Empty dbRecordType;
    return &(DB_FIELD(x));
}
dbFieldDescriptor *describeItemAsText()
{
    typedef ItemAsText dbRecordType;
    return &(DB_FIELD(code), DB_FIELD(name));
}

constexpr int itemCount = 5, otherCount = 3;

using Recorder = SmallOpenErrorRecorder;
using Image = FileImage;

// Item (5 rows, a hash and a tree on code), Other (3 rows, a tree) and
// Empty, committed. Clean: closed. Dirty: the process ends in a further
// transaction that removed Other's last row and added an Item, which took
// the freed id: Item's last row names a committed record of Other in place,
// as earlier versions linked a new row.
class DamagedChain : public ::testing::Test {
protected:
    void SetUp() override { declare(&describeItem); }

    void declare(dbDescribeFunction item)
    {
        tables.clear();
        tables.push_back(std::make_unique<dbTableDescriptor>("Item", nullptr, sizeof(Item), item));
        tables.push_back(std::make_unique<dbTableDescriptor>("Other", nullptr, sizeof(Other), &describeOther));
        tables.push_back(std::make_unique<dbTableDescriptor>("Empty", nullptr, sizeof(Empty), &describeEmpty));
    }

    void make(bool clean)
    {
        Processes children;
        const int rc = children.wait(children.spawn([&]() -> int {
            Recorder db;
            if (!db.open("t", path.c_str()))
                _exit(1);
            dbAnyReference ref;
            for (int32_t i = 0; i < itemCount; i++) {
                Item item{(i + 1) * 10, "item"};
                db.insertRecord(tables[0].get(), &ref, &item);
            }
            for (int32_t i = 0; i < otherCount; i++) {
                Other other{i + 100};
                db.insertRecord(tables[1].get(), &ref, &other);
            }
            db.commit();
            if (clean) {
                db.close();
            } else {
                db.beginTransaction(dbDatabase::dbExclusiveLock);
                oid_t lastItem;
                memcpy(&lastItem, db.getObject(tables[0]->tableId) + tableLastRow, 4);
                db.remove(tables[1].get(), ref.objectId());
                Item item{999, "unfinished"};
                dbAnyReference added;
                db.insertRecord(tables[0].get(), &added, &item);
                if (added.objectId() != ref.objectId())
                    _exit(2);
                // Earlier versions linked a new row into the committed last
                // row in place; the dirty files they left open all the same.
                const offs_t *committed = db.index[db.fileHeader()->committedRoot];
                ((dbRecord *)(db.baseAddress() + committed[lastItem]))->next = added.objectId();
            }
            _exit(0); // a dirty file: nothing closes it
        }));
        ASSERT_EQ(rc, 0);
        original = readFile(path);
        ASSERT_EQ(((const dbFileHeader *)original.data())->dirty, clean ? 0u : 1u);
    }

    // The codes of Item's rows, following their links as stored.
    static std::vector<int32_t> codes(dbDatabase &db, oid_t table)
    {
        std::vector<int32_t> v;
        oid_t id;
        memcpy(&id, db.getObject(table) + tableFirstRow, 4);
        for (; id != 0 && v.size() < 100; id = ((const dbRecord *)db.getObject(id))->next) {
            int32_t code;
            memcpy(&code, db.getObject(id) + sizeof(dbRecord), 4);
            v.push_back(code);
        }
        return v;
    }

    // The refusal's message, or "" after every row was read back, an Item
    // added and committed, the file closed and opened again whole.
    std::string openAndUse()
    {
        return openAndUseTwice(path, [&](dbDatabase &db, int pass) {
            db.beginTransaction(dbDatabase::dbExclusiveLock);
            std::vector<int32_t> expected = {10, 20, 30, 40, 50};
            if (pass == 1)
                expected.push_back(60);
            EXPECT_EQ(codes(db, tables[0]->tableId), expected);
            EXPECT_EQ(*(const uint32_t *)(db.getObject(tables[0]->tableId) + tableRows), expected.size());
            if (pass == 0) {
                Item item{60, "added"};
                dbAnyReference ref;
                db.insertRecord(tables[0].get(), &ref, &item);
            }
        });
    }

    void expectRefusedUnchanged(const char *message, const std::string &bytes)
    {
        EXPECT_EQ(openAndUse(), message);
        EXPECT_TRUE(readFile(path) == bytes); // not a byte changed
    }

    TempDir dir;
    std::string path = dir.file("t.db");
    std::string original;
    std::vector<std::unique_ptr<dbTableDescriptor>> tables;
};

struct Damage {
    const char *name;
    std::function<void(Image &, bool clean)> apply;
    const char *message;
};

const char *const invalidChain = "Database file was corrupted: invalid table chain";
const char *const invalidCount = "Database file was corrupted: row count differs from the table chain";
const char *const invalidDefinition = "Database file was corrupted: invalid table definition";

const std::vector<Damage> damages = {
    // A last row inside the list: the repair or the next insert would cut it there.
    {"lastRowNamesAMiddleRow", [](Image &im, bool) { im.setWord(im.table("Item"), tableLastRow, im.rows("Item")[2]); },
     invalidChain},
    {"lastRowNamesAnotherTablesLastRow",
     [](Image &im, bool) { im.setWord(im.table("Item"), tableLastRow, im.word(im.table("Other"), tableLastRow)); },
     invalidChain},
    {"lastRowNamesAnotherTablesDefinition",
     [](Image &im, bool) { im.setWord(im.table("Item"), tableLastRow, im.table("Empty")); }, invalidChain},
    {"firstRowNamesItsOwnDefinition",
     [](Image &im, bool) { im.setWord(im.table("Item"), tableFirstRow, im.table("Item")); }, invalidChain},
    {"firstRowNamesAnotherTablesDefinition",
     [](Image &im, bool) { im.setWord(im.table("Other"), tableFirstRow, im.table("Item")); }, invalidChain},
    // Two tables with one chain: an insert into either writes the other's
    // rows. (Empty's records lie as Other's, so only the chains tell.)
    {"tableSharesTheRowsOfAnother",
     [](Image &im, bool) {
         for (size_t at : {tableRows, tableFirstRow, tableLastRow})
             im.setWord(im.table("Empty"), at, im.word(im.table("Other"), at));
     },
     invalidChain},
    {"tableTakesTheRowsOfAnotherLayout",
     [](Image &im, bool) {
         for (size_t at : {tableRows, tableFirstRow, tableLastRow})
             im.setWord(im.table("Other"), at, im.word(im.table("Item"), at));
     },
     "Database file was corrupted: invalid record"},
    {"firstRowSkipsTheFirstRow",
     [](Image &im, bool) { im.setWord(im.table("Item"), tableFirstRow, im.rows("Item")[1]); }, invalidChain},
    {"rowLinksBackToTheFirst",
     [](Image &im, bool) {
         std::vector<oid_t> r = im.rows("Item");
         ((dbRecord *)im.object(r[2]))->next = r[0];
     },
     invalidChain},
    {"rowIsAnInternalObject",
     [](Image &im, bool) {
         std::vector<oid_t> r = im.rows("Item");
         ((dbRecord *)im.object(r[1]))->next = im.word(im.table("Item"), im.field("Item", 0) + entryTree);
     },
     invalidChain},
    // Row counts the chain contradicts.
    {"rowCountOneMore", [](Image &im, bool) { im.setWord(im.table("Item"), tableRows, itemCount + 1); }, invalidCount},
    {"rowCountOneLess", [](Image &im, bool) { im.setWord(im.table("Item"), tableRows, itemCount - 1); }, invalidCount},
    {"rowsGoneCountLeft",
     [](Image &im, bool) {
         im.setWord(im.table("Item"), tableFirstRow, 0);
         im.setWord(im.table("Item"), tableLastRow, 0);
     },
     invalidCount},
    {"emptyTableGivenARow", [](Image &im, bool) { im.setWord(im.table("Empty"), tableRows, 1); }, invalidCount},
    {"rowCountAtTheSignedLimit", [](Image &im, bool) { im.setWord(im.table("Item"), tableRows, 0x7FFFFFFF); },
     invalidCount},
    {"metatableRowCountOneMore", [](Image &im, bool) { im.setWord(dbMetaTableId, tableRows, 4); }, invalidCount},
    // Definitions: where their strings lie, their field types, their indices.
    {"definitionNameAtOffsetZero", [](Image &im, bool) { im.setWord(im.table("Item"), tableNameSlot + 4, 0); },
     invalidDefinition},
    {"definitionNameAmongTheFieldEntries",
     [](Image &im, bool) { im.setWord(im.table("Item"), tableNameSlot + 4, dbTableDescriptor::definitionFixedSize); },
     invalidDefinition},
    {"fieldTypeUnknown", [](Image &im, bool) { im.setWord(im.table("Item"), im.field("Item", 0) + entryType, 0x4D); },
     invalidDefinition},
    {"treeOfAnotherField",
     [](Image &im, bool) {
         im.setWord(im.table("Item"), im.field("Item", 0) + entryTree,
                    im.word(im.table("Other"), im.field("Other", 0) + entryTree));
     },
     invalidDefinition},
    {"hashIndexThatIsATree",
     [](Image &im, bool) {
         im.setWord(im.table("Item"), im.field("Item", 0) + entryHash,
                    im.word(im.table("Other"), im.field("Other", 0) + entryTree));
     },
     invalidDefinition},
    {"treeThatIsARow",
     [](Image &im, bool) { im.setWord(im.table("Item"), im.field("Item", 0) + entryTree, im.rows("Other")[0]); },
     invalidDefinition},
    // The root and the bitmap.
    {"shadowIndexSizeLowered", [](Image &im, bool) { im.committed().shadowIndexSize = im.committed().indexUsed + 1; },
     "Database file was corrupted: invalid index size"},
    {"bitmapPageMovedPastItsCoverage",
     [](Image &im, bool clean) {
         const offs_t from = im.index()[dbFirstBitmapId] - dbPageObject, to = 614400;
         ASSERT_EQ(im.index()[dbFirstBitmapId + 1], dbFreeHandleMarker); // one page
         ASSERT_LE(to + dbPageSize, im.bytes.size());
         memcpy(im.bytes.data() + to, im.bytes.data() + from, dbPageSize);
         im.setEntry(dbFirstBitmapId, to | dbPageObject, clean);
     },
     "Database file was corrupted: invalid bitmap page"},
    // The first place past the space the page covers: it would have no bit of its own.
    {"bitmapPageAtTheEndOfItsCoverage",
     [](Image &im, bool clean) {
         const offs_t from = im.index()[dbFirstBitmapId] - dbPageObject, to = dbBitmapSegmentSize;
         ASSERT_LE(to + dbPageSize, im.bytes.size());
         memcpy(im.bytes.data() + to, im.bytes.data() + from, dbPageSize);
         im.setEntry(dbFirstBitmapId, to | dbPageObject, clean);
     },
     "Database file was corrupted: invalid bitmap page"},
};

class ChainDamage : public DamagedChain, public ::testing::WithParamInterface<std::tuple<Damage, bool>> {};

TEST_P(ChainDamage, IsRefusedAndTheFileStaysAsItWas)
{
    const auto &[damage, clean] = GetParam();
    make(clean);
    std::string bytes = original;
    Image im{bytes};
    damage.apply(im, clean);
    ASSERT_FALSE(bytes == original);
    writeFile(path, bytes);
    expectRefusedUnchanged(damage.message, bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, ChainDamage, ::testing::Combine(::testing::ValuesIn(damages), ::testing::Bool()),
                         cleanOrDirtyName<Damage>);

// The controls: both files open whole, the dirty one with Item's last row
// naming, in place, a committed record of another table.
TEST_F(DamagedChain, SoundFilesOpenWhole)
{
    make(true);
    EXPECT_EQ(openAndUse(), "");
    std::filesystem::remove(path);
    make(false);
    Image im{original};
    oid_t last = im.word(im.table("Item"), tableLastRow);
    EXPECT_EQ(((dbRecord *)im.object(last))->next, im.word(im.table("Other"), tableLastRow));
    EXPECT_EQ(openAndUse(), "");
}

// The last row's next naming the table's first row: a clean file's last row
// ends its chain, so it is refused; in a dirty file the link may name a
// record of the unfinished transaction under a reused id, so the file opens
// and recovery ends the chain.
TEST_F(DamagedChain, LastRowNamingTheFirstIsRefusedOnlyWhenClean)
{
    for (bool clean : {true, false}) {
        SCOPED_TRACE(clean ? "clean" : "dirty");
        std::filesystem::remove(path);
        make(clean);
        std::string bytes = original;
        Image im{bytes};
        const std::vector<oid_t> rows = im.rows("Item");
        ((dbRecord *)im.object(rows.back()))->next = rows.front();
        writeFile(path, bytes);
        if (clean)
            expectRefusedUnchanged(invalidChain, bytes);
        else
            EXPECT_EQ(openAndUse(), "");
    }
}

// Recovery ends every chain at its committed last row.
TEST_F(DamagedChain, RecoveryEndsEachChainAtItsLastRow)
{
    make(false);
    Recorder db;
    ASSERT_TRUE(db.open("t", path.c_str()));
    db.beginTransaction(dbDatabase::dbSharedLock);
    for (auto &t : tables) {
        oid_t last;
        memcpy(&last, db.getObject(t->tableId) + tableLastRow, 4);
        if (last != 0) {
            EXPECT_EQ(((const dbRecord *)db.getObject(last))->next, 0u) << t->name;
        }
    }
    db.commit();
    db.close();
}

// The schema step's refusal comes before recovery writes anything.
TEST_F(DamagedChain, SchemaRefusalLeavesADirtyFileAsItWas)
{
    for (bool clean : {true, false}) {
        std::filesystem::remove(path);
        declare(&describeItem);
        make(clean);
        declare(&describeItemAsText);
        expectRefusedUnchanged("Field Item.code can not be converted to new format", original);
    }
}

// A select of a table whose first row is gone has no record to stand on:
// it counts none rather than promise one.
TEST_F(DamagedChain, SelectOfAChainWithoutARecordCountsNone)
{
    make(true);
    Recorder db;
    ASSERT_TRUE(db.open("t", path.c_str()));
    db.beginTransaction(dbDatabase::dbExclusiveLock);
    const uint32_t none = 0;
    memcpy(db.getObjectForUpdate(tables[0]->tableId) + tableFirstRow, &none, 4);
    Item record{};
    dbAnyCursor cursor(*tables[0], dbCursorViewOnly, &record);
    EXPECT_EQ(cursor.select(), 0u);
    db.rollback();
    db.close();
}

} // namespace
