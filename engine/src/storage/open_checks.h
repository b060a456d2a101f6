#pragma once
// What open checks in a database file before it follows or writes anything
// in it. Every check reads only; each returns an empty text when the part is
// sound, else the text of the open error (as every proof at open does).
#include <cstdint>
#include <string>

#include "database.h"

namespace dbOpenChecks {

// One root's index areas, sizes and free-list head against the file.
std::string checkRoot(const dbRootRecord &root, uint64_t fileSize);
// A clean file's working root: the committed root's twin, its areas crossed.
std::string checkWorkingRoot(const dbRootRecord &committed, const dbRootRecord &working);
// Every entry of the committed index: positions, kinds, bitmap slots, the
// metatable, and no committed object beyond the end of the file. With a
// twin (a clean file's working index), *twinDiffers tells whether it
// differs from the committed one over the used entries, found in the same
// pass a page at a time.
std::string checkIndexEntries(const char *base, const dbRootRecord &root, uint64_t fileSize,
                              const offs_t *twin = nullptr, bool *twinDiffers = nullptr);
// The free ids of a root: each a user id below indexUsed, marked free, no cycle.
std::string checkFreeList(const offs_t *index, const dbRootRecord &root);
// Every table's row chain against its first and last rows and its row
// count, each record a row of one table only and laid out as its table's
// definition says, each table definition with the indices it names, and the
// inverse references between the rows. `clean`: no transaction was left unfinished, so each
// last row ends its chain.
std::string checkTableChains(const char *base, const offs_t *index, oid_t used, uint64_t fileSize, bool clean);
// The header, both index areas, the bitmap pages and every live object of
// the committed index lie in space the committed bitmap marks in use, no two
// in the same quantum: the allocator hands out only what the bitmap frees.
// Runs after the chains, which bound every row's size.
std::string checkObjectSpace(const char *base, const dbRootRecord &root, uint64_t fileSize);

} // namespace dbOpenChecks
