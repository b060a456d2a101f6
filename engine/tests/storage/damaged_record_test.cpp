// Opening files whose records, table definitions or bitmap are damaged in
// ways the chains do not show: a record's size, a string or array that leaves
// its record, a definition whose name is empty or whose layout contradicts
// itself, a live record the bitmap frees. Each is refused, before recovery
// for a dirty file, with its bytes unchanged: otherwise a table reads short
// or empty, a new empty table is committed in place of a nameless one, a
// conversion rewrites every record by a damaged offset, or writes land on
// live records.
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

struct Part {
    const char *name;
    int32_t code;
    dbArray<int8_t> bytes;
};
// Part's table, bound by hand: references to it are typed.
dbTableDescriptor *partTable = nullptr;
dbTableDescriptor *dbGetTableDescriptor(const Part *) { return partTable; }

struct Sale {
    dbDateTime when;
    int32_t number;
    dbReference<Part> part;
    const char *remark;
    dbArray<dbReference<Part>> lines;
};
// The program's supplier record.
struct Supplier {
    const char *name, *contact, *tel, *fax, *address, *remark, *id, *pid;
};

dbFieldDescriptor *describePart()
{
    typedef Part dbRecordType;
    return &(DB_FIELD(name), DB_FIELD(code), DB_FIELD(bytes));
}
dbFieldDescriptor *describeSale()
{
    typedef Sale dbRecordType;
    return &(DB_KEY(when, IndexTree), DB_KEY(number, IndexHash), DB_FIELD(part), DB_FIELD(remark), DB_FIELD(lines));
}
dbFieldDescriptor *describeSupplier()
{
    typedef Supplier dbRecordType;
    return &(DB_FIELD(name), DB_FIELD(contact), DB_FIELD(tel), DB_FIELD(fax), DB_FIELD(address), DB_FIELD(remark),
             DB_FIELD(id), DB_FIELD(pid));
}

constexpr int partCount = 6, saleCount = 12, supplierCount = 60;
constexpr int32_t firstStamp = 1700000000, firstNumber = 1000;

using Recorder = SmallOpenErrorRecorder;

// The file image, with its definitions' field entries found by name.
struct Image : FileImage {
    // Where the named field's entry starts in its table's row.
    size_t entry(const char *table, const char *field)
    {
        const oid_t t = this->table(table);
        for (uint32_t i = 0, n = word(t, tableFieldsSlot); i < n; i++) {
            const size_t e = this->field(table, i);
            if (strcmp(object(t) + e + word(t, e + entryName + 4), field) == 0)
                return e;
        }
        ADD_FAILURE() << table << "." << field;
        return 0;
    }
    // The size and offset words of a row's string or array.
    size_t slot(const char *table, const char *field)
    {
        return word(this->table(table), entry(table, field) + entryOffset);
    }
    uint32_t varSize(oid_t row, size_t slot) { return word(row, slot); }
    uint32_t varOffs(oid_t row, size_t slot) { return word(row, slot + 4); }
    void setDefinitionWord(const char *table, const char *field, size_t at, uint32_t v)
    {
        setWord(this->table(table), entry(table, field) + at, v);
    }
    // The first byte of a definition's name, or of a field's name.
    char *tableName(const char *table)
    {
        return object(this->table(table)) + word(this->table(table), tableNameSlot + 4);
    }
};

// The size and offset words of a string or array slot.
constexpr size_t sizeAt = 0, offsAt = 4;

class DamagedContent : public ::testing::Test {
protected:
    void SetUp() override
    {
        tables.push_back(std::make_unique<dbTableDescriptor>("Part", nullptr, sizeof(Part), &describePart));
        partTable = tables[0].get();
        tables.push_back(std::make_unique<dbTableDescriptor>("Sale", nullptr, sizeof(Sale), &describeSale));
        tables.push_back(std::make_unique<dbTableDescriptor>("Supplier", nullptr, sizeof(Supplier), &describeSupplier));
    }

    dbTableDescriptor *part() { return tables[0].get(); }
    dbTableDescriptor *sale() { return tables[1].get(); }
    dbTableDescriptor *supplier() { return tables[2].get(); }

    dbAnyReference addSale(dbDatabase &db, int i, std::vector<dbReference<Part>> &parts)
    {
        Sale s;
        s.when.stamp = firstStamp + 60 * i;
        s.number = firstNumber + i;
        s.part = parts[i % parts.size()];
        std::string remark = "sale " + std::to_string(i);
        s.remark = remark.c_str();
        s.lines = dbArray<dbReference<Part>>(parts.data(), i % parts.size());
        dbAnyReference ref;
        db.insertRecord(sale(), &ref, &s);
        return ref;
    }

    // Committed: the parts, sales and suppliers. Dirty: the process ends in a
    // further transaction that added a sale and a supplier, changed a part
    // and removed another.
    void make(bool clean)
    {
        Processes children;
        const int rc = children.wait(children.spawn([&]() -> int {
            Recorder db;
            if (!db.open("t", path.c_str()))
                _exit(1);
            std::vector<dbReference<Part>> parts;
            for (int i = 0; i < partCount; i++) {
                std::string name = "part " + std::to_string(i);
                int8_t bytes[] = {1, 2, 3, 4, 5};
                Part p{name.c_str(), i, dbArray<int8_t>(bytes, i % 5)};
                dbAnyReference ref;
                db.insertRecord(part(), &ref, &p);
                parts.push_back(dbReference<Part>(ref.objectId()));
            }
            for (int i = 0; i < saleCount; i++)
                addSale(db, i, parts);
            for (int i = 0; i < supplierCount; i++) {
                std::string n = "supplier " + std::to_string(i);
                Supplier s{n.c_str(), "contact", "2345 6789", "", "Kowloon", "", "S", ""};
                dbAnyReference ref;
                db.insertRecord(supplier(), &ref, &s);
            }
            db.commit();
            if (clean) {
                db.close();
            } else {
                db.beginTransaction(dbDatabase::dbExclusiveLock);
                addSale(db, saleCount, parts);
                Supplier s{"unfinished", "", "", "", "", "", "", ""};
                dbAnyReference ref;
                db.insertRecord(supplier(), &ref, &s);
                Part p{"changed", 99, dbArray<int8_t>()};
                db.update(parts[1].objectId(), part(), &p);
                db.remove(part(), parts[2].objectId());
            }
            _exit(0); // a dirty file: nothing closes it
        }));
        ASSERT_EQ(rc, 0);
        original = readFile(path);
        ASSERT_EQ(((const dbFileHeader *)original.data())->dirty, clean ? 0u : 1u);
    }

    // The rows a walk of the whole table reads, after checking that the walk
    // agrees with the count of the select.
    static int walk(dbAnyCursor &c, uint32_t counted)
    {
        int read = 0;
        if (counted > 0) {
            do
                read += 1;
            while (c.gotoNext() && c.fetch());
        }
        EXPECT_EQ(uint32_t(read), counted) << c.getTable()->name;
        return read;
    }

    // The refusal's message, or "" after every table and the indexed
    // selections read as made, a sale added and committed, the file closed
    // and opened again whole.
    std::string openAndUse()
    {
        return openAndUseTwice(path, [&](dbDatabase &db, int pass) {
            Part p;
            Sale s;
            Supplier u;
            dbAnyCursor parts(*part(), dbCursorViewOnly, &p), sales(*sale(), dbCursorViewOnly, &s),
                suppliers(*supplier(), dbCursorViewOnly, &u);
            EXPECT_EQ(walk(parts, parts.select()), partCount);
            EXPECT_EQ(walk(sales, sales.select()), saleCount + pass);
            EXPECT_EQ(walk(suppliers, suppliers.select()), supplierCount);
            // Through the hash, the tree, and a scan.
            EXPECT_EQ(walk(sales, uint32_t(sales.select("number = 1005"))), 1);
            if (sales.select("number = 1005") > 0) {
                EXPECT_EQ(s.when.stamp, firstStamp + 300);
                EXPECT_STREQ(s.remark, "sale 5");
            }
            EXPECT_EQ(walk(sales, uint32_t(sales.select("when.stamp >= 1700000120 order by when.stamp"))),
                      saleCount - 2 + pass);
            EXPECT_EQ(walk(suppliers, uint32_t(suppliers.select("name = 'supplier 24'"))), 1);
            if (pass == 0) {
                std::vector<dbReference<Part>> refs{dbReference<Part>(parts.select() > 0 ? parts.currId : 0)};
                addSale(db, saleCount, refs);
            }
        });
    }

    TempDir dir;
    std::string path = dir.file("t.db");
    std::string original;
    std::vector<std::unique_ptr<dbTableDescriptor>> tables;
};

using Damage = ImageDamage<Image>;

const char *const invalidRecord = "Database file was corrupted: invalid record";
const char *const invalidDefinition = "Database file was corrupted: invalid table definition";
const char *const liveObjectFree = "Database file was corrupted: allocation bitmap frees a live object";

const std::vector<Damage> damages = {
    // A record's size.
    {"rowSizeBelowItsFixedPart", [](Image &im) { im.record(im.rows("Supplier")[3]).size = 20; }, invalidRecord},
    {"rowSizeCutsItsLastString", [](Image &im) { im.record(im.rows("Supplier")[3]).size -= 1; }, invalidRecord},
    {"firstRowSizeCut", [](Image &im) { im.record(im.rows("Supplier")[0]).size -= 1; }, invalidRecord},
    {"rowSizePastTheFile", [](Image &im) { im.record(im.rows("Sale")[4]).size = uint32_t(im.bytes.size()); },
     invalidRecord},
    // A record ends with its last part.
    {"rowSizeTakesInTheNextRow",
     [](Image &im) {
         const std::vector<oid_t> r = im.rows("Supplier");
         ASSERT_GT(im.pos(r[8]), im.pos(r[7]));
         im.record(r[7]).size = im.pos(r[8]) + 16 - im.pos(r[7]);
     },
     invalidRecord},
    {"rowSizeOneByteMore", [](Image &im) { im.record(im.rows("Supplier")[3]).size += 1; }, invalidRecord},
    // A string or array that leaves its record.
    {"stringPastTheRecord",
     [](Image &im) {
         const oid_t row = im.rows("Supplier")[10];
         im.setWord(row, im.slot("Supplier", "name") + offsAt, im.record(row).size);
     },
     invalidRecord},
    {"the25thSuppliersNamePastTheFile",
     [](Image &im) {
         const oid_t row = im.rows("Supplier")[24];
         im.setWord(row, im.slot("Supplier", "name") + offsAt, uint32_t(im.bytes.size() - im.pos(row) + 64));
     },
     invalidRecord},
    {"stringWithoutItsNul",
     [](Image &im) {
         const oid_t row = im.rows("Supplier")[5];
         const size_t s = im.slot("Supplier", "pid");
         im.object(row)[im.varOffs(row, s) + im.varSize(row, s) - 1] = 'x';
     },
     invalidRecord},
    {"stringOfNoBytes", [](Image &im) { im.setWord(im.rows("Supplier")[5], im.slot("Supplier", "tel") + sizeAt, 0); },
     invalidRecord},
    // A string of one byte that reads a zero of the name's size word.
    {"stringInTheFixedPart",
     [](Image &im) {
         const oid_t row = im.rows("Supplier")[6];
         const size_t tel = im.slot("Supplier", "tel");
         im.setWord(row, tel + sizeAt, 1);
         im.setWord(row, tel + offsAt, uint32_t(im.slot("Supplier", "name") + 1));
     },
     invalidRecord},
    {"arrayOneElementLonger",
     [](Image &im) {
         const oid_t row = im.rows("Part")[4];
         const size_t s = im.slot("Part", "bytes");
         im.setWord(row, s + sizeAt, im.varSize(row, s) + 1);
     },
     invalidRecord},
    {"arrayOfEveryCount", [](Image &im) { im.setWord(im.rows("Sale")[7], im.slot("Sale", "lines"), 0xFFFFFFFF); },
     invalidRecord},
    // The last part, of 4-byte elements: one more runs 4 bytes past the
    // record, though not as many elements as the record has bytes.
    {"referenceArrayOneElementLonger",
     [](Image &im) {
         const oid_t row = im.rows("Sale")[5];
         const size_t s = im.slot("Sale", "lines");
         ASSERT_EQ(im.varOffs(row, s) + 4 * im.varSize(row, s), im.record(row).size);
         im.setWord(row, s + sizeAt, im.varSize(row, s) + 1);
     },
     invalidRecord},
    // Part 0 has no bytes: a cursor still wants its offset inside the record.
    {"emptyArrayPastTheRecord",
     [](Image &im) {
         const oid_t row = im.rows("Part")[0];
         ASSERT_EQ(im.varSize(row, im.slot("Part", "bytes")), 0u);
         im.setWord(row, im.slot("Part", "bytes") + offsAt, im.record(row).size + 1);
     },
     invalidRecord},
    {"arrayPastTheRecord",
     [](Image &im) {
         const oid_t row = im.rows("Sale")[3];
         im.setWord(row, im.slot("Sale", "lines") + offsAt, im.record(row).size);
     },
     invalidRecord},
    // Definition names.
    {"tableNameEmpty", [](Image &im) { im.setWord(im.table("Sale"), tableNameSlot + sizeAt, 0); }, invalidDefinition},
    {"tableNameOnlyItsNul",
     [](Image &im) {
         im.setWord(im.table("Sale"), tableNameSlot + sizeAt, 1);
         im.tableName("Sale")[0] = 0; // the name found no more
     },
     invalidDefinition},
    {"tableNameStartsWithItsNul", [](Image &im) { im.tableName("Sale")[0] = 0; }, invalidDefinition},
    {"tableNameWithANulInside", [](Image &im) { im.tableName("Supplier")[3] = 0; }, invalidDefinition},
    {"twoTablesOfOneName", [](Image &im) { memcpy(im.tableName("Part"), "Sale", 4); }, invalidDefinition},
    {"fieldNameEmpty", [](Image &im) { im.setDefinitionWord("Supplier", "tel", sizeAt, 0); }, invalidDefinition},
    {"fieldNameStartsWithItsNul",
     [](Image &im) {
         const size_t e = im.entry("Supplier", "fax");
         im.object(im.table("Supplier"))[e + im.word(im.table("Supplier"), e + offsAt)] = 0;
     },
     invalidDefinition},
    // Definition layouts: an offset, size or type that its own entries contradict.
    {"fieldOffsetMoved",
     [](Image &im) { im.setDefinitionWord("Sale", "number", entryOffset, im.slot("Sale", "number") + 4); },
     invalidDefinition},
    {"fieldOffsetsSwapped",
     [](Image &im) {
         const uint32_t tel = uint32_t(im.slot("Supplier", "tel")), fax = uint32_t(im.slot("Supplier", "fax"));
         im.setDefinitionWord("Supplier", "tel", entryOffset, fax);
         im.setDefinitionWord("Supplier", "fax", entryOffset, tel);
     },
     invalidDefinition},
    {"fieldTypeIntoALongerOne", [](Image &im) { im.setDefinitionWord("Sale", "number", entryType, dbField::tpInt8); },
     invalidDefinition},
    {"stringTypeIntoArray", [](Image &im) { im.setDefinitionWord("Supplier", "fax", entryType, dbField::tpArray); },
     invalidDefinition},
    {"referenceTypeIntoInteger", [](Image &im) { im.setDefinitionWord("Sale", "part", entryType, dbField::tpInt4); },
     invalidDefinition},
    {"structureTypeIntoInteger", [](Image &im) { im.setDefinitionWord("Sale", "when", entryType, dbField::tpInt4); },
     invalidDefinition},
    {"fieldSizeChanged", [](Image &im) { im.setDefinitionWord("Part", "name", entrySize, 12); }, invalidDefinition},
    {"fixedSizeChanged",
     [](Image &im) { im.setWord(im.table("Part"), tableFixedSize, im.word(im.table("Part"), tableFixedSize) + 4); },
     invalidDefinition},
    {"columnCountChanged", [](Image &im) { im.setWord(im.table("Part"), tableColumns, 2); }, invalidDefinition},
    {"fieldCountOneLess",
     [](Image &im) { im.setWord(im.table("Sale"), tableFieldsSlot, im.word(im.table("Sale"), tableFieldsSlot) - 1); },
     invalidDefinition},
    {"treeOnAnArray",
     [](Image &im) {
         const size_t stamp = im.entry("Sale", "when.stamp");
         im.setDefinitionWord("Sale", "lines", entryTree, im.word(im.table("Sale"), stamp + entryTree));
         im.setWord(im.table("Sale"), stamp + entryTree, 0);
     },
     invalidDefinition},
    // An index moved from a field onto the structure that holds it: a
    // structure has no key.
    {"treeOnAStructure",
     [](Image &im) {
         const size_t stamp = im.entry("Sale", "when.stamp");
         im.setDefinitionWord("Sale", "when", entryTree, im.word(im.table("Sale"), stamp + entryTree));
         im.setWord(im.table("Sale"), stamp + entryTree, 0);
     },
     invalidDefinition},
    {"hashOnAStructure",
     [](Image &im) {
         const size_t number = im.entry("Sale", "number");
         im.setDefinitionWord("Sale", "when", entryHash, im.word(im.table("Sale"), number + entryHash));
         im.setWord(im.table("Sale"), number + entryHash, 0);
     },
     invalidDefinition},
    // Live objects the bitmap frees.
    {"rowFreeInTheBitmap", [](Image &im) { im.freeBits(im.pos(im.rows("Sale")[3]), 16); }, liveObjectFree},
    {"definitionFreeInTheBitmap", [](Image &im) { im.freeBits(im.pos(im.table("Part")) + 32, 16); }, liveObjectFree},
    {"treeFreeInTheBitmap",
     [](Image &im) { im.freeBits(im.pos(im.word(im.table("Sale"), im.entry("Sale", "when.stamp") + entryTree)), 4); },
     liveObjectFree},
};

class ContentDamage : public DamageCases<DamagedContent, Image> {};

TEST_P(ContentDamage, IsRefusedAndTheFileStaysAsItWas) { expectRefusedAsItWas(); }

INSTANTIATE_TEST_SUITE_P(Table, ContentDamage, ::testing::Combine(::testing::ValuesIn(damages), ::testing::Bool()),
                         cleanOrDirtyName<Damage>);

// The controls: both files open whole and answer every selection.
TEST_F(DamagedContent, SoundFilesOpenWhole)
{
    for (bool clean : {true, false}) {
        SCOPED_TRACE(clean ? "clean" : "dirty");
        std::filesystem::remove(path);
        make(clean);
        EXPECT_EQ(openAndUse(), "");
    }
}

} // namespace
