#pragma once
// The proof at open that the committed objects of a file lie apart. Reads
// only; the header, both roots and every index entry have been checked
// before (open_checks.h).
#include <cstdint>

#include "database.h"

namespace dbSpaceChecks {

// Null when no quantum of the file is held by two committed objects, nor by
// an object and the header, an object index area or a bitmap page; else the
// text of the open error. Freeing one of two objects that share space would
// hand the other's space out again.
const char *checkObjectsApart(const char *base, const dbRootRecord &root, uint64_t fileSize);

} // namespace dbSpaceChecks
