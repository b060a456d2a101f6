// Cursor selects by query. Kept apart so that programs that select only whole
// tables and ids need no query selection.
#include "cursor.h"
#include "query.h"

uint32_t dbAnyCursor::select(dbQuery &query, size_t base)
{
    type = initialType;
    reset();
    paramBase = base;
    db->select(this, query);
    paramBase = 0;
    if (gotoFirst())
        fetch();
    return selection.idCount;
}

uint32_t dbAnyCursor::select(const char *condition)
{
    dbQuery query(condition);
    return select(query);
}
