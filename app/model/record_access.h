#pragma once
// Plain record access for the program's own data work: the records of one table in
// table order, fetch, insert, update and remove. It stands in for the typed cursors until
// the engine offers them, and serves only tables without indices for writing.
// Every call takes the lock it needs (shared to read, exclusive to write) for the running
// transaction; the caller ends it with commit or rollback. Fetched strings and arrays point
// into the mapping and stay valid until the next write or the end of the transaction.

#include "engine.h"

#include <vector>

namespace recordAccess {

// Binds every registered table that the open left unbound: to its row of the metatable
// when the file holds one with the same definition, otherwise to a new, empty table.
// A stand-in while the open does not reconcile the stored schema yet; with that in place
// every table is already bound and this does nothing. False, and nothing bound, when a
// stored definition differs from the registered one.
bool bindTables(dbDatabase &db);

std::vector<oid_t> ids(dbDatabase &db, dbTableDescriptor *table);
void fetch(dbDatabase &db, dbTableDescriptor *table, oid_t id, void *record);
oid_t insert(dbDatabase &db, dbTableDescriptor *table, const void *record);
void update(dbDatabase &db, dbTableDescriptor *table, oid_t id, const void *record);
void remove(dbDatabase &db, dbTableDescriptor *table, oid_t id);

template<class T>
std::vector<oid_t> ids(dbDatabase &db)
{
    return ids(db, dbTableOf<T>());
}
template<class T>
void fetch(dbDatabase &db, oid_t id, T &record)
{
    fetch(db, dbTableOf<T>(), id, &record);
}
template<class T>
oid_t insert(dbDatabase &db, const T &record)
{
    return insert(db, dbTableOf<T>(), &record);
}
template<class T>
void update(dbDatabase &db, oid_t id, const T &record)
{
    update(db, dbTableOf<T>(), id, &record);
}
template<class T>
void remove(dbDatabase &db, oid_t id)
{
    remove(db, dbTableOf<T>(), id);
}

} // namespace recordAccess
