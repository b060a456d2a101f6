// Schema reconciliation at open. The schema layer compares the registered
// tables with the metatable here; until then open binds no table and only
// runs the open's own transaction.
#include "database.h"

bool dbDatabase::reconcileSchema(bool /*alter*/)
{
    bool writable = accessType != dbReadOnly && accessType != dbConcurrentRead;
    if (!beginTransaction(writable ? dbExclusiveLock : dbSharedLock))
        return false;
    commit();
    return true;
}
