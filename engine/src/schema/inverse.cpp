// Inverse references: the back references that fields with an inverse keep
// in the records they point to.
#include "class.h"
#include "database.h"
#include "storage/row_membership.h"
#include "storage/small_buffer.h"
#include "storage/unaligned.h"

#include <cstdio>
#include <cstring>

namespace {

using dbUnaligned::load;
using dbUnaligned::loadElement;
using dbUnaligned::save;


size_t roundUp4(size_t n) { return (n + 3) & ~size_t(3); }

// One record whose references are being removed; the chain stops cycles.
struct dbInverseVisit {
    oid_t id;
    dbInverseVisit *next;
};

bool onVisitChain(void *chain, oid_t id)
{
    for (dbInverseVisit *v = (dbInverseVisit *)chain; v != nullptr; v = v->next) {
        if (v->id == id)
            return true;
    }
    return false;
}

} // namespace

bool dbDatabase::isSoundTarget(dbFieldDescriptor *fd, oid_t a, oid_t t)
{
    // A link read from the file is followed, and written through, only to
    // a sound row of the table the inverse field belongs to.
    dbTableDescriptor *R = fd->inverseField->ownerTable;
    if (dbIsRowOfTable(this, R, t, true))
        return true;
    char msg[320];
    snprintf(msg, sizeof msg,
             "Database file was corrupted: field %s.%s of record %u refers to %u, which is no sound record of table %s",
             fd->ownerTable != nullptr ? fd->ownerTable->name : "", fd->fullName, (unsigned)a, (unsigned)t, R->name);
    handleError(InconsistentInverseReference, msg);
    return false;
}

void dbDatabase::appendReference(dbFieldDescriptor *g, oid_t t, oid_t a)
{
    dbTableDescriptor *R = g->ownerTable;
    const char *rec = getObject(t);
    dbVarPart vp = load<dbVarPart>(rec + g->storedOffset);
    size_t n = vp.size, o = vp.offs;
    size_t others = R->fixedSize;
    size_t maxOffs = dbFieldDescriptor::varPartsSizeExcept(R->columns, g, (const uint8_t *)rec, others);
    size_t e = roundUp4(others);
    size_t oldSize = ((const dbRecord *)rec)->size;
    size_t newSize = e + 4 * (n + 1) > oldSize ? e + 8 * (n + 1) : oldSize;
    offs_t oldPos = currIndex[t];
    char *dst = reallocateRecord(t, newSize);
    bool inPlace = dst == baseAddr + oldPos;
    if (inPlace && o == e && maxOffs < e) {
        save<oid_t>(dst + o + 4 * n, a);
        save(dst + g->storedOffset, dbVarPart{(uint32_t)(n + 1), (uint32_t)o});
    } else {
        // Rewrite the record with the array last; the old image is read
        // from a copy when the new one lies over it.
        dbScratchBuffer<1024> copy(inPlace ? oldSize : 0);
        const char *src = baseAddr + oldPos;
        if (inPlace) {
            std::memcpy(copy.base(), src, oldSize);
            src = copy.base();
        }
        dbFieldDescriptor::copyRecordExcept(R->columns, g, (uint8_t *)dst, (const uint8_t *)src, R->fixedSize);
        save(dst + g->storedOffset, dbVarPart{(uint32_t)(n + 1), (uint32_t)e});
        std::memmove(dst + e, src + o, 4 * n);
        save<oid_t>(dst + e + 4 * n, a);
    }
}

uint32_t dbDatabase::dropReference(dbFieldDescriptor *g, oid_t t, oid_t a)
{
    const dbVarPart vp = load<dbVarPart>(getObject(t) + g->storedOffset);
    uint32_t found = 0;
    for (uint32_t i = 0; i < vp.size; i++)
        found += loadElement<oid_t>(getObject(t) + vp.offs, i) == a;
    if (found == 0)
        return 0;
    char *rec = getObjectForUpdate(t);
    char *elems = rec + vp.offs;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < vp.size; i++) {
        const oid_t e = loadElement<oid_t>(elems, i);
        if (e != a)
            save<oid_t>(elems + 4 * kept++, e);
    }
    save(rec + g->storedOffset, dbVarPart{kept, vp.offs});
    return found;
}

void dbDatabase::insertInverseReference(dbFieldDescriptor *fd, oid_t a, oid_t t)
{
    if (t == a)
        return;
    dbFieldDescriptor *g = fd->inverseField;
    // Removed by a cascade of the change under way: the referencing record
    // drops it (dropFreedReferences).
    if (t < currIndexSize && dbIndexEntry::isFree(currIndex[t]))
        return;
    if (!isLiveRecord(t)) {
        char msg[256];
        snprintf(msg, sizeof msg, "Reference in field %s.%s of record %u names no live record (%u)",
                 fd->ownerTable != nullptr ? fd->ownerTable->name : "", fd->fullName, (unsigned)a, (unsigned)t);
        handleError(InconsistentInverseReference, msg);
        return;
    }
    if (!isSoundTarget(fd, a, t))
        return;
    if (g->type == dbField::tpReference) {
        const oid_t old = load<oid_t>(getObject(t) + g->storedOffset);
        if (old == a)
            return;
        if (old != 0) {
            // t leaves the record it answered: that one's reference to t
            // goes, so that both sides keep answering each other. t itself
            // stays out of whatever that removal takes with it.
            dbInverseVisit visit{t, (dbInverseVisit *)removedInverseChain};
            removedInverseChain = &visit;
            removeInverseReference(g, t, old);
            removedInverseChain = visit.next;
            if (!isLiveRecord(t))
                return;
        }
        writeReference(g, t, a);
    } else {
        // Each referencing record appears once, however often it names t.
        const dbVarPart vp = load<dbVarPart>(getObject(t) + g->storedOffset);
        for (uint32_t i = 0; i < vp.size; i++) {
            if (loadElement<oid_t>(getObject(t) + vp.offs, i) == a)
                return;
        }
        appendReference(g, t, a);
    }
    refreshCursors(t, false);
}

void dbDatabase::removeInverseReferences(dbTableDescriptor *table, oid_t x)
{
    if (table->inverseList == nullptr)
        return;
    // Its arrays are read below: a record whose parts lie outside it is left
    // as it is, and its targets with it.
    if (!isLiveRecord(x, table->fixedSize) ||
        !dbFieldDescriptor::varPartsInside(table->columns, getObject(x), 0, ((const dbRecord *)getObject(x))->size)) {
        char msg[256];
        snprintf(msg, sizeof msg,
                 "Database file was corrupted: record %u of table %s is damaged, its inverse references are kept",
                 (unsigned)x, table->name);
        handleError(InconsistentInverseReference, msg);
        return;
    }
    dbInverseVisit visit{x, (dbInverseVisit *)removedInverseChain};
    removedInverseChain = &visit;
    for (dbFieldDescriptor *fd = table->inverseList; fd != nullptr; fd = fd->nextInverse) {
        if (fd->inverseField == nullptr)
            continue;
        if (fd->type == dbField::tpArray) {
            // Read anew for each element: removals may move records.
            uint32_t n = load<dbVarPart>(getObject(x) + fd->storedOffset).size;
            for (uint32_t i = n; i-- > 0;) {
                dbVarPart vp = load<dbVarPart>(getObject(x) + fd->storedOffset);
                if (i >= vp.size)
                    continue;
                oid_t target = loadElement<oid_t>(getObject(x) + vp.offs, i);
                if (target != 0)
                    removeInverseReference(fd, x, target);
            }
        } else {
            oid_t target = load<oid_t>(getObject(x) + fd->storedOffset);
            if (target != 0)
                removeInverseReference(fd, x, target);
        }
    }
    removedInverseChain = visit.next;
}

void dbDatabase::removeInverseReference(dbFieldDescriptor *fd, oid_t a, oid_t t)
{
    const bool freed = t < currIndexSize && dbIndexEntry::isFree(currIndex[t]);
    if (t == a || t == updatedRecordId || freed || onVisitChain(removedInverseChain, t) || !isSoundTarget(fd, a, t))
        return;
    dbFieldDescriptor *g = fd->inverseField;
    if (fd->indexFlags & CascadeDelete) {
        if (g->type == dbField::tpReference ||
            load<dbVarPart>(getObject(t) + g->storedOffset).size <= 1) {
            remove(g->ownerTable, t);
            return;
        }
    }
    // Every element naming a goes: an application may have stored it twice.
    if (g->type == dbField::tpArray)
        dropReference(g, t, a);
    else if (load<oid_t>(getObject(t) + g->storedOffset) == a)
        writeReference(g, t, 0);
    refreshCursors(t, false);
}
