#pragma once
// Consistency checks of a database file's committed state, for any test that
// writes a database.

#include <cstdint>
#include <string>

class dbDatabase;

namespace stockora::test {

// Every problem found, one per line; empty when the committed state is sound:
// the header, both index areas, the bitmap pages and every live object are
// inside the file, none overlaps another, and the committed bitmap marks
// exactly their quanta (no leak, nothing missing). The free-id list and the
// row chains of the metatable and of every table are checked too.
std::string checkDatabaseImage(const char *base, uint64_t size);

// The same for a file on disk (the database closed or its process gone).
std::string checkDatabaseFile(const std::string &path);

// The same for an open database, between transactions.
std::string checkDatabase(const dbDatabase &db);

// At a test's end: commits what the open database holds, expects its committed state
// sound and closes it. A database that is not open is left alone.
void closeChecked(dbDatabase &db);

} // namespace stockora::test
