#pragma once
// Binds test tables to an open database the way the open's reconciliation
// will: a definition row in the metatable per table, found again by name on a
// later open, and each inverse field resolved.

#include <cstring>
#include <initializer_list>

#include "class.h"
#include "database.h"
#include "file_image.h"
#include "hashtab.h"
#include "ttree.h"

namespace stockora::test {

inline oid_t findTableRow(dbDatabase &db, const char *name)
{
    const char *meta = db.getObject(dbMetaTableId);
    oid_t id;
    std::memcpy(&id, meta + tableFirstRow, 4);
    while (id != 0) {
        const char *row = db.getObject(id);
        dbVarPart vp;
        std::memcpy(&vp, row + tableNameSlot, sizeof vp);
        if (std::strcmp(row + vp.offs, name) == 0)
            return id;
        id = ((const dbRecord *)row)->next;
    }
    return 0;
}

// Binds every table given (in a write transaction that it commits).
inline void bindTables(dbDatabase &db, std::initializer_list<dbTableDescriptor *> tables)
{
    db.beginTransaction(dbDatabase::dbExclusiveLock);
    for (dbTableDescriptor *t : tables) {
        if (db.lookupTable(t) == t)
            continue; // bound by the open already
        oid_t id = findTableRow(db, t->name);
        if (id != 0) {
            // The index ids stored with the definition.
            const char *entry = db.getObject(id) + dbTableDescriptor::definitionFixedSize;
            for (dbFieldDescriptor *fd = t->firstStored; fd != nullptr; fd = fd->nextStored) {
                std::memcpy(&fd->hashTable, entry + entryHash, 4);
                std::memcpy(&fd->tTree, entry + entryTree, 4);
                entry += dbTableDescriptor::fieldDefinitionSize;
            }
        } else {
            for (dbFieldDescriptor *fd = t->hashedList; fd != nullptr; fd = fd->nextHashed)
                fd->hashTable = dbHashIndex::create(&db, 0);
            for (dbFieldDescriptor *fd = t->treeIndexedList; fd != nullptr; fd = fd->nextTreeIndexed)
                fd->tTree = dbTreeIndex::create(&db);
            size_t size = dbTableDescriptor::definitionFixedSize +
                          dbTableDescriptor::fieldDefinitionSize * t->fieldCount + t->definitionNamesSize();
            id = db.allocateRow(dbMetaTableId, size);
            char *row = db.getObjectForUpdate(id);
            std::memset(row + sizeof(dbRecord), 0, size - sizeof(dbRecord));
            t->storeDefinition((uint8_t *)row);
        }
        db.linkTable(t, id);
    }
    for (dbTableDescriptor *t : tables) {
        for (dbFieldDescriptor *fd = t->inverseList; fd != nullptr; fd = fd->nextInverse) {
            dbTableDescriptor *target = fd->type == dbField::tpArray ? fd->components->refTable : fd->refTable;
            fd->inverseField = target->find(fd->inverseName);
        }
    }
    db.commit();
}

} // namespace stockora::test
