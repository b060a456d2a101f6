// Which object holds each quantum of the file, found at open: one bit per
// 16 bytes, set once by the object that holds it.
#include "storage/space_checks.h"

#include <algorithm>
#include <vector>

namespace dbSpaceChecks {

namespace {

class HeldQuanta {
public:
    explicit HeldQuanta(uint64_t fileSize) : bits((fileSize / dbAllocationQuantum + 63) / 64 + 1) {}

    // Marks the quanta of [pos, pos + size) held; false when one was held
    // already. The range lies inside the file.
    bool hold(uint64_t pos, uint64_t size)
    {
        uint64_t q = pos / dbAllocationQuantum;
        const uint64_t end = (pos + size + dbAllocationQuantum - 1) / dbAllocationQuantum;
        while (q < end) {
            const uint64_t bit = q & 63, n = std::min<uint64_t>(64 - bit, end - q);
            const uint64_t mask = (n == 64 ? ~uint64_t(0) : ((uint64_t(1) << n) - 1)) << bit;
            uint64_t &word = bits[q >> 6];
            if (word & mask)
                return false;
            word |= mask;
            q += n;
        }
        return true;
    }

private:
    std::vector<uint64_t> bits;
};

} // namespace

const char *checkObjectsApart(const char *base, const dbRootRecord &r, uint64_t fileSize)
{
    const char *const shared = "Database file was corrupted: objects share space";
    const offs_t *idx = (const offs_t *)(base + r.index);
    HeldQuanta held(fileSize);
    // The index areas never overlap each other (checkRoot).
    held.hold(0, dbPageSize);
    held.hold(r.index, uint64_t(r.indexSize) * sizeof(offs_t));
    held.hold(r.shadowIndex, uint64_t(r.shadowIndexSize) * sizeof(offs_t));
    for (oid_t id = dbMetaTableId; id < r.indexUsed; id++) {
        // Records are read in the index's order, far apart: their headers
        // are asked for some ids ahead.
        if (id + 16 < r.indexUsed && (idx[id + 16] & (dbFreeHandleMarker | dbInternalObjectMarker)) == 0)
            __builtin_prefetch(base + idx[id + 16]);
        const offs_t e = idx[id];
        if (e & dbFreeHandleMarker)
            continue;
        const int kind = e & dbInternalObjectMarker;
        const uint64_t pos = e - kind;
        uint64_t size = dbInternalObjectSize[kind];
        if (kind == dbRecordObject) {
            // A record's header lies inside the file; a size that runs past
            // it is another check's to refuse, up to the end it holds.
            size = std::max<uint64_t>(((const dbRecord *)(base + pos))->size, sizeof(dbRecord));
            size = std::min<uint64_t>(size, fileSize - pos);
        }
        if (!held.hold(pos, size))
            return shared;
    }
    return nullptr;
}

} // namespace dbSpaceChecks
