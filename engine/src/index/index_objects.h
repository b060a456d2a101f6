#pragma once
// Internal objects of the indices and the hand-over of found records.

#include "database.h"
#include "hashtab.h"

// A new internal object of `kind` under a fresh id; the transaction's own,
// so it is written directly.
oid_t dbCreateInternalObject(dbDatabase *db, int kind);
// Frees an internal object: its space now, or at commit when it belongs to
// the committed state; then its id.
void dbFreeInternalObject(dbDatabase *db, oid_t oid);

// Gives a found record to the search's cursor when it passes the filter;
// false when the cursor wants no more.
inline bool dbIndexAccept(dbDatabase *db, dbExprNode *condition, dbAnyCursor *cursor, oid_t id)
{
    if (condition != nullptr) {
        dbAssertText(dbIndexHooks.evaluateCondition != nullptr, "index filter without a selection layer");
        if (!dbIndexHooks.evaluateCondition(db, condition, id, cursor))
            return true;
    }
    dbAssertText(dbIndexHooks.addToSelection != nullptr, "index search without a cursor layer");
    return dbIndexHooks.addToSelection(cursor, id);
}
