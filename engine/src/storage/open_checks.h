#pragma once
// What open checks in a database file before it follows or writes anything
// in it. Every check reads only; each returns null when the part is sound,
// else the text of the open error.
#include <cstdint>

#include "database.h"

namespace dbOpenChecks {

// One root's index areas, sizes and free-list head against the file.
const char *checkRoot(const dbRootRecord &root, uint64_t fileSize);
// A clean file's working root: the committed root's twin, its areas crossed.
const char *checkWorkingRoot(const dbRootRecord &committed, const dbRootRecord &working);
// Every entry of the committed index: positions, kinds, bitmap slots, the
// metatable, and no committed object beyond the end of the file.
const char *checkIndexEntries(const char *base, const dbRootRecord &root, uint64_t fileSize);
// The free ids of a root: each a user id below indexUsed, marked free, no cycle.
const char *checkFreeList(const offs_t *index, const dbRootRecord &root);
// The metatable's row chain and each table's first and last rows, as far as
// the repair of table chains follows them.
const char *checkTableChains(const char *base, const offs_t *index, oid_t used, uint64_t fileSize);
// Whether both indices agree over the first n entries.
const char *checkIndicesAgree(const offs_t *committed, const offs_t *working, oid_t n);

} // namespace dbOpenChecks
