// Records of tables: insertion, update and removal with their row list,
// inverse references and indices; emptying a table.
#include "class.h"
#include "database.h"
#include "storage/row_membership.h"
#include "storage/row_walk.h"
#include "storage/small_buffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hashtab.h"
#include "schema/table_row.h"
#include "ttree.h"
#include "storage/unaligned.h"

namespace {

using dbUnaligned::load;
using dbUnaligned::loadElement;
using dbUnaligned::save;

// A field whose index has not been created yet has nothing to maintain.
void hashInsert(dbDatabase *db, dbFieldDescriptor *fd, oid_t id, size_t nRows)
{
    // nRows is passed on unchanged: insertRecord gives the table's stored row count, while update
    // and writeReference give 0.
    if (fd->hashTable != 0)
        dbHashIndex::insert(db, fd->hashTable, id, fd->type, fd->storedSize, fd->storedOffset, nRows);
}

void hashRemove(dbDatabase *db, dbFieldDescriptor *fd, oid_t id)
{
    if (fd->hashTable != 0)
        dbHashIndex::remove(db, fd->hashTable, id, fd->type, fd->storedSize, fd->storedOffset);
}

void hashPurge(dbDatabase *db, dbFieldDescriptor *fd)
{
    if (fd->hashTable != 0)
        dbHashIndex::purge(db, fd->hashTable);
}

void treeInsert(dbDatabase *db, dbFieldDescriptor *fd, oid_t id)
{
    if (fd->tTree != 0)
        dbTreeIndex::insert(db, fd->tTree, id, fd->type, fd->storedSize, fd->compare, fd->storedOffset);
}

void treeRemove(dbDatabase *db, dbFieldDescriptor *fd, oid_t id)
{
    if (fd->tTree != 0)
        dbTreeIndex::remove(db, fd->tTree, id, fd->type, fd->storedSize, fd->compare, fd->storedOffset);
}

void treePurge(dbDatabase *db, dbFieldDescriptor *fd)
{
    if (fd->tTree != 0)
        dbTreeIndex::purge(db, fd->tTree);
}

// The elements of an application's reference array, read afresh each time
// because a change elsewhere may move the mapping they point into.
const oid_t *appElements(const void *record, dbFieldDescriptor *fd, size_t &n)
{
    // The array header is read from the application's in-memory record at memoryOffset, not from
    // the stored image.
    const dbAnyArray *arr = (const dbAnyArray *)((const char *)record + fd->memoryOffset);
    n = arr->length();
    return (const oid_t *)arr->base();
}

} // namespace

void dbDatabase::insertRecord(dbTableDescriptor *table, dbAnyReference *ref, const void *record)
{
    dbAssertText(opened, "opened");
    // If the transaction can not be begun, ref is left as it was.
    if (!beginTransaction(dbExclusiveLock))
        return;
    // A link both sides could not keep is not stored.
    if (!newReferencesSound(table, 0, record)) {
        *ref = dbAnyReference(0);
        return;
    }
    modified = true;
    // The stored size is taken from the application's record, so varying parts such as arrays are
    // counted at their current lengths.
    size_t size = dbFieldDescriptor::storedRecordSize(table->columns, (const uint8_t *)record, table->fixedSize);
    oid_t id = allocateRow(table->tableId, size);
    // The address is taken after allocateRow, from the index as it stands once the allocation is
    // done.
    char *dst = baseAddr + currIndex[id];
    // Everything past the header is zeroed, so any byte storeRecordFields does not write reads as
    // zero.
    std::memset(dst + sizeof(dbRecord), 0, size - sizeof(dbRecord));
    dbFieldDescriptor::storeRecordFields(table->columns, (uint8_t *)dst, (const uint8_t *)record, table->fixedSize);
    *ref = dbAnyReference(id);
    size_t nRows = dbTableRow::get(getObject(table->tableId), dbTableRow::nRows);

    // Marks the new record as not yet indexed: writeReference and dropFreedReferences then skip
    // taking it out of an index and putting it back while the upkeep changes its references.
    unindexedRecordId = id;
    for (dbFieldDescriptor *fd = table->inverseList; fd != nullptr; fd = fd->nextInverse) {
        if (fd->inverseField == nullptr)
            continue;
        if (fd->type == dbField::tpArray) {
            uint32_t n = load<dbVarPart>(getObject(id) + fd->storedOffset).size;
            // Elements are visited from last to first, and each pass reloads the var part and
            // record because the upkeep may move the mapping.
            for (uint32_t i = n; i-- > 0;) {
                dbVarPart vp = load<dbVarPart>(getObject(id) + fd->storedOffset);
                oid_t target = loadElement<oid_t>(getObject(id) + vp.offs, i);
                if (target != 0)
                    insertInverseReference(fd, id, target);
            }
        } else {
            oid_t target = load<oid_t>(getObject(id) + fd->storedOffset);
            if (target != 0)
                insertInverseReference(fd, id, target);
        }
    }
    // A cascade of the upkeep may have freed a record this one names; those references are cleared
    // before indexing.
    if (table->inverseList != nullptr)
        dropFreedReferences(table, id);
    // Cleared before indexing, so each index gets the record once, with the field values as they
    // are after the upkeep.
    unindexedRecordId = 0;
    for (dbFieldDescriptor *fd = table->hashedList; fd != nullptr; fd = fd->nextHashed)
        hashInsert(this, fd, id, nRows);
    for (dbFieldDescriptor *fd = table->treeIndexedList; fd != nullptr; fd = fd->nextTreeIndexed)
        treeInsert(this, fd, id);
}

void dbDatabase::update(oid_t id, dbTableDescriptor *table, const void *record)
{
    dbAssertText(opened, "opened");
    if (!beginTransaction(dbExclusiveLock))
        return;
    const uint8_t *app = (const uint8_t *)record;
    // An unsound new reference leaves the stored record, its indices and its references untouched.
    if (!newReferencesSound(table, id, record))
        return;
    size_t size = dbFieldDescriptor::storedRecordSize(table->columns, app, table->fixedSize);
    // The ValueChanged flags set here, before anything is written, decide which indices are taken
    // out and rebuilt below.
    dbFieldDescriptor::markChangedFields(table->columns, (const uint8_t *)getObject(id), app);

    // Set only while the inverse references are upkept, and cleared before the indices are
    // touched.
    updatedRecordId = id;
    for (dbFieldDescriptor *fd = table->inverseList; fd != nullptr; fd = fd->nextInverse) {
        if (fd->inverseField == nullptr)
            continue;
        if (fd->type == dbField::tpArray) {
            // The stored elements, read afresh: a change may move the record.
            // A record may hold them off their alignment: they are loaded.
            auto stored = [&](uint32_t &n) {
                dbVarPart vp = load<dbVarPart>(getObject(id) + fd->storedOffset);
                n = vp.size;
                return (const char *)(getObject(id) + vp.offs);
            };
            // Stored references the new array lacks lose their back reference.
            uint32_t nOld;
            stored(nOld);
            // p is one past the last match: the search goes forward from p, then backward, so
            // arrays kept in order compare in one pass. With old [5,7,9] and new [5,9], 5 matches
            // at 0 (p=1), 7 is found neither forward nor backward and loses its back reference,
            // and 9 matches at 1.
            size_t p = 0;
            for (uint32_t i = 0; i < nOld; i++) {
                uint32_t n;
                oid_t o = loadElement<oid_t>(stored(n), i);
                if (o == 0)
                    continue;
                size_t nNew;
                const oid_t *N = appElements(record, fd, nNew);
                bool found = false;
                for (size_t j = p; j < nNew; j++) {
                    if (N[j] == o) {
                        p = j + 1;
                        found = true;
                        break;
                    }
                }
                // Membership only, not counts: old [5,5] against new [5] finds both, so nothing is
                // removed.
                for (size_t j = p; !found && j-- > 0;)
                    found = N[j] == o;
                if (!found)
                    removeInverseReference(fd, id, o);
            }
            // New references gain one.
            size_t nNew;
            // Only the length is needed here; each element is re-read inside the loop.
            appElements(record, fd, nNew);
            p = 0;
            for (size_t i = 0; i < nNew; i++) {
                size_t m;
                oid_t o = appElements(record, fd, m)[i];
                if (o == 0)
                    continue;
                uint32_t n;
                // The stored array is re-read for each element, because inserting a back reference
                // may move the record.
                const char *O = stored(n);
                bool found = false;
                for (size_t j = p; j < n; j++) {
                    if (loadElement<oid_t>(O, j) == o) {
                        p = j + 1;
                        found = true;
                        break;
                    }
                }
                for (size_t j = p; !found && j-- > 0;)
                    found = loadElement<oid_t>(O, j) == o;
                if (!found)
                    insertInverseReference(fd, id, o);
            }
        } else {
            oid_t oldRef = load<oid_t>(getObject(id) + fd->storedOffset);
            oid_t newRef = load<oid_t>((const char *)record + fd->memoryOffset);
            // A single reference is upkept only when it changes; replacing 4 with 6 removes the
            // back reference from 4 and adds one to 6.
            if (oldRef != newRef) {
                if (oldRef != 0)
                    removeInverseReference(fd, id, oldRef);
                if (newRef != 0)
                    insertInverseReference(fd, id, newRef);
            }
        }
    }
    updatedRecordId = 0;

    // The old keys are still those of the stored record.
    for (dbFieldDescriptor *fd = table->hashedList; fd != nullptr; fd = fd->nextHashed) {
        // Only fields whose value changes leave their indices; the others keep their entries,
        // since their keys stay the same.
        if (fd->attr & dbFieldDescriptor::ValueChanged)
            hashRemove(this, fd, id);
    }
    for (dbFieldDescriptor *fd = table->treeIndexedList; fd != nullptr; fd = fd->nextTreeIndexed) {
        if (fd->attr & dbFieldDescriptor::ValueChanged)
            treeRemove(this, fd, id);
    }

    // The old offset tells whether reallocateRecord kept the record in place.
    offs_t oldPos = currIndex[id];
    char *dst = reallocateRecord(id, size);
    if (dst == baseAddr + oldPos) {
        // The application's record may point into this very image.
        dbSmallBuffer buf(size);
        // The new image is built aside, and then only the body past the header is copied, so the
        // next, prev and size just set by reallocateRecord stay.
        std::memset(buf.base(), 0, size);
        dbFieldDescriptor::storeRecordFields(table->columns, (uint8_t *)buf.base(), app, table->fixedSize);
        std::memcpy(dst + sizeof(dbRecord), buf.base() + sizeof(dbRecord), size - sizeof(dbRecord));
    } else {
        std::memset(dst + sizeof(dbRecord), 0, size - sizeof(dbRecord));
        dbFieldDescriptor::storeRecordFields(table->columns, (uint8_t *)dst, app, table->fixedSize);
    }
    modified = true;
    // A cascade of the upkeep may have removed a record this one names: the
    // upkeep skipped this record, which the application's image replaced.
    if (table->inverseList != nullptr)
        dropFreedReferences(table, id);

    // Fields are reinserted with the keys of the image just written.
    for (dbFieldDescriptor *fd = table->hashedList; fd != nullptr; fd = fd->nextHashed) {
        if (fd->attr & dbFieldDescriptor::ValueChanged)
            hashInsert(this, fd, id, 0);
    }
    // The hashed loop above must run first: this loop clears the flag, so a field on both lists
    // would otherwise miss its hash insert.
    for (dbFieldDescriptor *fd = table->treeIndexedList; fd != nullptr; fd = fd->nextTreeIndexed) {
        if (fd->attr & dbFieldDescriptor::ValueChanged) {
            treeInsert(this, fd, id);
            fd->attr &= ~dbFieldDescriptor::ValueChanged;
        }
    }
    // Hashed-only fields still carry the flag here; clearing it keeps the next update from
    // treating them as changed.
    for (dbFieldDescriptor *fd = table->hashedList; fd != nullptr; fd = fd->nextHashed)
        fd->attr &= ~dbFieldDescriptor::ValueChanged;
    refreshCursors(id, false);
}

void dbDatabase::remove(dbTableDescriptor *table, oid_t id)
{
    modified = true;
    // Back references are removed while the record still holds its references, and index keys are
    // removed while its fields can still be read, before freeRecord releases it.
    removeInverseReferences(table, id);
    for (dbFieldDescriptor *fd = table->hashedList; fd != nullptr; fd = fd->nextHashed)
        hashRemove(this, fd, id);
    for (dbFieldDescriptor *fd = table->treeIndexedList; fd != nullptr; fd = fd->nextTreeIndexed)
        treeRemove(this, fd, id);
    freeRecord(table->tableId, id);
    refreshCursors(id, true);
}

char *dbDatabase::reallocateRecord(oid_t id, size_t newSize)
{
    offs_t pos = currIndex[id];
    const dbRecord *old = (const dbRecord *)(baseAddr + pos);
    offs_t oldSize = old->size;
    // Links and size are saved now, because old may point into a mapping that allocation moves.
    oid_t next = old->next, prev = old->prev;
    const offs_t space = recordSpace(newSize);
    // A committed record keeps its old image through cloneBitmap and gets separate new space. An
    // uncommitted record of unchanged size stays where it is, and that is the only case where
    // callers see the same address back.
    if (isCommitted(id)) {
        markPageDirty(id);
        cloneBitmap(pos, oldSize);
        // allocate may move the mapping and with it the index: take it afterwards
        offs_t newPos = allocateApart(space, pos, oldSize);
        currIndex[id] = newPos;
    } else if (newSize != oldSize) {
        offs_t newPos = allocate(space);
        currIndex[id] = newPos;
        cloneBitmap(pos, oldSize);
        deallocate(pos, oldSize);
    }
    // The address is recomputed, since the mapping may have moved during allocation.
    dbRecord *rec = (dbRecord *)(baseAddr + currIndex[id]);
    rec->next = next;
    rec->prev = prev;
    rec->size = (uint32_t)newSize;
    return (char *)rec;
}

void dbDatabase::freeRecord(oid_t tableId, oid_t id)
{
    // rec and pos are read after this call, so they reflect the mapping once the table row is
    // writable.
    getObjectForUpdate(tableId);
    const dbRecord *rec = (const dbRecord *)getObject(id);
    oid_t next = rec->next, prev = rec->prev;
    offs_t pos = currIndex[id];
    offs_t size = rec->size;
    char *table = getObjectForUpdate(tableId);
    dbTableRow::put(table, dbTableRow::nRows, dbTableRow::get(table, dbTableRow::nRows) - 1);
    // The record is unlinked from the table's doubly linked list: prev 0 means it was first and
    // next 0 means it was last, so removing the only row sets both ends to 0.
    if (prev == 0)
        dbTableRow::put(table, dbTableRow::firstRow, next);
    if (next == 0)
        dbTableRow::put(table, dbTableRow::lastRow, prev);
    if (prev != 0)
        ((dbRecord *)getObjectForUpdate(prev))->next = next;
    if (next != 0)
        ((dbRecord *)getObjectForUpdate(next))->prev = prev;
    // A committed record's space goes through cloneBitmap; an uncommitted one is deallocated at
    // once.
    if (isCommitted(id)) {
        cloneBitmap(pos, size);
    } else {
        deallocate(pos, size);
    }
    freeId(id);
    if (prev == 0)
        dbForgetListHeads(this); // the list has another first record now
    else
        dbForgetListHead(this, id);
}

void dbDatabase::emptyTable(dbTableDescriptor *table)
{
    if (!beginTransaction(dbExclusiveLock))
        return;
    modified = true;
    // The row list is taken before the table row is cleared, because the records are freed without
    // being unlinked one by one.
    const std::vector<oid_t> rows = dbListedRows(*this, table->tableId);
    auto clearRow = [&] {
        char *row = getObjectForUpdate(table->tableId);
        dbTableRow::put(row, dbTableRow::firstRow, 0);
        dbTableRow::put(row, dbTableRow::lastRow, 0);
        dbTableRow::put(row, dbTableRow::nRows, 0);
    };
    // Cleared first, so a cascade meeting this table during the loop sees it empty.
    clearRow();
    dbForgetListHeads(this);
    // Its indices are cleared below: the upkeep leaves them alone meanwhile.
    emptiedTableId = table->tableId;
    for (oid_t id : rows) {
        if (!isLiveRecord(id)) // taken already by a cascade
            continue;
        removeInverseReferences(table, id);
        // The upkeep may itself have freed the record through a cascade.
        if (!isLiveRecord(id))
            continue;
        // Space and id are released directly, without freeRecord: the list and row count are
        // already cleared.
        offs_t pos = currIndex[id];
        offs_t size = ((const dbRecord *)(baseAddr + pos))->size;
        if (isCommitted(id))
            cloneBitmap(pos, size);
        else
            deallocate(pos, size);
        freeId(id);
        // A cursor left on a freed id would meet whatever reuses it.
        refreshCursors(id, true);
    }
    emptiedTableId = 0;
    clearRow(); // a cascade into this table may have touched the row
    // Each index is purged once, instead of removing one key per record.
    for (dbFieldDescriptor *fd = table->hashedList; fd != nullptr; fd = fd->nextHashed)
        hashPurge(this, fd);
    for (dbFieldDescriptor *fd = table->treeIndexedList; fd != nullptr; fd = fd->nextTreeIndexed)
        treePurge(this, fd);
}

bool dbDatabase::newReferencesSound(dbTableDescriptor *table, oid_t id, const void *record)
{
    auto sound = [&](dbFieldDescriptor *fd, oid_t t) {
        // A target must be a row of the table that owns the inverse field; any other id is
        // reported through handleError and refuses the whole record.
        if (dbIsRowOfTable(this, fd->inverseField->ownerTable, t, true))
            return true;
        char msg[320];
        snprintf(msg, sizeof msg,
                 "Reference in field %s.%s names %u, which is no record of table %s: the record is not stored",
                 table->name, fd->fullName, (unsigned)t, fd->inverseField->ownerTable->name);
        handleError(InconsistentInverseReference, msg);
        return false;
    };
    for (dbFieldDescriptor *fd = table->inverseList; fd != nullptr; fd = fd->nextInverse) {
        if (fd->inverseField == nullptr)
            continue;
        if (fd->type != dbField::tpArray) {
            const oid_t t = load<oid_t>((const char *)record + fd->memoryOffset);
            // A single reference equal to the stored one is not checked again; on insert (id 0)
            // every non-zero target is checked.
            if (t != 0 && (id == 0 || t != load<oid_t>(getObject(id) + fd->storedOffset)) && !sound(fd, t))
                return false;
            continue;
        }
        size_t n;
        const oid_t *elements = appElements(record, fd, n);
        // Zeroed, so on insert no element counts as already stored.
        dbVarPart vp{};
        if (id != 0)
            vp = load<dbVarPart>(getObject(id) + fd->storedOffset);
        for (size_t i = 0; i < n; i++) {
            const oid_t t = load<oid_t>(elements + i);
            bool stored = false;
            // A target already in the stored array was accepted before and is not checked again.
            for (uint32_t j = 0; j < vp.size && !stored; j++)
                stored = loadElement<oid_t>(getObject(id) + vp.offs, j) == t;
            if (t != 0 && !stored && !sound(fd, t))
                return false;
        }
    }
    return true;
}

void dbDatabase::dropFreedReferences(dbTableDescriptor *table, oid_t id)
{
    for (dbFieldDescriptor *fd = table->inverseList; fd != nullptr; fd = fd->nextInverse) {
        if (fd->inverseField == nullptr)
            continue;
        // A single reference to a record that is no longer live is set to 0.
        if (fd->type != dbField::tpArray) {
            const oid_t t = load<oid_t>(getObject(id) + fd->storedOffset);
            if (t == 0 || isLiveRecord(t))
                continue;
            // Taken out of the indices with the key the record holds; an
            // update puts it back with the others it changed.
            if (id != unindexedRecordId && !(fd->attr & dbFieldDescriptor::ValueChanged) &&
                (fd->hashTable != 0 || fd->tTree != 0)) {
                // This happens once per field, only while the record is indexed by it and not yet
                // flagged; the flag then makes update reinsert it with the zeroed key.
                hashRemove(this, fd, id);
                treeRemove(this, fd, id);
                fd->attr |= dbFieldDescriptor::ValueChanged;
            }
            save<oid_t>(getObjectForUpdate(id) + fd->storedOffset, 0);
            continue;
        }
        // Elements are visited from last to first.
        for (uint32_t i = load<dbVarPart>(getObject(id) + fd->storedOffset).size; i-- > 0;) {
            const dbVarPart vp = load<dbVarPart>(getObject(id) + fd->storedOffset);
            // dropReference may shrink the array, so i is checked against the current size on each
            // pass.
            if (i >= vp.size)
                continue;
            const oid_t t = loadElement<oid_t>(getObject(id) + vp.offs, i);
            if (t != 0 && !isLiveRecord(t))
                dropReference(fd, id, t);
        }
    }
}

void dbDatabase::writeReference(dbFieldDescriptor *fd, oid_t id, oid_t value)
{
    // Index upkeep is skipped for a field with no index, for a record being inserted, and for a
    // table being emptied, whose indices are purged afterwards.
    const bool indexed = (fd->hashTable != 0 || fd->tTree != 0) && id != unindexedRecordId &&
                         (fd->ownerTable == nullptr || fd->ownerTable->tableId != emptiedTableId);
    if (indexed) {
        // The entry is removed under the old key before the value is written, then inserted under
        // the new one.
        hashRemove(this, fd, id);
        treeRemove(this, fd, id);
    }
    save<oid_t>(getObjectForUpdate(id) + fd->storedOffset, value);
    if (indexed) {
        hashInsert(this, fd, id, 0);
        treeInsert(this, fd, id);
    }
}
