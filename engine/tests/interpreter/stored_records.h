#pragma once
// Tables and raw records for tests that evaluate conditions on stored data.

#include <cstring>
#include <initializer_list>

#include "class.h"
#include "database.h"

namespace stockora::test {

// Gives each table a metatable row when the open did not bind it.
inline void bindTables(dbDatabase &db, std::initializer_list<dbTableDescriptor *> tables)
{
    db.beginTransaction(dbDatabase::dbExclusiveLock);
    for (dbTableDescriptor *t : tables) {
        if (t->tableId != 0)
            continue;
        size_t size = dbTableDescriptor::definitionFixedSize +
                      dbTableDescriptor::fieldDefinitionSize * t->fieldCount + t->definitionNamesSize();
        oid_t id = db.allocateRow(dbMetaTableId, size);
        uint8_t *row = reinterpret_cast<uint8_t *>(db.getObjectForUpdate(id));
        std::memset(row + sizeof(dbRecord), 0, size - sizeof(dbRecord));
        t->storeDefinition(row);
        db.linkTable(t, id);
    }
    db.commit();
}

// Stores a record of T the way an insertion does, without indices or inverse
// references. The caller commits.
template<class T>
oid_t storeRecord(dbDatabase &db, T const &rec)
{
    db.beginTransaction(dbDatabase::dbExclusiveLock);
    dbTableDescriptor *t = dbTableOf<T>();
    uint8_t const *app = reinterpret_cast<uint8_t const *>(&rec);
    size_t size = dbFieldDescriptor::storedRecordSize(t->columns, app, t->fixedSize);
    oid_t id = db.allocateRow(t->tableId, size);
    uint8_t *p = reinterpret_cast<uint8_t *>(db.getObjectForUpdate(id));
    std::memset(p + sizeof(dbRecord), 0, size - sizeof(dbRecord));
    dbFieldDescriptor::storeRecordFields(t->columns, p, app, t->fixedSize);
    return id;
}

} // namespace stockora::test
