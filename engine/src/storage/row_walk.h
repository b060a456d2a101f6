#pragma once
// Walking a table's row list as the file holds it.
#include "database.h"
#include "schema/table_row.h"

#include <algorithm>
#include <vector>

// Follows a table's row list from its first record. A damaged list ends at
// a record that is not live, whose prev does not name the record before it,
// or after more records than there are ids (a cycle).
class dbRowWalk {
public:
    dbRowWalk(const dbDatabase &db, oid_t first) : db(db), id(first), stepsLeft(db.currIndexSize) { check(); }
    // The current record, 0 at the end of the list.
    oid_t current() const { return id; }
    // Reads the link of the current record afresh: the record may have moved.
    void next()
    {
        ++stepsTaken;
        prev = id;
        id = record(id)->next;
        check();
    }

    // Test hook: the steps the walks of this thread have taken, each the
    // read of one row.
    static inline thread_local uint64_t stepsTaken = 0;

private:
    const dbRecord *record(oid_t x) const { return (const dbRecord *)(db.baseAddr + db.currIndex[x]); }
    void check()
    {
        if (id != 0 && (stepsLeft-- == 0 || !db.isLiveRecord(id) || record(id)->prev != prev))
            id = 0;
    }

    const dbDatabase &db;
    oid_t id;
    oid_t prev = 0;
    oid_t stepsLeft;
};

// The rows of a table's list, from its first to the one its definition
// names last, and no more than one past the rows it counts: the count of a
// damaged definition may be anything.
inline std::vector<oid_t> dbListedRows(const dbDatabase &db, oid_t tableId)
{
    const char *row = db.getObject(tableId);
    const oid_t last = dbTableRow::get(row, dbTableRow::lastRow);
    const uint32_t n = dbTableRow::get(row, dbTableRow::nRows);
    std::vector<oid_t> rows;
    rows.reserve(std::min<size_t>(n, db.currIndexSize));
    for (dbRowWalk walk(db, dbTableRow::get(row, dbTableRow::firstRow)); walk.current() != 0 && rows.size() <= n;
         walk.next()) {
        rows.push_back(walk.current());
        if (walk.current() == last)
            break;
    }
    return rows;
}
