// Cursor selects by query. Kept apart so that programs that select only whole
// tables and ids need no query selection.
#include "cursor.h"
#include "query.h"

int dbAnyCursor::select(dbQuery &query, size_t base)
{
    type = initialType;
    reset();
    paramBase = base;
    bool ok = db->select(this, query);
    paramBase = 0;
    if (!ok)
        return -1; // reported already; the cursor is empty
    fetchFirst();
    return int(selection.idCount);
}

int dbAnyCursor::select(const char *condition)
{
    dbQuery query(condition);
    return select(query);
}
