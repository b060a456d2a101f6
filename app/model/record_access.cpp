#include "model/record_access.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace recordAccess {
namespace {

// Offsets in a table's row of the metatable.
constexpr size_t rowCount = 32, firstRow = 40, lastRow = 44;

void require(bool ok, const char *text)
{
    if (!ok) {
        std::fprintf(stderr, "Assertion failed: %s\n", text);
        std::abort();
    }
}

oid_t tableId(dbDatabase &db, dbTableDescriptor *table)
{
    require(table->db == &db && table->tableId != 0, "table bound to the open database");
    return table->tableId;
}

void forWrite(dbDatabase &db, dbTableDescriptor *table)
{
    require(table->hashedList == nullptr && table->treeIndexedList == nullptr,
            "no index on a table written here");
    db.beginTransaction(dbDatabase::dbExclusiveLock);
}

uint32_t loadWord(const char *p, size_t at)
{
    uint32_t v;
    std::memcpy(&v, p + at, 4);
    return v;
}

void storeWord(char *p, size_t at, uint32_t v)
{
    std::memcpy(p + at, &v, 4);
}

size_t storedSize(dbTableDescriptor *table, const void *record)
{
    return dbFieldDescriptor::storedRecordSize(table->columns, static_cast<const uint8_t *>(record),
                                               table->fixedSize);
}

void write(dbTableDescriptor *table, char *stored, size_t size, const void *record)
{
    std::memset(stored + sizeof(dbRecord), 0, size - sizeof(dbRecord));
    dbFieldDescriptor::storeRecordFields(table->columns, reinterpret_cast<uint8_t *>(stored),
                                         static_cast<const uint8_t *>(record), table->fixedSize);
}

// A table's definition row as the registered type describes it, header included.
std::vector<uint8_t> definitionRow(dbTableDescriptor *t)
{
    size_t size = dbTableDescriptor::definitionFixedSize
        + size_t(dbTableDescriptor::fieldDefinitionSize) * t->fieldCount + t->definitionNamesSize();
    std::vector<uint8_t> row(size, 0);
    storeWord(reinterpret_cast<char *>(row.data()), 0, uint32_t(size));
    t->storeDefinition(row.data());
    return row;
}

// The row without what changes as records come and go (count, chain ends, index roots).
std::vector<uint8_t> comparable(const uint8_t *row, size_t size, uint32_t fieldCount)
{
    std::vector<uint8_t> r(row + sizeof(dbRecord), row + size);
    auto clear = [&r](size_t at) { std::memset(r.data() + at - sizeof(dbRecord), 0, 4); };
    clear(rowCount);
    clear(firstRow);
    clear(lastRow);
    for (uint32_t i = 0; i < fieldCount; ++i) {
        size_t entry = dbTableDescriptor::definitionFixedSize + size_t(dbTableDescriptor::fieldDefinitionSize) * i;
        clear(entry + 36);
        clear(entry + 40);
    }
    return r;
}

} // namespace

bool bindTables(dbDatabase &db)
{
    struct Found {
        dbTableDescriptor *table;
        oid_t row; // 0: to be created
    };
    std::vector<Found> plan;
    db.beginTransaction(dbDatabase::dbSharedLock);
    for (dbTableDescriptor *t = dbTableDescriptor::chain; t != nullptr; t = t->nextStatic) {
        if (t->tableId != 0 || db.lookupTable(t) != nullptr)
            continue;
        std::vector<uint8_t> wanted = definitionRow(t);
        oid_t match = 0;
        const char *meta = db.getObject(dbMetaTableId);
        oid_t last = loadWord(meta, lastRow);
        uint32_t n = loadWord(meta, rowCount);
        uint32_t seen = 0;
        for (oid_t id = loadWord(meta, firstRow); id != 0 && seen < n; ++seen) {
            const char *row = db.getObject(id);
            uint32_t size = reinterpret_cast<const dbRecord *>(row)->size;
            dbVarPart name;
            std::memcpy(&name, row + 12, sizeof name);
            if (name.offs < size && std::strncmp(row + name.offs, t->name, size - name.offs) == 0) {
                if (size != wanted.size()
                    || comparable(reinterpret_cast<const uint8_t *>(row), size, t->fieldCount)
                        != comparable(wanted.data(), wanted.size(), t->fieldCount)) {
                    std::fprintf(stderr, "Stored definition of table '%s' differs\n", t->name);
                    return false;
                }
                match = id;
                break;
            }
            if (id == last)
                break;
            id = reinterpret_cast<const dbRecord *>(row)->next;
        }
        plan.push_back({t, match});
    }
    for (const Found &f : plan) {
        oid_t id = f.row;
        if (id == 0) {
            db.beginTransaction(dbDatabase::dbExclusiveLock);
            std::vector<uint8_t> wanted = definitionRow(f.table);
            id = db.allocateRow(dbMetaTableId, wanted.size());
            char *row = db.getObjectForUpdate(id);
            std::memcpy(row + sizeof(dbRecord), wanted.data() + sizeof(dbRecord),
                        wanted.size() - sizeof(dbRecord));
        }
        db.linkTable(f.table, id);
    }
    return true;
}

std::vector<oid_t> ids(dbDatabase &db, dbTableDescriptor *table)
{
    oid_t tid = tableId(db, table);
    db.beginTransaction(dbDatabase::dbSharedLock);
    std::vector<oid_t> result;
    const char *row = db.getObject(tid);
    oid_t last = loadWord(row, lastRow);
    uint32_t n = loadWord(row, rowCount);
    for (oid_t id = loadWord(row, firstRow); id != 0 && result.size() < n;) {
        result.push_back(id);
        if (id == last)
            break;
        id = reinterpret_cast<const dbRecord *>(db.getObject(id))->next;
    }
    return result;
}

void fetch(dbDatabase &db, dbTableDescriptor *table, oid_t id, void *record)
{
    tableId(db, table);
    db.beginTransaction(dbDatabase::dbSharedLock);
    dbFieldDescriptor::fetchRecordFields(table->columns, static_cast<uint8_t *>(record),
                                         reinterpret_cast<const uint8_t *>(db.getObject(id)));
}

oid_t insert(dbDatabase &db, dbTableDescriptor *table, const void *record)
{
    oid_t tid = tableId(db, table);
    forWrite(db, table);
    size_t size = storedSize(table, record);
    oid_t id = db.allocateRow(tid, size);
    write(table, db.getObjectForUpdate(id), size, record);
    return id;
}

void update(dbDatabase &db, dbTableDescriptor *table, oid_t id, const void *record)
{
    tableId(db, table);
    forWrite(db, table);
    offs_t oldPos = db.getPos(id);
    dbRecord header = *reinterpret_cast<const dbRecord *>(db.baseAddress() + oldPos);
    bool committed = db.isCommitted(id);
    db.markPageDirty(id);
    if (committed)
        db.cloneBitmap(oldPos, header.size);
    // The record's strings may point at its old place: write the new one first.
    size_t size = storedSize(table, record);
    offs_t pos = db.allocate(offs_t(size));
    char *stored = db.baseAddress() + pos;
    *reinterpret_cast<dbRecord *>(stored) = dbRecord{uint32_t(size), header.next, header.prev};
    write(table, stored, size, record);
    db.setPos(id, pos);
    if (!committed)
        db.deallocate(oldPos, header.size);
}

void remove(dbDatabase &db, dbTableDescriptor *table, oid_t id)
{
    oid_t tid = tableId(db, table);
    forWrite(db, table);
    dbRecord header = *reinterpret_cast<const dbRecord *>(db.getObject(id));
    char *row = db.getObjectForUpdate(tid);
    if (header.prev != 0)
        reinterpret_cast<dbRecord *>(db.getObjectForUpdate(header.prev))->next = header.next;
    else
        storeWord(row = db.getObjectForUpdate(tid), firstRow, header.next);
    if (header.next != 0)
        reinterpret_cast<dbRecord *>(db.getObjectForUpdate(header.next))->prev = header.prev;
    else
        storeWord(row = db.getObjectForUpdate(tid), lastRow, header.prev);
    row = db.getObjectForUpdate(tid);
    storeWord(row, rowCount, loadWord(row, rowCount) - 1);
    offs_t pos = db.getPos(id);
    if (db.isCommitted(id))
        db.cloneBitmap(pos, header.size);
    else
        db.deallocate(pos, header.size);
    db.freeId(id);
}

} // namespace recordAccess
