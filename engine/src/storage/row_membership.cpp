// Row membership: whether a record is a sound row of a table, and the
// calling thread's cache of the list heads it has found.
#include "storage/row_membership.h"

#include <algorithm>
#include <vector>

#include "class.h"
#include "schema/table_row.h"
#include "storage/row_walk.h"

namespace {

struct ListHeads {
    const dbDatabase *db = nullptr;
    uint64_t generation = 0;
    int32_t commitCount = 0;
    std::vector<oid_t> heads;
};
thread_local ListHeads listHeads;

ListHeads &listHeadsOf(dbDatabase *db)
{
    int32_t count = db->sharedMonitor()->commitCount;
    if (listHeads.db != db || listHeads.generation != db->openGeneration() || listHeads.commitCount != count) {
        listHeads.db = db;
        listHeads.generation = db->openGeneration();
        listHeads.commitCount = count;
        listHeads.heads.clear();
    }
    return listHeads;
}

} // namespace

oid_t dbKnownListHead(dbDatabase *db, oid_t id)
{
    ListHeads &h = listHeadsOf(db);
    return id < h.heads.size() ? h.heads[id] : 0;
}

void dbNoteListHead(dbDatabase *db, oid_t id, oid_t head)
{
    ListHeads &h = listHeadsOf(db);
    if (id >= h.heads.size())
        h.heads.resize(std::max<size_t>(size_t(id) + 1, db->getCurrentIndexSize()), 0);
    h.heads[id] = head;
}

void dbForgetListHead(dbDatabase *db, oid_t id)
{
    ListHeads &h = listHeadsOf(db);
    if (id < h.heads.size())
        h.heads[id] = 0;
}

void dbForgetListHeads(dbDatabase *db)
{
    listHeadsOf(db).heads.clear();
}

void dbListHeadsCommitted(dbDatabase *db, int32_t before, int32_t after)
{
    if (listHeads.db == db && listHeads.generation == db->openGeneration() && listHeads.commitCount == before)
        listHeads.commitCount = after;
}

bool dbIsRowOfTable(dbDatabase *db, dbTableDescriptor *table, oid_t id, bool walkChain)
{
    if (db == nullptr || id == 0 || !db->isLiveRecord(id) || table->tableId == 0 ||
        !db->isLiveRecord(table->tableId))
        return false;
    const char *rec = db->getObject(id);
    uint32_t size = ((const dbRecord *)rec)->size;
    if (size < table->fixedSize || !dbFieldDescriptor::varPartsInside(table->columns, rec, 0, size))
        return false;
    // The row list around the record must be this table's.
    const char *row = db->getObject(table->tableId);
    oid_t first = dbTableRow::get(row, dbTableRow::firstRow);
    oid_t last = dbTableRow::get(row, dbTableRow::lastRow);
    oid_t prev = ((const dbRecord *)rec)->prev;
    oid_t next = ((const dbRecord *)rec)->next;
    // The table's ends are its first and last records and no others, so that
    // removing a record keeps them naming live records.
    if ((id == first) != (prev == 0) || (id == last) != (next == 0))
        return false;
    // Its neighbours are reached from it by sound steps, as a walk takes them.
    const dbRecords in = dbRecords::current(db);
    if (prev == 0 ? first != id : dbRowStep(in, prev, id, false) == nullptr)
        return false;
    if (next == 0 ? last != id : dbRowStep(in, next, id) == nullptr)
        return false;
    if (walkChain) {
        // An id from outside: follow the list back to its first record, or to
        // a record whose list is known already.
        uint32_t rows = dbTableRow::get(row, dbTableRow::nRows);
        std::vector<oid_t> visited;
        oid_t at = id, head = 0;
        for (uint32_t steps = 0; steps <= rows && head == 0; steps++) {
            head = dbKnownListHead(db, at);
            if (head != 0)
                break;
            visited.push_back(at);
            oid_t before = ((const dbRecord *)db->getObject(at))->prev;
            if (before == 0)
                head = at;
            else if (dbRowStep(in, before, at, false) == nullptr)
                return false;
            at = before;
        }
        if (head == 0)
            return false;
        for (oid_t v : visited)
            dbNoteListHead(db, v, head);
        return head == first;
    }
    return true;
}
