#pragma once
// The proof at open that every hash table and T-tree a table definition
// names answers as its table: it holds each row of the table once, under the
// row's key, and nothing else. Reads only; the table chains and the index
// ids of the definitions have been proven before (open_checks.h).
#include <cstdint>
#include <string>

#include "database.h"

namespace dbIndexChecks {

// Empty when every index is sound, else the text of the open error. `idx`
// is the committed index with `used` ids in use.
std::string checkIndices(const char *base, const offs_t *idx, oid_t used, uint64_t fileSize);

} // namespace dbIndexChecks
