// Opening files whose hash tables or T-trees are damaged: each is refused
// with its bytes unchanged, or opens with every row and every indexed
// selection answering as on the sound file, and takes changes, a commit and
// another open. An index that silently holds fewer rows than its table would
// make selections answer with fewer rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <unistd.h>

#include "child_processes.h"
#include "class.h"
#include "cursor.h"
#include "database.h"
#include "db_checker.h"
#include "db_fixture.h"
#include "file_image.h"
#include "hashtab.h"
#include "query.h"
#include "ttree.h"

using namespace stockora::test;

namespace {

struct Order {
    int32_t stamp;
    int32_t number;
    const char *remark;
};
struct Tag {
    int32_t value;
};

dbFieldDescriptor *describeOrder()
{
    typedef Order dbRecordType;
    return &(DB_KEY(stamp, IndexTree), DB_KEY(number, IndexHash), DB_KEY(remark, IndexTree));
}
dbFieldDescriptor *describeTag()
{
    typedef Tag dbRecordType;
    return &(DB_KEY(value, IndexHash)); // three rows: most of its bucket pages are empty
}

// Enough orders for a tree of three levels; stamps come in pairs, shuffled,
// so that equal keys span pages and the tree's order is not the rows'.
constexpr int orderCount = 700, tagCount = 3;
constexpr uint32_t stampField = 0, numberField = 1, remarkField = 2;

std::vector<int32_t> stamps()
{
    std::vector<int32_t> v(orderCount);
    for (int i = 0; i < orderCount; i++)
        v[i] = i / 2 * 60;
    std::shuffle(v.begin(), v.end(), std::mt19937(34));
    return v;
}

using Recorder = OpenErrorRecorder;

// A file image with the index objects of Order, damaged in place.
struct Image : FileImage {
    // Row i of a table, in list order.
    oid_t row(const char *name, int i)
    {
        oid_t id = word(table(name), tableFirstRow);
        while (i-- > 0)
            id = ((dbRecord *)object(id))->next;
        return id;
    }
    oid_t indexOf(uint32_t field, size_t at) { return word(table("Order"), this->field("Order", field) + at); }

    // T-tree pages, from the root down (each page before its subtrees).
    dbTreePage &page(oid_t id) { return *(dbTreePage *)object(id); }
    std::vector<oid_t> pages(uint32_t field)
    {
        std::vector<oid_t> out{word(indexOf(field, entryTree), 0)};
        for (size_t i = 0; i < out.size(); i++) {
            for (oid_t child : {page(out[i]).left, page(out[i]).right}) {
                if (child != 0)
                    out.push_back(child);
            }
        }
        return out;
    }
    // The first page in key order.
    dbTreePage &leftmost(uint32_t field)
    {
        oid_t id = word(indexOf(field, entryTree), 0);
        while (page(id).left != 0)
            id = page(id).left;
        return page(id);
    }
    oid_t &rootLink(uint32_t field) { return *(oid_t *)object(indexOf(field, entryTree)); }

    // Places an object where another lies, in both indices (recovery
    // rebuilds a dirty file's working index anyway).
    void place(oid_t id, offs_t pos)
    {
        const offs_t kind = index()[id] & dbInternalObjectMarker;
        index()[id] = workingIndex()[id] = pos | kind;
    }
    offs_t position(oid_t id) { return index()[id] & ~dbInternalObjectMarker; }

    // The hash table of Order.number: its header, bucket slots and items.
    dbHashHeader &hash() { return *(dbHashHeader *)object(indexOf(numberField, entryHash)); }
    oid_t &slot(uint32_t bucket)
    {
        return ((oid_t *)object(hash().firstPage + bucket / dbHandlesPerPage))[bucket % dbHandlesPerPage];
    }
    dbHashItem &item(oid_t id) { return *(dbHashItem *)object(id); }
    // The bucket of an order's number and the first item there.
    uint32_t bucketOf(int32_t number) { return dbHashIndex::hashKeyBytes(&number, 4) % hash().hashSize; }
};

// What selections answer: the table read whole and through each index.
struct Answers {
    uint32_t rows = 0;
    std::vector<int32_t> byStamp, byStampDescending, between, byRemark, number, remark, remarkPrefix;
    bool operator==(const Answers &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Answers &a)
{
    return os << a.rows << " rows, " << a.byStamp.size() << " by stamp, " << a.byStampDescending.size()
              << " descending, " << a.between.size() << " between, " << a.byRemark.size() << " by remark, "
              << a.number.size() << " by number, " << a.remark.size() << " by remark, " << a.remarkPrefix.size()
              << " by prefix";
}

class DamagedIndexFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        tables.push_back(std::make_unique<dbTableDescriptor>("Order", nullptr, sizeof(Order), &describeOrder));
        tables.push_back(std::make_unique<dbTableDescriptor>("Tag", nullptr, sizeof(Tag), &describeTag));
    }
    dbTableDescriptor *orders() { return tables[0].get(); }

    // The orders and tags, committed. Clean: closed. Dirty: the process
    // ends inside a further transaction that added, changed and removed
    // orders.
    void make(bool clean)
    {
        std::remove(path.c_str());
        Processes children;
        const int made = children.wait(children.spawn([&] {
            Recorder db;
            if (!db.open("t", path.c_str()))
                return 1;
            const std::vector<int32_t> s = stamps();
            dbAnyReference ref;
            for (int32_t i = 0; i < orderCount; i++) {
                const std::string remark = "order " + std::to_string(i);
                Order o{s[i], i, remark.c_str()};
                db.insertRecord(orders(), &ref, &o);
            }
            for (int32_t i = 0; i < tagCount; i++) {
                Tag t{i};
                db.insertRecord(tables[1].get(), &ref, &t);
            }
            // A record on no row list, of the first order's size, the last id
            // given out: a damage may make it a copy of that order.
            oid_t first;
            memcpy(&first, db.getObject(orders()->tableId) + 40, 4);
            newObject(db, ((const dbRecord *)db.getObject(first))->size);
            db.commit();
            if (clean) {
                db.close();
                return 0;
            }
            dbAnyCursor c(*orders(), dbCursorForUpdate, &record);
            dbQuery q;
            q = "number < 3";
            if (c.select(q) != 3)
                return 2;
            record.stamp += 1;
            c.update();
            c.gotoNext();
            c.remove();
            Order o{5, 9999, "unfinished"};
            db.insertRecord(orders(), &ref, &o);
            return 0;
        }));
        ASSERT_EQ(made, 0);
        original = readFile(path);
        ASSERT_EQ(((const dbFileHeader *)original.data())->dirty, clean ? 0u : 1u);
    }

    std::vector<int32_t> selected(dbDatabase &, const char *condition, bool stampsOf = false)
    {
        dbAnyCursor c(*orders(), dbCursorViewOnly, &record);
        dbQuery q;
        q = condition;
        c.select(q);
        std::vector<int32_t> v;
        if (c.gotoFirst() && c.fetch()) {
            do
                v.push_back(stampsOf ? record.stamp : record.number);
            while (c.gotoNext() && c.fetch());
        }
        return v;
    }
    Answers answers(dbDatabase &db)
    {
        Answers a;
        dbAnyCursor whole(*orders(), dbCursorViewOnly, &record);
        a.rows = whole.select();
        a.byStamp = selected(db, "order by stamp", true);
        a.byStampDescending = selected(db, "order by stamp desc", true);
        a.between = selected(db, "stamp between 600 and 6000", true);
        a.byRemark = selected(db, "order by remark");
        a.number = selected(db, "number = 123");
        a.remark = selected(db, "remark = 'order 7'");
        a.remarkPrefix = selected(db, "remark like 'order 1%'");
        return a;
    }

    // The refusal's message, or "" after the file opened with every row
    // and every indexed selection as the sound file gives them, took an
    // insert, an update and a removal, and opened again with those.
    std::string openAndUse(const Answers &sound)
    {
        Answers expected = sound;
        for (int pass = 0; pass < 2; pass++) {
            Recorder db;
            if (!db.open("t", path.c_str()))
                return db.messages.empty() ? "refused without a message" : db.messages[0];
            db.beginTransaction(dbDatabase::dbExclusiveLock);
            EXPECT_EQ(answers(db), expected) << "pass " << pass;
            if (pass == 0) {
                Order o{6000, 123, "order 7"};
                dbAnyReference ref;
                db.insertRecord(orders(), &ref, &o);
                dbAnyCursor c(*orders(), dbCursorForUpdate, &record);
                dbQuery q;
                q = "number = 10";
                EXPECT_EQ(c.select(q), 1);
                c.remove();
                q = "number = 11";
                EXPECT_EQ(c.select(q), 1);
                record.stamp = 600;
                c.update();
                db.commit();
                EXPECT_EQ(checkDatabase(db), "");
                db.beginTransaction(dbDatabase::dbSharedLock);
                expected = answers(db);
            }
            db.commit();
            db.close();
        }
        return "";
    }

    // The answers of the file as made, before any damage.
    Answers soundAnswers()
    {
        Recorder db;
        EXPECT_TRUE(db.open("t", path.c_str()));
        db.beginTransaction(dbDatabase::dbSharedLock);
        Answers a = answers(db);
        db.close();
        writeFile(path, original); // as the child left it, dirty or clean
        return a;
    }

    TempDir dir;
    std::string path = dir.file("t.db");
    std::string original;
    Order record{};
    std::vector<std::unique_ptr<dbTableDescriptor>> tables;
};

struct Damage {
    const char *name;
    std::function<void(Image &)> apply;
    std::string message; // empty: the file opens whole
};

void PrintTo(const Damage &d, std::ostream *os)
{
    *os << d.name;
}

std::string refusal(const char *kind, const char *field, const char *why)
{
    return std::string("Database file was corrupted: invalid ") + kind + " index of Order." + field + " (" + why +
           ")";
}
const std::string badLink = refusal("T-tree", "stamp", "invalid page link");
const std::string badPage = refusal("T-tree", "stamp", "invalid page");
const std::string noRow = refusal("T-tree", "stamp", "an entry names no record that holds the key");
const std::string rowTwice = refusal("T-tree", "stamp", "an entry names a row named before");
const std::string outOfOrder = refusal("T-tree", "stamp", "keys out of order");
const std::string unbalanced = refusal("T-tree", "stamp", "page balance differs from its subtrees");
const std::string missing = refusal("T-tree", "stamp", "a row of the table is missing");
const std::string tooFew = refusal("T-tree", "stamp", "entry count differs from the table's row count");
const std::string shared = "Database file was corrupted: objects overlap";
const std::string hashRowTwice = refusal("hash", "number", "an entry names a row named before");

const std::vector<Damage> damages = {
    // T-trees.
    {"treeRootNamesARow", [](Image &im) { im.rootLink(stampField) = im.row("Order", 5); }, badLink},
    {"treeRootCleared", [](Image &im) { im.rootLink(stampField) = 0; }, tooFew},
    {"treeLinkBackToTheRoot", [](Image &im) { im.page(im.pages(stampField)[1]).left = im.pages(stampField)[0]; },
     badLink},
    {"treeTwoLinksToOnePage",
     [](Image &im) {
         std::vector<oid_t> p = im.pages(stampField);
         im.page(p[0]).right = im.page(p[0]).left;
     },
     badLink},
    {"treeLinkToAFreeId", [](Image &im) { im.page(im.pages(stampField)[0]).left = im.used(); }, badLink},
    {"treePageWithoutItems", [](Image &im) { im.page(im.pages(stampField).back()).nItems = 0; }, badPage},
    {"treePageOverfull", [](Image &im) { im.page(im.pages(stampField)[0]).nItems = 126; }, badPage},
    {"treePageLosesAnItem", [](Image &im) { im.page(im.pages(stampField)[0]).nItems -= 1; }, tooFew},
    {"treeBalanceOutOfRange", [](Image &im) { im.page(im.pages(stampField)[0]).balance = 2; }, badPage},
    {"treeBalanceFlipped",
     [](Image &im) {
         dbTreePage &root = im.page(im.pages(stampField)[0]);
         root.balance = root.balance == 0 ? 1 : -root.balance;
     },
     unbalanced},
    {"treeItemsSwapped",
     [](Image &im) {
         dbTreePage &pg = im.page(im.pages(stampField)[0]);
         std::swap(pg.items[0], pg.items[pg.nItems - 1]);
     },
     outOfOrder},
    {"treeStringItemsSwapped",
     [](Image &im) {
         dbTreePage &pg = im.page(im.pages(remarkField)[0]);
         std::swap(pg.items[3], pg.items[60]);
     },
     refusal("T-tree", "remark", "keys out of order")},
    {"treeItemNamesARowOfAnotherTable", [](Image &im) { im.leftmost(stampField).items[0] = im.row("Tag", 0); },
     missing},
    {"treeItemNamesATableDefinition", [](Image &im) { im.leftmost(stampField).items[0] = im.table("Tag"); },
     outOfOrder},
    {"treeItemNamesAFreeId", [](Image &im) { im.page(im.pages(stampField)[0]).items[0] = im.used() + 1; }, noRow},
    // A copy of the first row that no row list holds, whose next names the
    // second row, in place of the first row: every row named is followed by
    // one named, but the first row is not among them.
    {"treeItemNamesACopyOfTheFirstRowOutsideTheList",
     [](Image &im) {
         const oid_t first = im.row("Order", 0), copy = im.used() - 1;
         ASSERT_EQ(im.index()[copy] & (dbFreeHandleMarker | dbInternalObjectMarker), 0u);
         ASSERT_EQ(im.record(copy).size, im.record(first).size);
         memcpy(im.object(copy), im.object(first), im.record(first).size);
         int named = 0;
         for (oid_t id : im.pages(stampField)) {
             dbTreePage &pg = im.page(id);
             for (int i = 0; i < pg.nItems; i++) {
                 if (pg.items[i] == first) {
                     pg.items[i] = copy;
                     named += 1;
                 }
             }
         }
         ASSERT_EQ(named, 1);
     },
     missing},
    {"treeItemNamesItsNeighbour",
     [](Image &im) {
         dbTreePage &pg = im.page(im.pages(stampField)[0]);
         pg.items[1] = pg.items[0];
     },
     rowTwice},
    // Hash tables.
    {"hashSizeAllOnes", [](Image &im) { im.hash().hashSize = 0xffffffffu; },
     refusal("hash", "number", "invalid bucket count")},
    {"hashSizeNotOneBelowAPowerOfTwo", [](Image &im) { im.hash().hashSize = 16384; },
     refusal("hash", "number", "invalid bucket count")},
    {"hashSizeLargerThanItsPages", [](Image &im) { im.hash().hashSize = 1048575; },
     refusal("hash", "number", "invalid bucket pages")},
    {"hashPagesShifted", [](Image &im) { im.hash().firstPage += 1; },
     refusal("hash", "number", "invalid bucket pages")},
    {"hashUsedBucketsOff", [](Image &im) { im.hash().usedBuckets += 1; },
     refusal("hash", "number", "used bucket count differs from the buckets")},
    {"hashChainLost", [](Image &im) { im.slot(im.bucketOf(123)) = 0; },
     refusal("hash", "number", "used bucket count differs from the buckets")},
    {"hashChainLoops",
     [](Image &im) {
         oid_t head = im.slot(im.bucketOf(123));
         im.item(head).next = head;
     },
     refusal("hash", "number", "invalid item link")},
    {"hashItemNamesAnotherRow", [](Image &im) { im.item(im.slot(im.bucketOf(123))).recordId = im.row("Order", 124); },
     hashRowTwice},
    {"hashItemNamesATableDefinition",
     [](Image &im) { im.item(im.slot(im.bucketOf(123))).recordId = im.table("Order"); },
     refusal("hash", "number", "an entry lies in the wrong bucket")},
    {"hashCodeOff", [](Image &im) { im.item(im.slot(im.bucketOf(123))).hashCode += 1; },
     refusal("hash", "number", "an entry lies in the wrong bucket")},
    {"hashChainInAnotherBucket", [](Image &im) { std::swap(im.slot(im.bucketOf(123)), im.slot(im.bucketOf(123) + 1)); },
     refusal("hash", "number", "an entry lies in the wrong bucket")},
    // Objects sharing space: freeing one would hand out the other's.
    {"bucketPagesShareOnePlace",
     [](Image &im) {
         const dbHashHeader &h = *(const dbHashHeader *)im.object(im.word(im.table("Tag"), im.field("Tag", 0) + entryHash));
         im.place(h.firstPage + 5, im.position(h.firstPage + 6));
     },
     shared},
    {"treePagesShareOnePlace",
     [](Image &im) {
         std::vector<oid_t> p = im.pages(stampField);
         im.place(p[p.size() - 1], im.position(p[p.size() - 2]));
     },
     shared},
    {"itemInsideATreePage",
     [](Image &im) { im.place(im.slot(im.bucketOf(123)), im.position(im.pages(stampField)[0]) + 16); }, shared},
    {"bucketPageOverTheBitmap", [](Image &im) { im.place(im.hash().firstPage, im.position(dbFirstBitmapId)); }, shared},
    // The size word of a stored field contradicts its type: the definition
    // is refused before any key is read by it.
    {"keyFieldSizesOther",
     [](Image &im) {
         for (uint32_t field : {stampField, numberField, remarkField})
             im.setWord(im.table("Order"), im.field("Order", field) + entrySize, field == remarkField ? 0 : 7);
     },
     "Database file was corrupted: invalid table definition"},
    // The one slot past the buckets is never read.
    {"hashSlotPastTheBuckets", [](Image &im) { im.slot(im.hash().hashSize) = im.slot(im.bucketOf(123)); }, ""},
};

class IndexDamage : public DamagedIndexFile, public ::testing::WithParamInterface<std::tuple<Damage, bool>> {};

TEST_P(IndexDamage, IsRefusedUnchangedOrOpensWhole)
{
    const auto &[damage, clean] = GetParam();
    make(clean);
    const Answers sound = soundAnswers();
    ASSERT_EQ(sound.rows, uint32_t(orderCount));
    std::string bytes = original;
    Image image{bytes};
    damage.apply(image);
    ASSERT_NE(bytes, original);
    writeFile(path, bytes);
    EXPECT_EQ(openAndUse(sound), damage.message);
    if (!damage.message.empty()) {
        EXPECT_TRUE(readFile(path) == bytes); // not a byte changed
    }
}

INSTANTIATE_TEST_SUITE_P(Table, IndexDamage, ::testing::Combine(::testing::ValuesIn(damages), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Clean" : "Dirty");
                         });

// The sound files open whole, and what the selections answer is what the
// rows hold.
TEST_F(DamagedIndexFile, SoundFilesOpenWhole)
{
    for (bool clean : {true, false}) {
        SCOPED_TRACE(clean ? "clean" : "dirty");
        make(clean);
        const Answers sound = soundAnswers();
        std::vector<int32_t> s = stamps();
        std::sort(s.begin(), s.end());
        EXPECT_EQ(sound.byStamp, s);
        EXPECT_EQ(sound.number, std::vector<int32_t>{123});
        EXPECT_EQ(sound.remark, std::vector<int32_t>{7});
        EXPECT_EQ(sound.between.size(), 182u); // stamps 600 to 6000, two of each
        EXPECT_EQ(openAndUse(sound), "");
    }
}

} // namespace

namespace {

// Raw binary keys are ordered by the comparison their table registers:
// here, the bytes' values from the last byte to the first.
struct Coded {
    uint8_t code[4];
};
int lastByteFirst(const void *a, const void *b, size_t size)
{
    const uint8_t *x = (const uint8_t *)a, *y = (const uint8_t *)b;
    for (size_t i = size; i-- > 0;) {
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}
dbFieldDescriptor *describeCoded()
{
    typedef Coded dbRecordType;
    dbFieldDescriptor &code = DB_RAWBINARY(code, &lastByteFirst);
    code.indexFlags = IndexTree; // kept by files, though no declaration asks for it
    return &code;
}

TEST(RawBinaryIndexFile, KeysAreOrderedAsTheirTableCompares)
{
    TempDir dir;
    const std::string path = dir.file("t.db");
    dbTableDescriptor coded("Coded", nullptr, sizeof(Coded), &describeCoded);
    {
        Recorder db;
        ASSERT_TRUE(db.open("t", path.c_str()));
        dbAnyReference ref;
        for (int i = 0; i < 300; i++) {
            Coded c{{uint8_t(i), uint8_t(i * 7), 0, uint8_t(i / 3)}};
            db.insertRecord(&coded, &ref, &c);
        }
        db.close();
    }
    const std::string sound = readFile(path);
    {
        Recorder db;
        EXPECT_TRUE(db.open("t", path.c_str())) << (db.messages.empty() ? "" : db.messages[0]);
        db.close();
    }
    std::string bytes = readFile(path);
    ASSERT_TRUE(bytes == sound);
    Image image{bytes};
    const oid_t def = image.table("Coded");
    const oid_t tree = image.word(def, image.field("Coded", 0) + entryTree);
    dbTreePage &root = image.page(image.word(tree, 0));
    std::swap(root.items[0], root.items[root.nItems - 1]);
    writeFile(path, bytes);
    Recorder db;
    EXPECT_FALSE(db.open("t", path.c_str()));
    EXPECT_EQ(db.messages, std::vector<std::string>{
                               "Database file was corrupted: invalid T-tree index of Coded.code (keys out of order)"});
}

} // namespace
