/*
 * Test support for the index code. SetUp swaps the global index hooks so that a search's cursor is
 * really a Collector and its condition is really a Filter, and TearDown puts the saved hooks back.
 * It also opens a database with the test table and writes record keys at fixed offsets.
 * inspectTree and inspectHash walk a T-tree or hash table straight from the file and report each
 * broken rule as one text line.
 */
#include "index_fixture.h"

#include <algorithm>

#include "schema/value_order.h"

namespace stockora::test {

namespace {

// The cursor pointer is the Collector itself (Collector::cursor casts this). Returning false tells
// the index to stop. With limit 2, the second id makes the size 2 and 2 < 2 fails, so the walk
// ends after two ids.
bool collect(dbAnyCursor *cursor, oid_t id)
{
    Collector *c = reinterpret_cast<Collector *>(cursor);
    c->ids.push_back(id);
    return c->ids.size() < c->limit;
}

// The condition is a Filter cast by asCondition. The database and cursor arguments are ignored.
bool evaluate(dbDatabase *, dbExprNode *condition, oid_t id, dbAnyCursor *)
{
    return (*reinterpret_cast<Filter *>(condition))(id);
}

// A string field holds a dbVarPart whose offs counts from the record start to the text. newRecord
// and setString point it at stringArea.
const void *keyAddress(dbDatabase &db, oid_t id, const KeyField &f)
{
    const char *rec = db.getObject(id);
    if (f.type == dbField::tpString) {
        dbVarPart v;
        memcpy(&v, rec + f.offset, sizeof v);
        return rec + v.offs;
    }
    return rec + f.offset;
}

// Strings compare by strcmp. Every other type goes through dbCompareStoredValues with the raw
// binary comparator that search() also installs.
int compareRecords(dbDatabase &db, oid_t a, oid_t b, const KeyField &f)
{
    const void *x = keyAddress(db, a, f), *y = keyAddress(db, b, f);
    if (f.type == dbField::tpString)
        return strcmp((const char *)x, (const char *)y);
    return dbCompareStoredValues(x, y, f.type, f.size, &dbRawBinaryCompare);
}

// Does an in-order recursive walk: left subtree, then the page's items, then the right subtree, so
// out.ids comes out in key order. seen has one counter per handle, so every id can be counted.
struct TreeWalker {
    dbDatabase &db;
    const KeyField &f;
    TreeShape &out;
    std::vector<char> seen;

    // Caps the report near 2000 characters, so a badly broken structure still yields a readable
    // message.
    void fail(const std::string &s)
    {
        if (out.problems.size() < 2000)
            out.problems += s + "\n";
    }

    int walk(oid_t pageId, int depth)
    {
        // Bounds the recursion, so a page cycle ends with a problem instead of overflowing the
        // stack.
        if (depth > 64) {
            fail("tree deeper than 64");
            return 0;
        }
        offs_t entry = db.getPos(pageId);
        if ((entry & dbFreeHandleMarker) || (entry & dbInternalObjectMarker) != dbTtreeNodeMarker) {
            fail("page " + std::to_string(pageId) + " is not a tree page");
            return 0;
        }
        out.pages.push_back(pageId);
        const dbTreePage pg = *(const dbTreePage *)db.getInternalObject(pageId);
        // Walks the left subtree before the items are read, so the order check at each item
        // compares against the largest key seen so far.
        int hl = pg.left ? walk(pg.left, depth + 1) : 0;
        if (pg.nItems < 1 || pg.nItems > dbTreePage::maxItems) {
            fail("page " + std::to_string(pageId) + " holds " + std::to_string(pg.nItems));
        } else {
            for (int i = 0; i < pg.nItems; i++) {
                oid_t id = pg.items[i];
                // An id past the handle table, or one whose handle is free or internal, cannot be
                // a live record.
                if (id >= seen.size() || (db.getPos(id) & (dbFreeHandleMarker | dbInternalObjectMarker))) {
                    fail("page " + std::to_string(pageId) + " holds dead id " + std::to_string(id));
                    continue;
                }
                if (seen[id]++)
                    fail("id " + std::to_string(id) + " twice in the tree");
                // Equal keys may sit side by side. Only a strictly greater predecessor breaks the
                // order.
                if (!out.ids.empty() && compareRecords(db, out.ids.back(), id, f) > 0)
                    fail("key order broken at id " + std::to_string(id) + " in page " + std::to_string(pageId));
                out.ids.push_back(id);
            }
        }
        int hr = pg.right ? walk(pg.right, depth + 1) : 0;
        // balance must equal right height minus left height and lie in -1..1. A leaf returns
        // height 1, so a page with two leaf children must hold balance 0.
        if (pg.balance != hr - hl || hr - hl < -1 || hr - hl > 1)
            fail("page " + std::to_string(pageId) + " balance " + std::to_string(pg.balance) + " but heights " +
                 std::to_string(hl) + "/" + std::to_string(hr));
        if (pg.unused != 0)
            fail("page " + std::to_string(pageId) + " unused byte set");
        return std::max(hl, hr) + 1;
    }
};

} // namespace

void IndexTest::SetUp()
{
    // Saves the hooks before replacing them, so TearDown can restore them for later tests.
    savedHooks = dbIndexHooks;
    dbIndexHooks = {&collect, &evaluate};
    db = makeAppDatabase();
    ASSERT_TRUE(db->open("index", path.c_str()));
    write();
    table = createTestTable(*db);
    // Commits the new table, so a later rollback in a test never removes it.
    db->commit();
}

void IndexTest::TearDown()
{
    if (db->isOpen()) {
        // Rolls back any open transaction before closing. The file is then checked on disk after
        // close.
        db->rollback();
        db->close();
    }
    EXPECT_EQ(checkDatabaseFile(path), "");
    dbIndexHooks = savedHooks;
}

void IndexTest::commitAndCheck()
{
    db->commit();
    EXPECT_EQ(checkDatabase(*db), "");
}

oid_t IndexTest::newRecord()
{
    // testRecordSize is 60 + 39 + 1 = 100 bytes.
    oid_t id = db->allocateRow(table, testRecordSize);
    char *p = db->getObjectForUpdate(id);
    // Zeroes everything after the dbRecord header. The byte at stringArea is therefore already the
    // terminator of the empty string whose size-1 descriptor is written next.
    memset(p + sizeof(dbRecord), 0, testRecordSize - sizeof(dbRecord));
    dbVarPart v{1, stringArea};
    memcpy(p + stringKey.offset, &v, sizeof v);
    return id;
}

void IndexTest::setKey(oid_t id, const KeyField &f, const void *value)
{
    memcpy(db->getObjectForUpdate(id) + f.offset, value, f.size);
}

void IndexTest::setString(oid_t id, const std::string &s)
{
    // 39 characters plus the terminator fill the 40-byte area. An embedded NUL would make strlen,
    // which inspectHash uses, disagree with the stored size.
    ASSERT_LE(s.size(), maxStringLength);
    ASSERT_EQ(s.find('\0'), std::string::npos);
    char *p = db->getObjectForUpdate(id);
    // The size counts the terminator, so "ab" is stored with size 3.
    dbVarPart v{(uint32_t)s.size() + 1, stringArea};
    memcpy(p + stringKey.offset, &v, sizeof v);
    memcpy(p + stringArea, s.c_str(), s.size() + 1);
}

std::string IndexTest::stringValue(oid_t id) const
{
    return (const char *)keyAddress(*db, id, stringKey);
}

dbIndexSearch IndexTest::search(Collector &c, const KeyField &f) const
{
    // The zero fill leaves keys null, the inclusive flags 0 and probes 0 until the caller sets
    // them.
    dbIndexSearch sc{};
    sc.db = db.get();
    sc.cursor = c.cursor();
    sc.keyType = f.type;
    sc.keySize = f.size;
    sc.keyCompare = &dbRawBinaryCompare;
    sc.keyOffset = f.offset;
    return sc;
}

TreeShape inspectTree(dbDatabase &db, oid_t treeId, const KeyField &f)
{
    TreeShape out;
    offs_t entry = db.getPos(treeId);
    if ((entry & dbFreeHandleMarker) || (entry & dbInternalObjectMarker) != dbTtreeMarker) {
        out.problems = "not a tree root object\n";
        return out;
    }
    // seen is sized to the current handle table, so every record id gets its own duplicate
    // counter.
    TreeWalker w{db, f, out, std::vector<char>(db.getCurrentIndexSize(), 0)};
    oid_t root = ((const dbTreeRoot *)db.getInternalObject(treeId))->root;
    // An empty tree has root 0 and reports height 0 with no pages.
    if (root != 0)
        out.height = w.walk(root, 0);
    return out;
}

HashShape inspectHash(dbDatabase &db, oid_t hashId, const KeyField &f)
{
    HashShape out;
    auto fail = [&](const std::string &s) {
        if (out.problems.size() < 2000)
            out.problems += s + "\n";
    };
    offs_t entry = db.getPos(hashId);
    if ((entry & dbFreeHandleMarker) || (entry & dbInternalObjectMarker) != dbHashTableMarker) {
        out.problems = "not a hash header\n";
        return out;
    }
    const dbHashHeader hdr = *(const dbHashHeader *)db.getInternalObject(hashId);
    std::vector<char> seen(db.getCurrentIndexSize(), 0);
    // Visits hashSize + 1 slots, 1024 per page. For hashSize 16383, slots 0..16383 end at page 15
    // slot 1023, and that last slot must stay empty.
    for (uint32_t b = 0; b <= hdr.hashSize; b++) {
        oid_t pageId = hdr.firstPage + b / 1024;
        if ((db.getPos(pageId) & dbInternalObjectMarker) != dbPageObject) {
            fail("bucket page " + std::to_string(pageId) + " is not a page object");
            // Stops at the first bad page, because slot reads past it would be meaningless.
            return out;
        }
        oid_t item = ((const oid_t *)db.getInternalObject(pageId))[b % 1024];
        if (item != 0 && b == hdr.hashSize)
            fail("the last slot is used");
        if (item != 0)
            out.nonEmptyBuckets += 1;
        for (size_t n = 0; item != 0; n++) {
            // The million-item bound ends a chain that loops back on itself.
            if ((db.getPos(item) & dbInternalObjectMarker) != dbHashTableItemMarker || n > 1000000) {
                fail("bucket " + std::to_string(b) + " leads to a non-item");
                break;
            }
            const dbHashItem it = *(const dbHashItem *)db.getInternalObject(item);
            if (it.recordId >= seen.size() || seen[it.recordId]++)
                fail("record " + std::to_string(it.recordId) + " twice or out of range");
            const char *bytes = (const char *)keyAddress(db, it.recordId, f);
            // A string is hashed over strlen bytes, without the terminator. Other keys are hashed
            // over f.size bytes.
            size_t len = f.type == dbField::tpString ? strlen(bytes) : f.size;
            uint32_t h = dbHashIndex::hashKey(f.type, bytes, len);
            if (h != it.hashCode)
                fail("item " + std::to_string(item) + " keeps a stale hash code");
            // The stored code must match a fresh hashKey of the record's current key, and that
            // hash modulo hashSize must name the bucket being walked.
            if (h % hdr.hashSize != b)
                fail("item " + std::to_string(item) + " in the wrong bucket");
            out.ids.push_back(it.recordId);
            item = it.next;
        }
    }
    // Compares the chains actually counted with the header's usedBuckets.
    if (out.nonEmptyBuckets != hdr.usedBuckets)
        fail("usedBuckets " + std::to_string(hdr.usedBuckets) + " but " + std::to_string(out.nonEmptyBuckets) +
             " chains");
    return out;
}

} // namespace stockora::test
