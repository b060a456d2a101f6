// Checks of a database file's header and committed index made at open.
// Whatever open, recovery or the first transaction would follow is bounded
// here, so that a damaged file is an open error and never a fault later.
#include "storage/open_checks.h"

#include <algorithm>

#include "class.h"
#include <cstring>

namespace dbOpenChecks {

namespace {

constexpr size_t tableFirstRow = 40, tableLastRow = 44;
constexpr uint32_t tableRowSize = dbTableDescriptor::definitionFixedSize;

const char *const invalidFreeList = "Database file was corrupted: invalid free list";
const char *const invalidEntry = "Database file was corrupted: invalid object index entry";
const char *const beyondEnd = "Database file was corrupted: object beyond the end of the file";
const char *const outsideBitmap = "Database file was corrupted: object outside the allocation bitmap";
const char *const invalidBitmapPage = "Database file was corrupted: invalid bitmap page";
const char *const markedBeyondEnd =
    "Database file was corrupted: allocation bitmap marks space beyond the end of the file";
const char *const invalidChain = "Database file was corrupted: invalid table chain";

bool areaInFile(offs_t pos, oid_t entries, uint64_t fileSize)
{
    return pos >= dbPageSize && (pos & (dbAllocationQuantum - 1)) == 0 &&
           pos + uint64_t(entries) * sizeof(offs_t) <= fileSize;
}

const char *const insideIndex = "Database file was corrupted: object inside an object index";

// Both object index areas of the committed root. Recovery and every commit
// write whole index pages there, so no other object may lie inside them.
struct IndexAreas {
    uint32_t from[2], to[2];
    explicit IndexAreas(const dbRootRecord &r)
        : from{r.index, r.shadowIndex},
          to{uint32_t(r.index + uint64_t(r.indexSize) * sizeof(offs_t)),
             uint32_t(r.shadowIndex + uint64_t(r.shadowIndexSize) * sizeof(offs_t))}
    {
    }
    // 1 when [pos, pos + size) meets either area, else 0.
    uint32_t meet(uint32_t pos, uint32_t size) const
    {
        return ((pos < to[0]) & (pos + size > from[0])) | ((pos < to[1]) & (pos + size > from[1]));
    }
};

// What is wrong with one live entry (bit 31 clear), or null; `limit` is the
// end of the space the object may occupy.
const char *entryProblem(offs_t e, uint64_t fileSize, uint64_t limit, const IndexAreas &areas)
{
    const int kind = e & dbInternalObjectMarker;
    const offs_t pos = e - kind;
    if (kind == 7 || (pos & (dbAllocationQuantum - 1)) != 0 || pos < dbPageSize)
        return invalidEntry;
    if ((kind == dbPageObject || kind == dbHArrayPageMarker) && (pos & (dbPageSize - 1)) != 0)
        return invalidEntry;
    const uint64_t end = uint64_t(pos) + (kind == dbRecordObject ? sizeof(dbRecord) : dbInternalObjectSize[kind]);
    if (end > fileSize)
        return beyondEnd;
    if (end > limit)
        return outsideBitmap;
    if (areas.meet(pos, uint32_t(end - pos)))
        return insideIndex;
    return nullptr;
}

// 1 when an object kind (0 to 7) is k, else 0, in plain arithmetic: a
// comparison chain would become a bit test the compiler cannot vectorize.
inline uint32_t kindIs(uint32_t kind, uint32_t k)
{
    return ((kind ^ k) - 1u) >> 31;
}

// The entries of user ids without a branch per entry, in a form the compiler
// turns into vector code: open reads every entry of a large file here.
// entryProblem names the fault when this finds one.
bool userEntriesSound(const offs_t *idx, oid_t from, oid_t to, uint32_t limit, const IndexAreas &areas)
{
    uint32_t bad = 0;
    const offs_t *entries = idx + from;
    const size_t n = to - from;
    for (size_t i = 0; i < n; i++) {
        const uint32_t e = entries[i];
        const uint32_t kind = e & dbInternalObjectMarker;
        const uint32_t pos = e & ~dbInternalObjectMarker; // below 2 GiB: bit 31 is clear when live
        const uint32_t page = kindIs(kind, dbPageObject) | kindIs(kind, dbHArrayPageMarker);
        // The size read at the object: a record's header, else the object's
        // fixed size (as dbInternalObjectSize holds them).
        const uint32_t size = page * dbPageSize + kindIs(kind, dbTtreeNodeMarker) * 512u +
                              kindIs(kind, dbTtreeMarker) * 4u +
                              (kindIs(kind, dbHashTableMarker) | kindIs(kind, dbHashTableItemMarker)) * 12u +
                              kindIs(kind, dbRecordObject) * uint32_t(sizeof(dbRecord));
        const uint32_t wrong = kindIs(kind, 7) | ((pos & (dbAllocationQuantum - 1)) != 0) | (pos < dbPageSize) |
                               (page & ((pos & (dbPageSize - 1)) != 0)) | (pos + size > limit) |
                               areas.meet(pos, size);
        bad |= wrong & ((e >> 31) ^ 1);
    }
    return bad == 0;
}

// Whether the committed bitmap marks every quantum of [pos, pos + length) in
// use; the range lies inside the pages' coverage.
bool markedInUse(const char *base, const offs_t *idx, uint64_t pos, uint64_t length)
{
    for (uint64_t q = pos / dbAllocationQuantum, end = (pos + length + dbAllocationQuantum - 1) / dbAllocationQuantum;
         q < end;) {
        const uint64_t quantaPerPage = dbPageSize * 8;
        const uint8_t *bits = (const uint8_t *)base + (idx[dbFirstBitmapId + q / quantaPerPage] - dbPageObject);
        const uint64_t bit = q % quantaPerPage;
        if ((bit & 7) == 0 && end - q >= 8) {
            if (bits[bit >> 3] != 0xFF)
                return false;
            q += 8;
        } else {
            if (!((bits[bit >> 3] >> (bit & 7)) & 1))
                return false;
            q += 1;
        }
    }
    return true;
}

// Whether [pos, pos + size) touches an index area or a bitmap page (the
// header has been ruled out). The committed root names both index areas; a
// dirty file's working root is rebuilt from it.
bool overlapsStructure(const char *base, const offs_t *idx, uint64_t pos, uint64_t size)
{
    auto overlaps = [&](uint64_t from, uint64_t length) { return pos < from + length && from < pos + size; };
    const dbFileHeader *h = (const dbFileHeader *)base;
    const dbRootRecord &r = h->root[h->committedRoot];
    if (overlaps(r.index, uint64_t(r.indexSize) * sizeof(offs_t)) ||
        overlaps(r.shadowIndex, uint64_t(r.shadowIndexSize) * sizeof(offs_t)))
        return true;
    for (oid_t k = dbFirstBitmapId; k < dbFirstUserId && idx[k] != dbFreeHandleMarker; k++) {
        if (overlaps(idx[k] - dbPageObject, dbPageSize))
            return true;
    }
    return false;
}

// A live record of at least minSize bytes that lies inside the file, clear
// of its structure: the table chains are written in place (the last row's
// link), so a damaged entry must not lead there.
const char *recordAt(const char *base, const offs_t *idx, oid_t used, uint64_t fileSize, oid_t id,
                     uint32_t minSize)
{
    if (id == 0 || id >= used)
        return nullptr;
    const offs_t pos = idx[id];
    if ((pos & (dbFreeHandleMarker | dbInternalObjectMarker)) != 0 || pos < dbPageSize ||
        uint64_t(pos) + sizeof(dbRecord) > fileSize)
        return nullptr;
    const uint32_t size = ((const dbRecord *)(base + pos))->size;
    if (size < minSize || uint64_t(pos) + size > fileSize || overlapsStructure(base, idx, pos, size))
        return nullptr;
    return base + pos;
}

} // namespace

const char *checkRoot(const dbRootRecord &r, uint64_t fileSize)
{
    if (r.indexSize < dbFirstUserId || r.shadowIndexSize < dbFirstUserId)
        return "Database file was corrupted: invalid index size";
    if (r.indexUsed < dbFirstUserId || r.indexUsed > r.indexSize || r.indexUsed > r.shadowIndexSize)
        return "Database file was corrupted: invalid number of used index entries";
    if (!areaInFile(r.index, r.indexSize, fileSize))
        return "Database file was corrupted: invalid index position";
    if (!areaInFile(r.shadowIndex, r.shadowIndexSize, fileSize))
        return "Database file was corrupted: invalid shadow index position";
    const uint64_t indexEnd = r.index + uint64_t(r.indexSize) * sizeof(offs_t);
    const uint64_t shadowEnd = r.shadowIndex + uint64_t(r.shadowIndexSize) * sizeof(offs_t);
    if (r.index < shadowEnd && r.shadowIndex < indexEnd)
        return "Database file was corrupted: index areas overlap";
    if (r.freeList != 0 && (r.freeList < dbFirstUserId || r.freeList >= r.indexUsed))
        return invalidFreeList;
    return nullptr;
}

const char *checkWorkingRoot(const dbRootRecord &c, const dbRootRecord &w)
{
    // Every commit and every close leaves the working root so.
    if (w.index != c.shadowIndex || w.indexSize != c.shadowIndexSize || w.shadowIndex != c.index ||
        w.shadowIndexSize != c.indexSize || w.indexUsed != c.indexUsed || w.freeList != c.freeList)
        return "Database file was corrupted: working root differs from the committed root";
    return nullptr;
}

const char *checkIndexEntries(const char *base, const dbRootRecord &r, uint64_t fileSize, const offs_t *twin,
                              bool *twinDiffers)
{
    const offs_t *idx = (const offs_t *)(base + r.index);
    if (!(idx[0] & dbFreeHandleMarker))
        return invalidEntry;

    // Bitmap pages: a run from the first slot on, each a page inside the
    // file. Growth adds pages after the last one, so a gap or a missing
    // first page would place new space over data.
    oid_t pages = 0;
    for (oid_t id = dbFirstBitmapId; id < dbFirstUserId; id++) {
        const offs_t e = idx[id];
        if (e == dbFreeHandleMarker)
            continue;
        if (id != dbFirstBitmapId + pages || (e & dbInternalObjectMarker) != dbPageObject ||
            ((e - dbPageObject) & (dbPageSize - 1)) != 0 || e - dbPageObject < dbPageSize ||
            uint64_t(e - dbPageObject) + dbPageSize > fileSize)
            return invalidBitmapPage;
        pages += 1;
    }
    if (pages == 0)
        return invalidBitmapPage;
    const IndexAreas areas(r);
    for (oid_t k = 0; k < pages; k++) {
        if (areas.meet(idx[dbFirstBitmapId + k] - dbPageObject, dbPageSize))
            return invalidBitmapPage;
    }
    const uint64_t coverage = uint64_t(pages) * dbBitmapSegmentSize;
    const uint64_t limit = std::min(fileSize, coverage);
    if (r.index + uint64_t(r.indexSize) * sizeof(offs_t) > limit ||
        r.shadowIndex + uint64_t(r.shadowIndexSize) * sizeof(offs_t) > limit)
        return outsideBitmap;

    // The header, both index areas and the bitmap pages are never handed
    // out: a bitmap that frees them would let the allocator write over them.
    bool structureMarked = markedInUse(base, idx, 0, dbPageSize) &&
                           markedInUse(base, idx, r.index, uint64_t(r.indexSize) * sizeof(offs_t)) &&
                           markedInUse(base, idx, r.shadowIndex, uint64_t(r.shadowIndexSize) * sizeof(offs_t));
    for (oid_t k = 0; k < pages && structureMarked; k++)
        structureMarked = markedInUse(base, idx, idx[dbFirstBitmapId + k] - dbPageObject, dbPageSize);
    if (!structureMarked)
        return "Database file was corrupted: allocation bitmap frees the file's own structure";

    for (oid_t id = dbMetaTableId; id < dbFirstBitmapId; id++) {
        if (!(idx[id] & dbFreeHandleMarker)) {
            if (const char *err = entryProblem(idx[id], fileSize, limit, areas))
                return err;
        }
    }
    // A page at a time: an index is read from memory once, for its entries
    // and for the comparison with its twin.
    if (twinDiffers != nullptr)
        *twinDiffers = false;
    for (oid_t from = 0; from < r.indexUsed; from += dbHandlesPerPage) {
        const oid_t to = std::min<oid_t>(from + dbHandlesPerPage, r.indexUsed);
        const oid_t first = std::max<oid_t>(from, dbFirstUserId);
        if (first < to && !userEntriesSound(idx, first, to, (uint32_t)limit, areas)) {
            for (oid_t id = first; id < to; id++) {
                if (!(idx[id] & dbFreeHandleMarker)) {
                    if (const char *err = entryProblem(idx[id], fileSize, limit, areas))
                        return err;
                }
            }
        }
        if (twin != nullptr && !*twinDiffers && memcmp(idx + from, twin + from, (to - from) * sizeof(offs_t)) != 0)
            *twinDiffers = true;
    }
    if (recordAt(base, idx, r.indexUsed, fileSize, dbMetaTableId, tableRowSize) == nullptr)
        return "Database file was corrupted: invalid metatable";

    // The committed bitmap marks exactly the committed objects: a set bit
    // at or beyond the end of the file is an object the file has lost.
    const uint64_t firstLost = fileSize / dbAllocationQuantum;
    const uint64_t quantaPerPage = dbPageSize * 8;
    for (oid_t k = 0; k < pages; k++) {
        const uint64_t pageFirst = uint64_t(k) * quantaPerPage;
        if (pageFirst + quantaPerPage <= firstLost)
            continue;
        const uint8_t *bits = (const uint8_t *)base + (idx[dbFirstBitmapId + k] - dbPageObject);
        uint64_t q = firstLost > pageFirst ? firstLost - pageFirst : 0;
        if (q & 7) {
            if (bits[q >> 3] >> (q & 7))
                return markedBeyondEnd;
            q = (q + 7) & ~uint64_t(7);
        }
        for (uint64_t j = q >> 3; j < dbPageSize; j++) {
            if (bits[j] != 0)
                return markedBeyondEnd;
        }
    }
    return nullptr;
}

const char *checkFreeList(const offs_t *idx, const dbRootRecord &r)
{
    // A list longer than the ids that could be free has a cycle.
    const uint64_t maxFree = r.indexUsed - dbFirstUserId;
    uint64_t steps = 0;
    for (oid_t id = r.freeList; id != 0; id = idx[id] & ~dbFreeHandleMarker) {
        if (id < dbFirstUserId || id >= r.indexUsed || !(idx[id] & dbFreeHandleMarker) || ++steps > maxFree)
            return invalidFreeList;
    }
    return nullptr;
}

const char *checkTableChains(const char *base, const offs_t *idx, oid_t used, uint64_t fileSize)
{
    auto rowsSound = [&](const char *table) {
        const oid_t first = *(const oid_t *)(table + tableFirstRow);
        const oid_t last = *(const oid_t *)(table + tableLastRow);
        if ((first == 0) != (last == 0))
            return false;
        return first == 0 || (recordAt(base, idx, used, fileSize, first, sizeof(dbRecord)) != nullptr &&
                              recordAt(base, idx, used, fileSize, last, sizeof(dbRecord)) != nullptr);
    };
    const char *meta = recordAt(base, idx, used, fileSize, dbMetaTableId, tableRowSize);
    if (meta == nullptr || !rowsSound(meta))
        return invalidChain;
    // The rows of the metatable are the table definitions. The last row's
    // next may name a record of an unfinished transaction: not followed.
    const oid_t lastTable = *(const oid_t *)(meta + tableLastRow);
    uint64_t steps = 0;
    for (oid_t id = *(const oid_t *)(meta + tableFirstRow); id != 0;) {
        const char *table = recordAt(base, idx, used, fileSize, id, tableRowSize);
        if (table == nullptr || !rowsSound(table) || ++steps > used)
            return invalidChain;
        if (id == lastTable)
            break;
        id = ((const dbRecord *)table)->next;
    }
    return nullptr;
}

} // namespace dbOpenChecks
