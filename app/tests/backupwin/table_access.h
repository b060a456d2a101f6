#pragma once
// Small record access for the tests, over the typed cursors. Fetched strings point into
// the mapping and stay valid until the end of the transaction.

#include "engine.h"

#include <vector>

namespace tableAccess {

template<class T>
std::vector<oid_t> ids(dbDatabase &)
{
    std::vector<oid_t> result;
    dbCursor<T> cursor;
    if (cursor.select() > 0) {
        do
            result.push_back(cursor.currentReference().objectId());
        while (cursor.next() != nullptr);
    }
    return result;
}

template<class T>
void fetch(dbDatabase &, oid_t id, T &record)
{
    dbCursor<T> cursor;
    if (T *found = cursor.goTo(dbReference<T>(id)))
        record = *found;
}

template<class T>
oid_t insert(dbDatabase &, const T &record)
{
    return ::insert(record).objectId();
}

template<class T>
void update(dbDatabase &, oid_t id, const T &record)
{
    dbCursor<T> cursor(dbCursorForUpdate);
    if (T *found = cursor.goTo(dbReference<T>(id))) {
        *found = record;
        cursor.update();
    }
}

} // namespace tableAccess
