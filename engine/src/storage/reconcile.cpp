// Schema reconciliation at open: every registered table is compared with its
// definition in the metatable, inside the open's own transaction. Equal
// definitions bind; changed ones are rewritten and their records converted in
// place; unknown tables get a new row; indices follow the declarations.
#include "class.h"
#include "database.h"
#include "hashtab.h"
#include "schema/table_row.h"
#include "storage/row_walk.h"
#include "storage/small_buffer.h"
#include "ttree.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace dbTableRow;

namespace {

size_t definitionSize(const dbTableDescriptor *table)
{
    return dbTableDescriptor::definitionFixedSize +
           size_t(dbTableDescriptor::fieldDefinitionSize) * table->fieldCount + table->definitionNamesSize();
}

bool claims(const dbDatabase *db, const dbTableDescriptor *table)
{
    return table->db == nullptr || table->db == DETACHED_TABLE || table->db == db;
}

const char *const corruptedDefinition = "Database file was corrupted: invalid table definition";

// Walks the metatable's rows the way reconciliation searches them: each
// search starts where the previous one stopped, and goes on from the first
// row after the last, so a file whose rows follow the registration chain is
// read in one pass.
class RowSearch {
public:
    explicit RowSearch(dbDatabase &db) : db(db)
    {
        const uint8_t *meta = (const uint8_t *)db.getObject(dbMetaTableId);
        first = get(meta, dbTableRow::firstRow);
        last = get(meta, dbTableRow::lastRow);
        rows = get(meta, dbTableRow::nRows);
        position = first;
    }

    // The row of the named table, 0 when none; `damaged` when a row on the
    // way can not be read.
    oid_t find(const char *name, bool &damaged)
    {
        size_t length = strlen(name) + 1;
        // The file's own size: before recovery the header may name another.
        const dbRecords in{db.baseAddr, db.currIndex, db.currIndexSize, db.file.getSize()};
        // A table has no more rows than there are ids: a larger count is damage.
        for (uint32_t i = 0; i < rows && i < db.currIndexSize; i++) {
            const dbRecord *rec = dbRowStep(in, position, before);
            if (rec == nullptr || !validRow((const uint8_t *)rec, rec->size)) {
                damaged = true;
                return 0;
            }
            const uint8_t *row = (const uint8_t *)rec;
            dbVarPart vp;
            memcpy(&vp, row + dbTableRow::name, sizeof vp);
            if (vp.size == length && memcmp(row + vp.offs, name, length) == 0)
                return position;
            before = position == last ? 0 : position;
            position = position == last ? first : rec->next;
        }
        return 0;
    }

private:
    dbDatabase &db;
    oid_t first, last, position;
    oid_t before = 0; // the row before `position`, 0 at the first
    uint32_t rows;
};

} // namespace

std::string dbDatabase::schemaRefusal(bool alter)
{
    const bool writable = accessType != dbReadOnly && accessType != dbConcurrentRead;
    RowSearch search(*this);
    for (dbTableDescriptor *desc = dbTableDescriptor::chain; desc != nullptr; desc = desc->nextStatic) {
        if (!claims(this, desc))
            continue;
        bool damaged = false;
        oid_t r = search.find(desc->name, damaged);
        if (damaged)
            return corruptedDefinition;
        if (r == 0) {
            if (!writable)
                return "New table definition can not be added to read only database";
            continue;
        }
        const uint8_t *row = (const uint8_t *)getObject(r);
        if (desc->equalToStored(row))
            continue;
        // A file that may not be written, or that others use, keeps its definitions.
        if (!alter || !writable)
            return "Incompatible class definition in application";
        if (get(row, dbTableRow::nRows) != 0) {
            std::vector<uint8_t> copy(row, row + ((const dbRecord *)row)->size);
            std::string failure;
            desc->matchStored(copy.data(), fieldRemovalAllowed, &failure);
            if (!failure.empty())
                return failure;
        }
    }
    return {};
}

bool dbDatabase::reconcileSchema(bool alter)
{
    const bool writable = accessType != dbReadOnly && accessType != dbConcurrentRead;
    if (!beginTransaction(writable ? dbExclusiveLock : dbSharedLock))
        return false;

    // Everything that makes the open fail is found before the first write,
    // so a refused open leaves the file exactly as it was.
    const std::string refusal = schemaRefusal(alter);
    if (!refusal.empty())
        return openFailed(refusal.c_str());

    RowSearch search(*this);
    std::vector<dbTableDescriptor *> redefined; // tables whose definition this open wrote
    for (dbTableDescriptor *desc = dbTableDescriptor::chain; desc != nullptr; desc = desc->nextStatic) {
        if (!claims(this, desc))
            continue;
        dbTableDescriptor *table = desc->db == DETACHED_TABLE ? desc->clone() : desc;
        auto fail = [&](const char *msg) {
            if (table != desc && table->tableId == 0)
                delete table; // not bound: nobody else frees it
            if (msg != nullptr)
                handleError(DatabaseOpenError, msg);
            return false;
        };
        table->restoreDeclaredIndices();
        for (dbFieldDescriptor *fd = table->firstStored; fd != nullptr; fd = fd->nextStored) {
            fd->hashTable = fd->tTree = 0;
            fd->attr &= ~dbFieldDescriptor::ValueChanged;
        }
        bool damaged = false;
        oid_t r = search.find(table->name, damaged);
        if (damaged)
            return fail(corruptedDefinition);
        if (r != 0) {
            if (table->equalToStored((const uint8_t *)getObject(r))) {
                linkTable(table, r);
            } else if (!alter || !writable) {
                return fail("Incompatible class definition in application");
            } else {
                beginTransaction(dbExclusiveLock);
                setModified();
                redefined.push_back(table);
                if (get((const uint8_t *)getObject(r), dbTableRow::nRows) != 0) {
                    if (!convertTable(table, r))
                        return fail(nullptr);
                } else {
                    for (dbFieldDescriptor *fd = table->firstStored; fd != nullptr; fd = fd->nextStored)
                        fd->hashTable = fd->tTree = 0;
                    rewriteTableDefinition(table, r);
                }
            }
            table->adoptStoredIndices();
        } else {
            if (!writable)
                return fail("New table definition can not be added to read only database");
            addTableDefinition(table);
            setModified();
            redefined.push_back(table);
        }
        if (writable && !reconcileIndices(alter, table)) {
            handleError(DatabaseOpenError, "Failed to alter indices with active applications");
            rollback();
            return false;
        }
    }

    for (dbTableDescriptor *table = tables; table != nullptr; table = table->nextInDatabase) {
        if (table->copiedFrom != nullptr) {
            for (dbFieldDescriptor *fd = table->firstStored; fd != nullptr; fd = fd->nextStored) {
                if (fd->refTable != nullptr)
                    fd->refTable = lookupTable(fd->refTable);
            }
        }
    }
    // Both ends of every inverse reference name the database's own tables by now.
    for (dbTableDescriptor *table = tables; table != nullptr; table = table->nextInDatabase)
        table->checkInverseReferences();
    // A pair of inverse references that a definition written now declares
    // may meet records stored without it: both sides are made to answer
    // each other, as open proves them.
    std::vector<dbFieldDescriptor *> mirrored;
    for (dbTableDescriptor *table : redefined) {
        for (dbFieldDescriptor *fd = table->inverseList; fd != nullptr; fd = fd->nextInverse) {
            dbFieldDescriptor *g = fd->inverseField;
            if (g == nullptr || std::find(mirrored.begin(), mirrored.end(), g) != mirrored.end())
                continue;
            mirrored.push_back(fd);
            mirrorInverseReferences(fd);
        }
    }
    commit();
    return true;
}

bool dbDatabase::convertTable(dbTableDescriptor *table, oid_t tableId)
{
    uint8_t *row = (uint8_t *)getObjectForUpdate(tableId);
    std::string failure;
    bool unchanged = table->matchStored(row, fieldRemovalAllowed, &failure);
    if (!failure.empty()) {
        handleError(DatabaseOpenError, failure.c_str());
        return false;
    }
    const oid_t first = get(row, dbTableRow::firstRow);
    // The upkeep of inverse references leaves gaps in its arrays, and moves
    // them, which a table without them must not show: its records are
    // written again in the writer's order.
    bool upkeptArrays = false;
    for (uint32_t i = 0, n = fieldCount(row); i < n; i++) {
        const uint8_t *e = entry(row, i);
        upkeptArrays = upkeptArrays || (get(e, fieldType) == dbField::tpArray && !text(e, fieldInverse).empty());
    }
    rewriteTableDefinition(table, tableId);
    if (unchanged && !upkeptArrays)
        return true;
    const uint32_t fixed = table->fixedSize;
    for (dbRowWalk rows(*this, first); rows.current() != 0; rows.next()) {
        const oid_t id = rows.current();
        const uint32_t oldSize = ((const dbRecord *)getObject(id))->size;
        size_t size =
            dbFieldDescriptor::convertedRecordSize(table->columns, (const uint8_t *)getObject(id), fixed, oldSize);
        offs_t oldPos = currIndex[id];
        uint8_t *dst = (uint8_t *)reallocateRecord(id, size);
        const uint8_t *src = (const uint8_t *)baseAddr + oldPos; // the mapping may have moved
        if (dst == src) {
            dbSmallBuffer buf(size);
            uint8_t *image = (uint8_t *)buf.base();
            memset(image, 0, size);
            dbFieldDescriptor::convertRecord(table->columns, image, src, fixed, oldSize);
            memcpy(dst + sizeof(dbRecord), image + sizeof(dbRecord), size - sizeof(dbRecord));
        } else {
            memset(dst + sizeof(dbRecord), 0, size - sizeof(dbRecord));
            dbFieldDescriptor::convertRecord(table->columns, dst, src, fixed, oldSize);
        }
    }
    return true;
}

void dbDatabase::rewriteTableDefinition(dbTableDescriptor *table, oid_t tableId)
{
    const size_t size = definitionSize(table);
    linkTable(table, tableId);
    const uint8_t *row = (const uint8_t *)getObject(tableId);
    const uint32_t rows = get(row, dbTableRow::nRows);
    const oid_t first = get(row, dbTableRow::firstRow);
    const oid_t last = get(row, dbTableRow::lastRow);
    std::vector<oid_t> hashes, trees;
    for (uint32_t i = 0, n = fieldCount(row); i < n; i++) {
        const uint8_t *e = entry(row, i);
        if (get(e, fieldHash) != 0)
            hashes.push_back(get(e, fieldHash));
        if (get(e, fieldTree) != 0)
            trees.push_back(get(e, fieldTree));
    }
    // indices still declared were taken out of the entries: these are obsolete
    for (oid_t index : hashes)
        dbHashIndex::drop(this, index);
    for (oid_t index : trees)
        dbTreeIndex::drop(this, index);
    uint8_t *dst = (uint8_t *)reallocateRecord(tableId, size);
    memset(dst + sizeof(dbRecord), 0, size - sizeof(dbRecord));
    table->storeDefinition(dst);
    put(dst, dbTableRow::nRows, rows);
    put(dst, dbTableRow::firstRow, first);
    put(dst, dbTableRow::lastRow, last);
}

void dbDatabase::addTableDefinition(dbTableDescriptor *table)
{
    const size_t size = definitionSize(table);
    oid_t id = allocateRow(dbMetaTableId, size);
    linkTable(table, id);
    uint8_t *row = (uint8_t *)getObject(id);
    memset(row + sizeof(dbRecord), 0, size - sizeof(dbRecord));
    table->storeDefinition(row);
}

bool dbDatabase::reconcileIndices(bool alter, dbTableDescriptor *table)
{
    const oid_t tableId = table->tableId;
    const uint32_t rows = get((const uint8_t *)getObject(tableId), dbTableRow::nRows);
    const oid_t first = get((const uint8_t *)getObject(tableId), dbTableRow::firstRow);
    const bool preExisting = isCommitted(tableId);
    std::vector<dbFieldDescriptor *> hashToBuild, treeToBuild;
    int removed = 0;
    for (dbFieldDescriptor *fd = table->firstStored; fd != nullptr; fd = fd->nextStored) {
        const bool structure = fd->type == dbField::tpStructure;
        if (!structure && (fd->indexFlags & IndexHash)) {
            if (fd->hashTable == 0) {
                if (!alter && preExisting)
                    return false;
                fd->indexFlags |= IndexToBuild;
                // A damaged row count could ask for a table larger than the file.
                fd->hashTable = dbHashIndex::create(this, std::min<uint32_t>(rows, currIndexSize));
                hashToBuild.push_back(fd);
            }
        } else if (fd->hashTable != 0) {
            if (!alter)
                return false;
            fd->hashTable = 0;
            removed += 1;
        }
        if (!structure && (fd->indexFlags & IndexTree)) {
            if (fd->tTree == 0) {
                if (!alter && preExisting)
                    return false;
                fd->indexFlags |= IndexToBuild;
                fd->tTree = dbTreeIndex::create(this);
                treeToBuild.push_back(fd);
            }
        } else if (fd->tTree != 0) {
            if (!alter)
                return false;
            fd->tTree = 0;
            removed += 1;
        }
    }
    const bool created = !hashToBuild.empty() || !treeToBuild.empty();
    if (created) {
        setModified();
        for (dbRowWalk row(*this, first); row.current() != 0; row.next()) {
            const oid_t id = row.current();
            for (dbFieldDescriptor *fd : hashToBuild)
                dbHashIndex::insert(this, fd->hashTable, id, fd->type, fd->storedSize, fd->storedOffset,
                                    size_t(rows) * 2);
            for (dbFieldDescriptor *fd : treeToBuild)
                dbTreeIndex::insert(this, fd->tTree, id, fd->type, fd->storedSize, fd->compare, fd->storedOffset);
        }
        for (dbFieldDescriptor *fd = table->firstStored; fd != nullptr; fd = fd->nextStored)
            fd->indexFlags &= ~uint32_t(IndexToBuild);
    }
    if (!created && removed == 0)
        return true;
    uint32_t i = 0;
    for (dbFieldDescriptor *fd = table->firstStored; fd != nullptr; fd = fd->nextStored, i++) {
        oid_t stored = get(entry((const uint8_t *)getObjectForUpdate(tableId), i), fieldHash);
        if (stored != fd->hashTable) {
            if (stored != 0) {
                dbAssertText(fd->hashTable == 0, "fd->hashTable == 0");
                dbHashIndex::drop(this, stored);
                setModified();
            }
            put(entry((uint8_t *)getObjectForUpdate(tableId), i), fieldHash, fd->hashTable);
        }
        stored = get(entry((const uint8_t *)getObjectForUpdate(tableId), i), fieldTree);
        if (stored != fd->tTree) {
            if (stored != 0) {
                dbAssertText(fd->tTree == 0, "fd->tTree == 0");
                dbTreeIndex::drop(this, stored);
                setModified();
            }
            put(entry((uint8_t *)getObjectForUpdate(tableId), i), fieldTree, fd->tTree);
        }
    }
    return true;
}
