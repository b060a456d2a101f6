// Checks of a database file's header and committed index made at open.
// Whatever open, recovery or the first transaction would follow is bounded
// here, so that a damaged file is an open error and never a fault later.
#include "storage/open_checks.h"

#include <algorithm>

#include <cstring>
#include <string_view>
#include <vector>

#include "class.h"
#include "schema/stored_layout.h"
#include "schema/table_row.h"
#include "storage/id_set.h"
#include "storage/inverse_proof.h"

namespace dbOpenChecks {

namespace {

constexpr uint32_t tableRowSize = dbTableDescriptor::definitionFixedSize;

const char *const invalidFreeList = "Database file was corrupted: invalid free list";
const char *const invalidEntry = "Database file was corrupted: invalid object index entry";
const char *const beyondEnd = "Database file was corrupted: object beyond the end of the file";
const char *const outsideBitmap = "Database file was corrupted: object outside the allocation bitmap";
const char *const invalidBitmapPage = "Database file was corrupted: invalid bitmap page";
const char *const markedBeyondEnd =
    "Database file was corrupted: allocation bitmap marks space beyond the end of the file";
const char *const invalidChain = "Database file was corrupted: invalid table chain";
const char *const invalidRowCount = "Database file was corrupted: row count differs from the table chain";
const char *const invalidDefinition = "Database file was corrupted: invalid table definition";
const char *const invalidRecord = "Database file was corrupted: invalid record";
const char *const liveObjectFree = "Database file was corrupted: allocation bitmap frees a live object";
const char *const objectsOverlap = "Database file was corrupted: objects overlap";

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
    const int kind = dbIndexEntry::kind(e);
    const offs_t pos = dbIndexEntry::position(e);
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

// The fixed size of an internal object's kind; kinds of one size share a
// term of the sum below.
constexpr uint32_t sizeOf(int kind)
{
    return dbInternalObjectSize[kind];
}
constexpr uint32_t pageSize = sizeOf(dbPageObject), hashObjectSize = sizeOf(dbHashTableMarker);
static_assert(sizeOf(dbHArrayPageMarker) == pageSize && sizeOf(dbHashTableItemMarker) == hashObjectSize);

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
        const uint32_t kind = uint32_t(dbIndexEntry::kind(e));
        const uint32_t pos = dbIndexEntry::position(e); // below 2 GiB: bit 31 is clear when live
        const uint32_t page = kindIs(kind, dbPageObject) | kindIs(kind, dbHArrayPageMarker);
        // The size read at the object: a record's header, else its kind's
        // fixed size, each a constant of dbInternalObjectSize.
        const uint32_t size = page * pageSize + kindIs(kind, dbTtreeNodeMarker) * sizeOf(dbTtreeNodeMarker) +
                              kindIs(kind, dbTtreeMarker) * sizeOf(dbTtreeMarker) +
                              (kindIs(kind, dbHashTableMarker) | kindIs(kind, dbHashTableItemMarker)) * hashObjectSize +
                              kindIs(kind, dbRecordObject) * uint32_t(sizeof(dbRecord));
        const uint32_t wrong = kindIs(kind, 7) | ((pos & (dbAllocationQuantum - 1)) != 0) | (pos < dbPageSize) |
                               (page & ((pos & (dbPageSize - 1)) != 0)) | (pos + size > limit) |
                               areas.meet(pos, size);
        bad |= wrong & uint32_t(!dbIndexEntry::isFree(e));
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
        const uint8_t *bits = (const uint8_t *)base + dbIndexEntry::position(idx[dbFirstBitmapId + q / quantaPerPage]);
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
    for (oid_t k = dbFirstBitmapId; dbIndexEntry::hasBitmapPage(idx, k); k++) {
        if (overlaps(dbIndexEntry::position(idx[k]), dbPageSize))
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
    if (id == 0 || !dbIndexEntry::isRecord(idx, used, id))
        return nullptr;
    const offs_t pos = idx[id];
    if (pos < dbPageSize || uint64_t(pos) + sizeof(dbRecord) > fileSize)
        return nullptr;
    const uint32_t size = ((const dbRecord *)(base + pos))->size;
    if (size < minSize || uint64_t(pos) + size > fileSize || overlapsStructure(base, idx, pos, size))
        return nullptr;
    return base + pos;
}

} // namespace

std::string checkRoot(const dbRootRecord &r, uint64_t fileSize)
{
    // Both areas of a root hold the same number of entries: a commit writes
    // the working index into the shadow area, and the first one after a
    // growth gives both areas the grown size.
    if (r.indexSize < dbFirstUserId || r.shadowIndexSize != r.indexSize)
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
    return {};
}

std::string checkWorkingRoot(const dbRootRecord &c, const dbRootRecord &w)
{
    // Every commit and every close leaves the working root so.
    if (w.index != c.shadowIndex || w.indexSize != c.shadowIndexSize || w.shadowIndex != c.index ||
        w.shadowIndexSize != c.indexSize || w.indexUsed != c.indexUsed || w.freeList != c.freeList)
        return "Database file was corrupted: working root differs from the committed root";
    return {};
}

std::string checkIndexEntries(const char *base, const dbRootRecord &r, uint64_t fileSize, const offs_t *twin,
                              bool *twinDiffers)
{
    const offs_t *idx = (const offs_t *)(base + r.index);
    if (!dbIndexEntry::isFree(idx[0]))
        return invalidEntry;

    // Bitmap pages: a run from the first slot on, each a page inside the
    // file. Growth adds pages after the last one, so a gap or a missing
    // first page would place new space over data.
    oid_t pages = 0;
    for (oid_t id = dbFirstBitmapId; id < dbFirstUserId; id++) {
        const offs_t e = idx[id];
        if (e == dbIndexEntry::noBitmapPage)
            continue;
        const offs_t pos = dbIndexEntry::position(e);
        if (id != dbFirstBitmapId + pages || !dbIndexEntry::isPage(e) || (pos & (dbPageSize - 1)) != 0 ||
            pos < dbPageSize || uint64_t(pos) + dbPageSize > fileSize)
            return invalidBitmapPage;
        pages += 1;
    }
    if (pages == 0)
        return invalidBitmapPage;
    const IndexAreas areas(r);
    const uint64_t coverage = uint64_t(pages) * dbBitmapSegmentSize;
    // A page outside the space the pages cover has no bit of its own.
    for (oid_t k = 0; k < pages; k++) {
        const offs_t page = dbIndexEntry::position(idx[dbFirstBitmapId + k]);
        if (areas.meet(page, dbPageSize) || page + uint64_t(dbPageSize) > coverage)
            return invalidBitmapPage;
    }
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
        structureMarked = markedInUse(base, idx, dbIndexEntry::position(idx[dbFirstBitmapId + k]), dbPageSize);
    if (!structureMarked)
        return "Database file was corrupted: allocation bitmap frees the file's own structure";

    for (oid_t id = dbMetaTableId; id < dbFirstBitmapId; id++) {
        if (!dbIndexEntry::isFree(idx[id])) {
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
                if (!dbIndexEntry::isFree(idx[id])) {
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
        const uint8_t *bits = (const uint8_t *)base + dbIndexEntry::position(idx[dbFirstBitmapId + k]);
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
    return {};
}

std::string checkFreeList(const offs_t *idx, const dbRootRecord &r)
{
    // A list longer than the ids that could be free has a cycle.
    const uint64_t maxFree = r.indexUsed - dbFirstUserId;
    uint64_t steps = 0;
    for (oid_t id = r.freeList; id != 0; id = dbIndexEntry::nextFree(idx[id])) {
        if (id < dbFirstUserId || id >= r.indexUsed || !dbIndexEntry::isFree(idx[id]) || ++steps > maxFree)
            return invalidFreeList;
    }
    return {};
}

namespace {

// The walk of every table's row list at open. Each row is a live record
// whose prev names the row before it and whose strings and arrays lie inside
// it as its table's definition lays them out, the list ends at the table's
// last row after exactly its row count, and no record is a row of two lists
// (the definitions are the metatable's rows); each definition is one the
// layout rules produce under a name of its own, and each index it names is
// an object of its kind that no other field names; each pair of inverse
// references answers itself (inverse_proof.h).
class ChainProof {
public:
    ChainProof(const char *base, const offs_t *idx, oid_t used, uint64_t fileSize, bool clean)
        : base(base), idx(idx), used(used), fileSize(fileSize), clean(clean), seen(used)
    {
    }

    std::string prove()
    {
        const char *meta = recordAt(base, idx, used, fileSize, dbMetaTableId, tableRowSize);
        if (meta == nullptr || !seen.claim(dbMetaTableId))
            return invalidChain;
        if (const char *err = walk(meta, nullptr))
            return err;
        // Two definitions of one name: the search for the table would take
        // either, and the other's rows would be out of sight.
        std::vector<std::string_view> names;
        for (oid_t t : tables)
            names.push_back(dbTableRow::text((const uint8_t *)base + idx[t], dbTableRow::name));
        std::vector<std::string_view> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
            return invalidDefinition;
        dbInverseProof inverses(names, layouts, used);
        for (size_t k = 0; k < tables.size(); k++) {
            if (const char *err = walk(base + idx[tables[k]], &layouts[k], inverses.wants(k) ? &inverses : nullptr, k))
                return err;
        }
        return inverses.prove();
    }

private:
    bool recordEntry(oid_t id) const { return id != 0 && dbIndexEntry::isRecord(idx, used, id); }

    // A live record of the committed index: its header was bounded by the
    // entry checks, its size is bounded here.
    const dbRecord *liveRecord(oid_t id) const
    {
        if (!recordEntry(id))
            return nullptr;
        const dbRecord *rec = (const dbRecord *)(base + idx[id]);
        if (rec->size < sizeof(dbRecord) || uint64_t(idx[id]) + rec->size > fileSize)
            return nullptr;
        return rec;
    }

    // The stored layout of a table definition and the indices it names.
    bool definitionSound(const char *row)
    {
        const uint8_t *r = (const uint8_t *)row;
        if (!dbTableRow::validRow(r, ((const dbRecord *)row)->size))
            return false;
        layouts.emplace_back();
        if (!layouts.back().read(r, ((const dbRecord *)row)->size))
            return false;
        for (uint32_t i = 0, n = dbTableRow::fieldCount(r); i < n; i++) {
            const uint8_t *e = dbTableRow::entry(r, i);
            if (!indexSound(dbTableRow::get(e, dbTableRow::fieldHash), dbHashTableMarker) ||
                !indexSound(dbTableRow::get(e, dbTableRow::fieldTree), dbTtreeMarker))
                return false;
        }
        return true;
    }

    bool indexSound(oid_t id, offs_t kind)
    {
        return id == 0 || (id >= dbFirstUserId && dbIndexEntry::names(idx, used, id, kind) && seen.claim(id));
    }

    // One table's list, its rows laid out by `layout`; without one, the
    // metatable's, whose rows are definitions, gathered in `tables`. Its
    // rows go to `inverses` when it asks for them.
    const char *walk(const char *table, const dbStoredLayout *layout, dbInverseProof *inverses = nullptr,
                     size_t tableIndex = 0)
    {
        const bool definitions = layout == nullptr;
        const oid_t first = dbTableRow::get(table, dbTableRow::firstRow);
        const oid_t last = dbTableRow::get(table, dbTableRow::lastRow);
        const uint32_t rows = dbTableRow::get(table, dbTableRow::nRows);
        if ((first == 0) != (last == 0))
            return invalidChain;
        if ((first == 0) != (rows == 0))
            return invalidRowCount;
        if (first == 0)
            return nullptr;
        // The last row's link is written in place (an insert, the repair of
        // the chains): it must lie clear of the file's structure.
        if (recordAt(base, idx, used, fileSize, last, definitions ? tableRowSize : uint32_t(sizeof(dbRecord))) ==
            nullptr)
            return invalidChain;
        oid_t prev = 0;
        uint32_t count = 0;
        for (oid_t id = first;;) {
            const dbRecord *rec = liveRecord(id);
            if (rec == nullptr)
                return recordEntry(id) ? invalidRecord : invalidChain; // a size the file can not hold
            if (rec->prev != prev || !seen.claim(id))
                return invalidChain;
            if (++count > rows)
                return invalidRowCount;
            if (definitions) {
                if (rec->size < tableRowSize || !definitionSound((const char *)rec))
                    return invalidDefinition;
                tables.push_back(id);
            } else if (!layout->holds((const uint8_t *)rec, rec->size)) {
                return invalidRecord;
            } else if (inverses != nullptr) {
                inverses->row(tableIndex, id, (const uint8_t *)rec);
            }
            if (id == last)
                break;
            prev = id;
            id = rec->next;
        }
        // A clean file's last row ends its list. In a dirty file its link may
        // name a record of the unfinished transaction, which may have reused
        // a committed id, but never a committed record that follows it.
        const oid_t next = ((const dbRecord *)(base + idx[last]))->next;
        if (next != 0) {
            const dbRecord *after = liveRecord(next);
            if (clean || (after != nullptr && after->prev == last))
                return invalidChain;
        }
        return count == rows ? nullptr : invalidRowCount;
    }

    const char *base;
    const offs_t *idx;
    oid_t used;
    uint64_t fileSize;
    bool clean;
    dbIdSet seen; // ids met by the walks
    std::vector<oid_t> tables;            // the definitions' ids, in chain order
    std::vector<dbStoredLayout> layouts;  // and their layouts
};

} // namespace

std::string checkTableChains(const char *base, const offs_t *idx, oid_t used, uint64_t fileSize, bool clean)
{
    return ChainProof(base, idx, used, fileSize, clean).prove();
}

namespace {

// The committed bitmap as one array of words, from which the file's
// structure and every live object take their quanta: a quantum that is free,
// or that something took already, is damage.
class SpaceProof {
public:
    SpaceProof(const char *base, const offs_t *idx, oid_t pages) : words(size_t(pages) * wordsPerPage)
    {
        for (oid_t k = 0; k < pages; k++)
            memcpy(&words[size_t(k) * wordsPerPage], base + dbIndexEntry::position(idx[dbFirstBitmapId + k]),
                   dbPageSize);
    }

    // Takes the quanta of [pos, pos + size), which lies inside the pages'
    // coverage; false when one of them is not there to take.
    bool take(uint64_t pos, uint64_t size)
    {
        for (uint64_t q = pos / dbAllocationQuantum, end = (pos + size + dbAllocationQuantum - 1) / dbAllocationQuantum;
             q < end;) {
            const unsigned bit = unsigned(q & 63);
            const uint64_t n = std::min<uint64_t>(64 - bit, end - q);
            const uint64_t mask = (n == 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1) << bit;
            uint64_t &word = words[q >> 6];
            if ((word & mask) != mask)
                return false;
            word &= ~mask;
            q += n;
        }
        return true;
    }

private:
    static constexpr size_t wordsPerPage = dbPageSize / sizeof(uint64_t);
    std::vector<uint64_t> words;
};

} // namespace

std::string checkObjectSpace(const char *base, const dbRootRecord &r, uint64_t fileSize)
{
    const offs_t *idx = (const offs_t *)(base + r.index);
    oid_t pages = 0;
    while (dbIndexEntry::hasBitmapPage(idx, dbFirstBitmapId + pages))
        pages += 1;
    const uint64_t limit = std::min<uint64_t>(fileSize, uint64_t(pages) * dbBitmapSegmentSize);
    SpaceProof space(base, idx, pages);
    // The structure is marked in use (checkIndexEntries): only another part
    // of it can have taken its space.
    bool structureApart = space.take(0, dbPageSize) && space.take(r.index, uint64_t(r.indexSize) * sizeof(offs_t)) &&
                          space.take(r.shadowIndex, uint64_t(r.shadowIndexSize) * sizeof(offs_t));
    for (oid_t k = 0; k < pages && structureApart; k++)
        structureApart = space.take(dbIndexEntry::position(idx[dbFirstBitmapId + k]), dbPageSize);
    if (!structureApart)
        return objectsOverlap;
    auto takeObject = [&](offs_t e) -> const char * {
        const int kind = dbIndexEntry::kind(e);
        const offs_t pos = dbIndexEntry::position(e);
        // A record's size is its own (the chains have bounded every row's);
        // any other object's is its kind's.
        const uint64_t size =
            kind == dbRecordObject ? std::max<uint64_t>(((const dbRecord *)(base + pos))->size, sizeof(dbRecord))
                                   : dbInternalObjectSize[kind];
        if (pos + size > limit)
            return pos + size > fileSize ? beyondEnd : outsideBitmap;
        if (space.take(pos, size))
            return nullptr;
        return markedInUse(base, idx, pos, size) ? objectsOverlap : liveObjectFree;
    };
    if (const char *err = takeObject(idx[dbMetaTableId]))
        return err;
    for (oid_t id = dbFirstUserId; id < r.indexUsed; id++) {
        if (!dbIndexEntry::isFree(idx[id])) {
            if (const char *err = takeObject(idx[id]))
                return err;
        }
    }
    return {};
}

} // namespace dbOpenChecks
