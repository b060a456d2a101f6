#pragma once
// Whether a record is a row of a table, by the table's row list as the file
// holds it. What the calling thread has learnt about which row list a record
// is on (the id of the list's first record) lets an id from outside be
// checked against a table without walking its whole list each time. Valid
// until a rollback or a commit of another thread or process; the record
// operations tell it what they unlink, so the thread's own commit keeps it.

#include "database.h"

// The first record of the list that `id` was found on, or 0 when unknown.
oid_t dbKnownListHead(dbDatabase *db, oid_t id);
void dbNoteListHead(dbDatabase *db, oid_t id, oid_t head);
void dbForgetListHead(dbDatabase *db, oid_t id);
// A list lost its first record, or many records went at once.
void dbForgetListHeads(dbDatabase *db);
// The calling thread's commit moved the commit count from `before` to
// `after`; what it knew just before stays true.
void dbListHeadsCommitted(dbDatabase *db, int32_t before, int32_t after);
// Whether id names a sound row of the table: a live record that holds the
// table's fixed part, every string and array inside it, between neighbours
// of the table's row list. With walkChain (an id from outside) the list is
// followed back to its first record, or to a record whose list is known.
bool dbIsRowOfTable(dbDatabase *db, dbTableDescriptor *table, oid_t id, bool walkChain);
