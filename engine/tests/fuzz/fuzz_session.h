#pragma once
// One pass of the database fuzzer over a database file: open it, read every
// table through a cursor, select on both indices and commit one change.
#include <string>

namespace fuzz {

// Whether the file opened; when it did, it has been used and closed again.
bool useDatabaseFile(const std::string &path);

} // namespace fuzz
