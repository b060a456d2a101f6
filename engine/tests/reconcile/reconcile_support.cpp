/*
 * Helpers for the reconciliation tests: they register versions of a table, store and fetch
 * records, and read a table's definition row, its record chain and its index structures directly
 * from database objects, so a test can compare what the file holds with what the descriptors
 * claim. The row readers work on raw bytes at named offset constants, and the tests call them
 * inside a transaction.
 */
#include "reconcile_support.h"

#include <cstring>

#include "hashtab.h"
#include "ttree.h"

namespace stockora::test {

dbFieldDescriptor *describeV1()
{
    // The local dbRecordType typedef is the type the field macros below describe; every describe
    // function follows this pattern.
    typedef ItemV1 dbRecordType;
    return &(DB_FIELD(code), DB_FIELD(name));
}

dbFieldDescriptor *describeAdded()
{
    typedef ItemAdded dbRecordType;
    return &(DB_FIELD(code), DB_FIELD(name), DB_FIELD(qty), DB_FIELD(note), DB_FIELD(owner), DB_FIELD(counts));
}

dbFieldDescriptor *describeReal()
{
    typedef ItemReal dbRecordType;
    return &(DB_FIELD(code), DB_FIELD(name));
}

dbFieldDescriptor *describeText()
{
    typedef ItemText dbRecordType;
    return &(DB_FIELD(code), DB_FIELD(name));
}

dbFieldDescriptor *describeRemoved()
{
    typedef ItemRemoved dbRecordType;
    return &(DB_FIELD(name));
}

dbFieldDescriptor *describeRenamed()
{
    // The key is named number instead of code, which the tests treat as one removed field plus one
    // new one.
    typedef ItemRenamed dbRecordType;
    return &(DB_FIELD(number), DB_FIELD(name));
}

dbFieldDescriptor *describeOther()
{
    typedef Other dbRecordType;
    return &(DB_FIELD(value));
}

dbFieldDescriptor *describeV1Indexed()
{
    typedef ItemV1 dbRecordType;
    return &(DB_KEY(code, IndexHash | IndexTree), DB_FIELD(name));
}

dbFieldDescriptor *describeAddedIndexed()
{
    typedef ItemAdded dbRecordType;
    return &(DB_KEY(code, IndexTree), DB_FIELD(name), DB_FIELD(qty), DB_FIELD(note), DB_FIELD(owner), DB_FIELD(counts));
}


// The descriptor's lifetime is the returned pointer's; destroying it is what undoes the
// registration.
Registration registerTable(const char *name, size_t size, dbDescribeFunction describe)
{
    return std::make_unique<dbTableDescriptor>(name, nullptr, size, describe);
}

oid_t storeRecord(dbDatabase &db, dbTableDescriptor &table, const void *record)
{
    // insertRecord fills ref with the new record's reference, whose object id is returned.
    dbAnyReference ref;
    db.insertRecord(&table, &ref, record);
    return ref.objectId();
}

void fetchRecord(dbDatabase &db, dbTableDescriptor &table, oid_t id, void *record)
{
    dbFieldDescriptor::fetchRecordFields(table.columns, static_cast<uint8_t *>(record),
                                         (const uint8_t *)db.getObject(id));
}

uint32_t rowWord(const uint8_t *row, size_t offset)
{
    uint32_t v;
    // memcpy reads the 4 bytes without assuming the offset is aligned, in host byte order.
    memcpy(&v, row + offset, 4);
    return v;
}

const uint8_t *tableRow(dbDatabase &db, oid_t tableId) { return (const uint8_t *)db.getObject(tableId); }

// Starts at the first-row word of the table's definition row and follows each record header's next
// field until it reaches 0; an empty table yields an empty vector.
std::vector<oid_t> recordsOf(dbDatabase &db, oid_t tableId)
{
    std::vector<oid_t> ids;
    for (oid_t id = rowWord(tableRow(db, tableId), tableFirstRow); id != 0;
         id = ((const dbRecord *)db.getObject(id))->next)
        ids.push_back(id);
    return ids;
}

// The field count sits at tableFieldsSlot and the entries' offset from the row start in the word
// after it; each entry is entryBytes long and holds its name's offset from the entry at entryName
// + 4. Returns null when no entry has that name.
const uint8_t *fieldEntry(const uint8_t *row, const char *fieldName)
{
    uint32_t n = rowWord(row, tableFieldsSlot);
    const uint8_t *entries = row + rowWord(row, tableFieldsSlot + 4);
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t *e = entries + entryBytes * i;
        if (strcmp((const char *)e + rowWord(e, entryName + 4), fieldName) == 0)
            return e;
    }
    return nullptr;
}

namespace {

// In-order walk: left subtree, this page's items, right subtree, so ids come out in key order; a
// zero page id ends a branch.
void walkTree(dbDatabase &db, oid_t pageId, std::vector<oid_t> &ids)
{
    if (pageId == 0)
        return;
    const dbTreePage page = *(const dbTreePage *)db.getInternalObject(pageId);
    walkTree(db, page.left, ids);
    ids.insert(ids.end(), page.items, page.items + page.nItems);
    walkTree(db, page.right, ids);
}

// The cursor pointer is really the vector hashFind passes in; each found id is appended and true
// is returned for every id.
bool collect(dbAnyCursor *cursor, oid_t id)
{
    reinterpret_cast<std::vector<oid_t> *>(cursor)->push_back(id);
    return true;
}

} // namespace

std::vector<oid_t> treeIds(dbDatabase &db, oid_t treeId)
{
    std::vector<oid_t> ids;
    walkTree(db, ((const dbTreeRoot *)db.getInternalObject(treeId))->root, ids);
    return ids;
}

// Builds an inclusive search from key to key, then swaps the global addToSelection hook for
// collect so matches land in the local vector, restoring the saved hooks after the lookup.
std::vector<oid_t> hashFind(dbDatabase &db, dbFieldDescriptor *fd, int32_t key)
{
    std::vector<oid_t> ids;
    dbIndexSearch sc{};
    sc.db = &db;
    sc.cursor = reinterpret_cast<dbAnyCursor *>(&ids);
    sc.lowKey = sc.highKey = &key;
    sc.lowInclusive = sc.highInclusive = 1;
    sc.keyType = fd->type;
    sc.keySize = fd->storedSize;
    sc.keyCompare = fd->compare;
    sc.keyOffset = fd->storedOffset;
    dbIndexSearchHooks saved = dbIndexHooks;
    dbIndexHooks.addToSelection = &collect;
    dbHashIndex::find(fd->hashTable, sc);
    dbIndexHooks = saved;
    return ids;
}

// An id is an index object only when it lies within the current index, its position is not marked
// free, and its internal-object bits equal the tree or the hash-table marker.
bool isIndexObject(dbDatabase &db, oid_t id)
{
    if (id == 0 || id >= db.getCurrentIndexSize())
        return false;
    offs_t pos = db.getPos(id);
    return !(pos & dbFreeHandleMarker) && ((pos & dbInternalObjectMarker) == dbTtreeMarker ||
                                           (pos & dbInternalObjectMarker) == dbHashTableMarker);
}

} // namespace stockora::test
