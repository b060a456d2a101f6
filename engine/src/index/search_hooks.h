#pragma once
// The hand-over of found records from an index search to the layers above.

#include "database.h"
#include "hashtab.h"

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
