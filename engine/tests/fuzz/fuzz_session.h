#pragma once
// One pass of the database fuzzer over a database file: open it, read every
// table through a cursor, select on every index and commit changes that
// insert into and remove from every index.
#include <string>

namespace fuzz {

// Whether the file opened; when it did, it has been used and closed again.
bool useDatabaseFile(const std::string &path);

} // namespace fuzz
