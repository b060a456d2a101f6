#pragma once
// The two object indices compared a 4 KiB index page at a time: memcmp finds
// the few pages a transaction changed far faster than a loop over entries.
#include <algorithm>
#include <cstring>

#include "database.h"

// Calls changed(first id, entry count) for every index page of the first n
// entries whose entries differ between a and b, in order; stops early and
// returns false when changed returns false.
template <typename Changed>
bool forEachDifferingIndexPage(const offs_t *a, const offs_t *b, oid_t n, Changed changed)
{
    for (oid_t from = 0; from < n; from += dbHandlesPerPage) {
        oid_t count = std::min<oid_t>(dbHandlesPerPage, n - from);
        if (memcmp(a + from, b + from, count * sizeof(offs_t)) != 0 && !changed(from, count))
            return false;
    }
    return true;
}
