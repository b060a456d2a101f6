#pragma once
// Walking a table's row list as the file holds it, which may be damaged.
//
// A step along the list from record `from` (0 before the first) to record
// `id` is sound when `id` names a live record that lies inside the file and
// whose link back names `from`: its prev going forward, its next going back.
// Every walk of a list takes only sound steps, and so ends where the list
// is damaged: at a record that is not live, does not fit the file or is not
// linked back to the one before it. A list followed from its first record
// (linked back to none) by sound steps cannot close into a loop: the record
// where it closed would be linked back to two records.
#include "database.h"
#include "schema/table_row.h"
#include "storage/mapped_records.h"

#include <algorithm>
#include <vector>

// The record a sound step from `from` reaches at `id`, or null.
inline const dbRecord *dbRowStep(const dbRecords &in, oid_t id, oid_t from, bool forward = true)
{
    const dbRecord *rec = in.record(id);
    return rec != nullptr && (forward ? rec->prev : rec->next) == from ? rec : nullptr;
}

// Follows a table's row list from its first record, up to `last` when it is
// given (not 0), by sound steps.
class dbRowWalk {
public:
    // The records are looked up afresh at each step: the body of the walk
    // may allocate, which moves records and the mapping.
    dbRowWalk(const dbDatabase &db, oid_t first, oid_t last = 0) : db(&db), in(dbRecords::current(&db)), last(last)
    {
        reach(first);
    }
    // Records that stay where they are while the walk lasts.
    dbRowWalk(const dbRecords &in, oid_t first, oid_t last = 0) : db(nullptr), in(in), last(last) { reach(first); }

    // The current record's id, 0 at the end of the list.
    oid_t current() const { return id; }
    // The current record; valid until the mapping moves.
    const dbRecord *record() const { return rec; }
    void next()
    {
        ++stepsTaken;
        if (id == 0 || id == last) {
            reach(0);
            return;
        }
        if (db != nullptr) {
            // The body may have moved the current record, though not removed
            // it: its link is read where it is now.
            in = dbRecords::current(db);
            rec = (const dbRecord *)(in.base + in.index[id]);
        }
        prev = id;
        reach(rec->next);
    }

    // Test hook: the steps the walks of this thread have taken, each the
    // read of one row.
    static inline thread_local uint64_t stepsTaken = 0;

private:
    void reach(oid_t to)
    {
        rec = dbRowStep(in, to, prev);
        id = rec != nullptr ? to : 0;
    }

    const dbDatabase *db; // null: the records stay where they are
    dbRecords in;
    oid_t last;
    oid_t id = 0;
    oid_t prev = 0;
    const dbRecord *rec = nullptr;
};

// The rows of a table's list, from its first to the one its definition
// names last, and no more than one past the rows it counts: the count of a
// damaged definition may be anything.
inline std::vector<oid_t> dbListedRows(const dbDatabase &db, oid_t tableId)
{
    const char *row = db.getObject(tableId);
    const uint32_t n = dbTableRow::get(row, dbTableRow::nRows);
    std::vector<oid_t> rows;
    rows.reserve(std::min<size_t>(n, db.currIndexSize));
    for (dbRowWalk walk(db, dbTableRow::get(row, dbTableRow::firstRow), dbTableRow::get(row, dbTableRow::lastRow));
         walk.current() != 0 && rows.size() <= n; walk.next())
        rows.push_back(walk.current());
    return rows;
}
