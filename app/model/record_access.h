#pragma once
// Binding of the registered tables to the open database file.

#include "engine.h"

namespace recordAccess {

// Binds every registered table that the open left unbound: to its row of the metatable
// when the file holds one with the same definition, otherwise to a new, empty table.
// A stand-in while the open does not reconcile the stored schema yet; with that in place
// every table is already bound and this does nothing. False, and nothing bound, when a
// stored definition differs from the registered one.
bool bindTables(dbDatabase &db);

} // namespace recordAccess
