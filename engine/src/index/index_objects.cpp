// Creating and freeing the indices' internal objects.
#include "index/index_objects.h"

dbIndexSearchHooks dbIndexHooks = {nullptr, nullptr};

oid_t dbCreateInternalObject(dbDatabase *db, int kind)
{
    oid_t oid = db->allocateId(1);
    offs_t pos = db->allocate(dbInternalObjectSize[kind]);
    db->setPos(oid, pos + kind);
    return oid;
}

void dbFreeInternalObject(dbDatabase *db, oid_t oid)
{
    offs_t entry = db->getPos(oid);
    int kind = entry & dbInternalObjectMarker;
    offs_t pos = entry - kind;
    offs_t size = dbInternalObjectSize[kind];
    if (db->isCommitted(oid))
        db->cloneBitmap(pos, size); // commit gives the committed copy back
    else
        db->deallocate(pos, size);
    db->freeId(oid, 1);
}
