// Space allocation on the bitmap, object ids, copy-on-write and file growth.
#include "database.h"
#include "class.h"

#include <algorithm>

#include "schema/table_row.h"
#include "storage/crash_points.h"
#include "storage/row_walk.h"
#include <cstring>

namespace {

// Per-byte rule tables of the bitmap search (bit 0 is the lowest position).
struct RuleTables {
    uint8_t lowFree[256];     // free bits from bit 0 upwards
    uint8_t highFree[256];    // free bits from bit 7 downwards
    uint8_t maxFree[256];     // longest run of free bits
    uint8_t maxFreeOffs[256]; // first bit of the first longest run
    constexpr RuleTables() : lowFree(), highFree(), maxFree(), maxFreeOffs()
    {
        for (int b = 0; b < 256; b++) {
            int n = 0;
            while (n < 8 && !(b & (1 << n)))
                n++;
            lowFree[b] = (uint8_t)n;
            n = 0;
            while (n < 8 && !(b & (0x80 >> n)))
                n++;
            highFree[b] = (uint8_t)n;
            int best = 0, bestOffs = 0, run = 0;
            for (int i = 0; i < 8; i++) {
                if (b & (1 << i)) {
                    run = 0;
                } else if (++run > best) {
                    best = run;
                    bestOffs = i - run + 1;
                }
            }
            maxFree[b] = (uint8_t)best;
            maxFreeOffs[b] = (uint8_t)bestOffs;
        }
    }
};
constexpr RuleTables rules;

inline uint64_t roundUp(uint64_t x, uint64_t n) { return (x + n - 1) / n * n; }

} // namespace

void dbDatabase::setDirty()
{
    if (!header->dirty) {
        if (accessType == dbReadOnly || accessType == dbConcurrentRead)
            fatalError(DatabaseReadOnly, "Attempt to modify readonly database");
        header->dirty = 1;
        // Unless the mark is on the disk, a change written back before the
        // commit would leave a file that reads as clean and is not.
        if (int rc = file.flush())
            writeFailed(rc);
    }
    modified = true;
}

char *dbDatabase::getObject(oid_t oid) const
{
    dbAssertText(dbIndexEntry::isRecord(currIndex[oid]),
                 "!(currIndex[oid]&(dbFreeHandleMarker|dbInternalObjectMarker))");
    return baseAddr + currIndex[oid];
}

bool dbDatabase::overlapsFileStructure(offs_t pos, uint64_t size) const
{
    auto overlaps = [&](uint64_t from, uint64_t length) { return pos < from + length && from < pos + size; };
    if (overlaps(0, dbPageSize))
        return true;
    for (const dbRootRecord &r : header->root) {
        if (overlaps(r.index, uint64_t(r.indexSize) * sizeof(offs_t)) ||
            overlaps(r.shadowIndex, uint64_t(r.shadowIndexSize) * sizeof(offs_t)))
            return true;
    }
    for (oid_t page = dbFirstBitmapId; isBitmapPage(page); page++) {
        if (overlaps(dbIndexEntry::position(currIndex[page]), dbPageSize))
            return true;
    }
    return false;
}

bool dbDatabase::mayRelease(offs_t pos, uint64_t size) const
{
    if (overlapsFileStructure(pos, size))
        return false;
    // The size of a damaged record may take in its neighbours: the table
    // definitions, which the engine reads without checking, must not be freed.
    auto holdsRow = [&](oid_t id) {
        const offs_t row = currIndex[id];
        return pos < uint64_t(row) + ((const dbRecord *)(baseAddr + row))->size && row < pos + size;
    };
    if (!isLiveRecord(dbMetaTableId, dbTableRow::lastRow + sizeof(oid_t)))
        return true;
    if (holdsRow(dbMetaTableId))
        return false;
    for (dbRowWalk rows(*this, dbTableRow::get(baseAddr + currIndex[dbMetaTableId], dbTableRow::firstRow));
         rows.current() != 0; rows.next()) {
        if (holdsRow(rows.current()))
            return false;
    }
    return true;
}

offs_t dbDatabase::allocateApart(offs_t size, offs_t keptPos, offs_t keptSize, oid_t oid)
{
    dbLocation kept{keptPos, keptSize, reservedChain};
    reservedChain = &kept;
    offs_t pos = allocate(size, oid);
    reservedChain = kept.next;
    return pos;
}

char *dbDatabase::putInternalObject(oid_t oid)
{
    offs_t pos = currIndex[oid];
    if (isCommitted(oid)) {
        offs_t size = dbInternalObjectSize[dbIndexEntry::kind(pos)];
        markPageDirty(oid);
        allocateApart(size, dbIndexEntry::position(pos), size, oid);
        cloneBitmap(dbIndexEntry::position(pos), size);
    }
    return getInternalObject(oid);
}

char *dbDatabase::getObjectForUpdate(oid_t oid)
{
    if (isCommitted(oid)) {
        offs_t pos = currIndex[oid];
        offs_t size = ((dbRecord *)(baseAddr + pos))->size;
        markPageDirty(oid);
        cloneBitmap(pos, size);
        allocateApart(size, pos, size, oid);
    }
    return baseAddr + currIndex[oid];
}

// Space that no bitmap page covers holds no object: only the size of a
// damaged record reaches there, and the bitmap walks below stop at it.
bool dbDatabase::isBitmapPage(oid_t page) const
{
    return dbIndexEntry::hasBitmapPage(currIndex, page);
}

void dbDatabase::cloneBitmap(offs_t pos, offs_t size)
{
    if (size == 0)
        return;
    oid_t first = (pos >> 19) + dbFirstBitmapId;
    oid_t last = (oid_t)((((uint64_t)pos + size - 1) >> 19) + dbFirstBitmapId);
    for (oid_t page = first; page <= last && isBitmapPage(page); page++)
        putInternalObject(page);
}

void dbDatabase::deallocate(offs_t pos, offs_t size)
{
    dbAssertText(pos != 0 && (pos & (dbAllocationQuantum - 1)) == 0,
                 "pos != 0 && (pos & (dbAllocationQuantum-1)) == 0");
    oid_t page = (pos >> 19) + dbFirstBitmapId;
    if (!isBitmapPage(page))
        return;
    uint8_t *p = (uint8_t *)putInternalObject(page);
    uint64_t q = (uint64_t(size) + dbAllocationQuantum - 1) / dbAllocationQuantum;
    size_t j = (pos >> 7) & (dbPageSize - 1);
    int bit = (pos >> 4) & 7;

    if ((pos & (dbPageSize - 1)) != 0 || size < dbPageSize) {
        if (currRBitmapPage == page && currRBitmapOffs > j)
            currRBitmapOffs = j;
    } else {
        if (currPBitmapPage == page && currPBitmapOffs > j)
            currPBitmapOffs = j;
    }
    bitmapPageAvailableSpace[page] = dbMaxHint;
    while (q > 0) {
        if (j == dbPageSize) {
            page += 1;
            if (!isBitmapPage(page))
                return;
            p = (uint8_t *)putInternalObject(page);
            bitmapPageAvailableSpace[page] = dbMaxHint;
            j = 0;
        }
        if (bit == 0 && q >= 8) {
            p[j++] = 0;
            q -= 8;
        } else {
            p[j] &= (uint8_t) ~(1u << bit);
            q -= 1;
            if (++bit == 8) {
                bit = 0;
                j += 1;
            }
        }
    }
}

void dbDatabase::extend(uint64_t size)
{
    uint64_t oldSize = header->size;
    if (size <= oldSize)
        return;
    if (dbFileSizeLimit != 0 && size > dbFileSizeLimit)
        handleError(FileLimitExeeded);
    dbDatabaseThreadContext *ctx = threadContext.get();
    dbAssertText(ctx != nullptr, "ctx != NULL");
    if (accessType == dbConcurrentUpdate && ctx->mutatorLocked && !ctx->writeAccess)
        beginTransaction(dbUpdateLock);
    if (size > objectSpaceLimit)
        outOfMemory(size);
    uint64_t newSize = size;
    if (size < 2 * oldSize) {
        newSize = 2 * oldSize;
        if (dbFileSizeLimit != 0 && newSize > dbFileSizeLimit)
            newSize = std::max<uint64_t>(dbFileSizeLimit, size);
        if (newSize > objectSpaceLimit) // no object could use the space beyond
            newSize = std::max<uint64_t>(objectSpaceLimit, size);
    }
    monitor->mappingVersion += 1;
    version = monitor->mappingVersion;
    std::string mapName = databaseName + "." + std::to_string(version);
    char *oldBase = baseAddr;
    if (dbCrashPoint)
        dbCrashPoint("extend.beforeGrow");
    int rc = file.setSize((size_t)newSize, mapName.c_str(), true);
    if (rc != 0)
        fatalError(FileError, "Failed to extend file", rc);
    char *newBase = file.getBase();
    if (newBase != oldBase) {
        std::ptrdiff_t delta = newBase - oldBase;
        for (dbL2List *l = ctx->cursors.next; l != &ctx->cursors; l = l->next)
            static_cast<dbCursorLink *>(l)->relocateCursor(delta);
        baseAddr = newBase;
        header = (dbFileHeader *)newBase;
        index[0] = (offs_t *)((char *)index[0] + delta);
        index[1] = (offs_t *)((char *)index[1] + delta);
        currIndex = (offs_t *)((char *)currIndex + delta);
    }
    header->size = (uint32_t)newSize;
    if (dbCrashPoint)
        dbCrashPoint("extend.afterGrow");
}

// Open checks the entries, not the bitmap against them. Before the first
// allocation after open, the committed objects whose space the working bitmap
// shows free (a damaged file) are put out of the allocator's reach, so that
// no write lands on their structure: every internal object and table
// definition whole, and the header of every other record (their sizes would
// take a read of every record).
void dbDatabase::protectCommittedSpace()
{
    committedSpaceChecked = true;
    protectedSpace.clear();
    auto marked = [&](uint64_t pos, uint64_t size) {
        for (uint64_t q = pos / dbAllocationQuantum, end = (pos + size + dbAllocationQuantum - 1) / dbAllocationQuantum;
             q < end; q++) {
            oid_t page = (oid_t)(q / (dbPageSize * 8)) + dbFirstBitmapId;
            if (!isBitmapPage(page))
                return false;
            const uint8_t *bits = (const uint8_t *)getInternalObject(page);
            uint64_t bit = q % (dbPageSize * 8);
            if (!((bits[bit >> 3] >> (bit & 7)) & 1))
                return false;
        }
        return true;
    };
    auto protect = [&](offs_t pos, offs_t size) {
        if (!marked(pos, size))
            protectedSpace.push_back(dbLocation{pos, size, nullptr});
    };
    const offs_t *committed = index[header->committedRoot];
    for (oid_t id = dbMetaTableId; id < committedIndexSize; id++) {
        const offs_t e = committed[id];
        if (dbIndexEntry::isFree(e) || (id >= dbFirstBitmapId && id < dbFirstUserId))
            continue;
        const int kind = dbIndexEntry::kind(e);
        const offs_t pos = dbIndexEntry::position(e);
        protect(pos, kind != 0 ? dbInternalObjectSize[kind] : dbAllocationQuantum);
    }
    auto protectRow = [&](oid_t id) {
        if (isCommitted(id))
            protect(currIndex[id], ((const dbRecord *)(baseAddr + currIndex[id]))->size);
    };
    if (!isLiveRecord(dbMetaTableId, dbTableRow::lastRow + sizeof(oid_t)))
        return; // a new file, whose metatable is about to be written
    protectRow(dbMetaTableId);
    for (dbRowWalk rows(*this, dbTableRow::get(baseAddr + currIndex[dbMetaTableId], dbTableRow::firstRow));
         rows.current() != 0; rows.next())
        protectRow(rows.current());
}

offs_t dbDatabase::allocate(offs_t requested, oid_t oid)
{
    if (!committedSpaceChecked)
        protectCommittedSpace();
    setDirty();
    const uint64_t size = roundUp(requested == 0 ? 1 : requested, dbAllocationQuantum);
    if (size >= (uint64_t(1) << 32))
        outOfMemory(size);
    const uint64_t q = size / dbAllocationQuantum;
    const bool pageRequest = (size & (dbPageSize - 1)) == 0;
    oid_t &cursorPage = pageRequest ? currPBitmapPage : currRBitmapPage;
    size_t &cursorOffs = pageRequest ? currPBitmapOffs : currRBitmapOffs;
    const oid_t firstPage = cursorPage;
    size_t firstOffs = pageRequest ? roundUp(cursorOffs, 32) : cursorOffs;
    // The bitmap pages that cover the object space only: whatever they
    // hand out ends within it.
    const oid_t lastPage =
        dbFirstBitmapId + (oid_t)std::min<uint64_t>(dbBitmapPages, objectSpaceLimit / dbBitmapSegmentSize);
    const size_t skipBytes = (size_t)((q + 7) / 8);

    // Marks `bits` quanta in use going backwards from the end of the page
    // before `page` (the part of a free run carried from earlier pages).
    auto markBackwards = [&](oid_t page, size_t j, uint64_t bits) {
        while (bits > 0) {
            if (j == 0) {
                page -= 1;
                j = dbPageSize;
            }
            uint8_t *p = (uint8_t *)putInternalObject(page);
            if (j == dbPageSize && bits >= dbPageSize * 8)
                bitmapPageAvailableSpace[page] = 0;
            while (j > 0 && bits > 0) {
                j -= 1;
                if (bits >= 8) {
                    p[j] = 0xFF;
                    bits -= 8;
                } else {
                    p[j] |= (uint8_t)(0xFF << (8 - bits));
                    bits = 0;
                }
            }
        }
    };
    // Takes the place found at `pos`: the next search starts at byte `offs`
    // of bitmap page `page`, the file grows to hold the place, the object's
    // old content moves in and its entry follows (kind kept), and `mark`
    // sets the place's bits. The place is reserved until its bits are set:
    // setting them may copy a committed bitmap page, an allocation of its
    // own. The size of a damaged record may run into space no bitmap page
    // covers, where the new place can lie: the two may overlap.
    auto take = [&](offs_t pos, oid_t page, size_t offs, auto &&mark) {
        dbLocation loc{pos, (offs_t)size, reservedChain};
        reservedChain = &loc;
        cursorPage = page;
        cursorOffs = offs;
        extend((uint64_t)pos + size);
        if (oid != 0) {
            offs_t old = currIndex[oid];
            memmove(baseAddr + pos, baseAddr + dbIndexEntry::position(old), (size_t)size);
            currIndex[oid] = dbIndexEntry::liveEntry(pos, dbIndexEntry::kind(old));
        }
        file.noteFilled(pos, (size_t)size);
        mark();
        reservedChain = loc.next;
        return pos;
    };
    auto overlaps = [&](offs_t pos) {
        for (dbLocation *loc = reservedChain; loc != nullptr; loc = loc->next) {
            if ((offs_t)(pos - loc->pos) < loc->size || (offs_t)(loc->pos - pos) < (offs_t)size)
                return true;
        }
        for (const dbLocation &loc : protectedSpace) {
            if ((offs_t)(pos - loc.pos) < loc.size || (offs_t)(loc.pos - pos) < (offs_t)size)
                return true;
        }
        return false;
    };

    oid_t firstPassEnd = firstPage;
    uint64_t firstPassHole = 0;
    for (int pass = 0; pass < 2; pass++) {
        oid_t from = pass == 0 ? firstPage : dbFirstBitmapId;
        oid_t to = pass == 0 ? lastPage : firstPage + 1;
        size_t offs = pass == 0 ? firstOffs : 0;
        uint64_t h = 0;
        oid_t i = from;
        for (; i < to && isBitmapPage(i); i++, offs = 0) {
            uint64_t f = std::min<uint64_t>(q - h, dbPageSize * 8);
            if ((int64_t)f >= bitmapPageAvailableSpace[i]) {
                h = 0;
                continue;
            }
            const uint8_t *p = (const uint8_t *)getInternalObject(i);
            size_t j = offs;
            bool skipped = false;
            const int64_t pageBit0 = (int64_t)(i - dbFirstBitmapId) * dbPageSize * 8;
            while (j < dbPageSize) {
                uint8_t b = p[j];
                if (!pageRequest) {
                    if (h + rules.lowFree[b] >= q) {
                        offs_t pos = (offs_t)((pageBit0 + (int64_t)j * 8 - (int64_t)h) * dbAllocationQuantum);
                        if (overlaps(pos)) {
                            j += skipBytes;
                            h = 0;
                            skipped = true;
                            continue;
                        }
                        return take(pos, i, j, [&] {
                            ((uint8_t *)putInternalObject(i))[j] |= (uint8_t)((1u << (q - h)) - 1);
                            markBackwards(i, j, h);
                        });
                    }
                    if (rules.maxFree[b] >= q) {
                        int bit = rules.maxFreeOffs[b];
                        offs_t pos = (offs_t)((pageBit0 + (int64_t)j * 8 + bit) * dbAllocationQuantum);
                        if (overlaps(pos)) {
                            j += skipBytes;
                            h = 0;
                            skipped = true;
                            continue;
                        }
                        return take(pos, i, j,
                                    [&] { ((uint8_t *)putInternalObject(i))[j] |= (uint8_t)(((1u << q) - 1) << bit); });
                    }
                    h = b == 0 ? h + 8 : rules.highFree[b];
                    j += 1;
                } else {
                    if (b != 0) {
                        h = 0;
                        j = (j + 32) & ~size_t(31);
                        continue;
                    }
                    h += 8;
                    if (h >= q) {
                        offs_t pos = (offs_t)((pageBit0 + (int64_t)(j + 1) * 8 - (int64_t)h) * dbAllocationQuantum);
                        if (overlaps(pos)) {
                            j = roundUp(j + skipBytes, 32);
                            h = 0;
                            skipped = true;
                            continue;
                        }
                        return take(pos, i, j + 1, [&] {
                            ((uint8_t *)putInternalObject(i))[j] = 0xFF;
                            markBackwards(i, j, h - 8);
                        });
                    }
                    j += 1;
                }
            }
            if (offs == 0 && !skipped && h == 0 && (int64_t)f < bitmapPageAvailableSpace[i])
                bitmapPageAvailableSpace[i] = (int32_t)f;
        }
        if (pass == 0) {
            firstPassEnd = i;
            firstPassHole = h;
            if (firstPage == dbFirstBitmapId)
                break;
        }
    }

    // No room: add bitmap pages after the last one and grow the file.
    oid_t i = firstPassEnd;
    uint64_t h = firstPassHole;
    if (i == lastPage)
        outOfMemory(size);
    uint64_t g = (std::max<uint64_t>(extensionQuantum, size) + dbBitmapPageCoverage - 1) / dbBitmapPageCoverage;
    if (i + g > lastPage) {
        g = (size + dbBitmapPageCoverage - 1) / dbBitmapPageCoverage;
        if (i + g > lastPage)
            outOfMemory(size);
    }
    const uint64_t regionStart = (uint64_t)(i - dbFirstBitmapId) * dbBitmapSegmentSize;
    if (h > 0 && overlaps((offs_t)(regionStart - h * dbAllocationQuantum)))
        h = 0; // the free run before the new pages holds a reserved range
    const uint64_t r = q - h;
    const uint64_t R = roundUp(r, dbPageSize / dbAllocationQuantum);
    const offs_t pos = (offs_t)(regionStart - h * dbAllocationQuantum);
    const uint64_t pagesPos = regionStart + R * dbAllocationQuantum;
    extend(pagesPos + g * dbPageSize);
    uint8_t *pages = (uint8_t *)baseAddr + pagesPos;
    memset(pages, 0, (size_t)(g * dbPageSize));
    auto setBits = [&](uint64_t from, uint64_t count) {
        while (count > 0 && (from & 7) != 0) {
            pages[from >> 3] |= (uint8_t)(1u << (from & 7));
            from++;
            count--;
        }
        memset(pages + (from >> 3), 0xFF, (size_t)(count >> 3));
        from += count & ~uint64_t(7);
        count &= 7;
        while (count-- > 0) {
            pages[from >> 3] |= (uint8_t)(1u << (from & 7));
            from++;
        }
    };
    setBits(0, r);
    setBits(R, g * (dbPageSize / dbAllocationQuantum));
    for (uint64_t k = 0; k < g; k++) {
        currIndex[i + k] = dbIndexEntry::liveEntry((offs_t)(pagesPos + k * dbPageSize), dbPageObject);
        markPageDirty((oid_t)(i + k));
    }
    file.noteFilled((size_t)pagesPos, (size_t)(g * dbPageSize));
    const oid_t endPage = (oid_t)(i + r / (dbPageSize * 8));
    for (oid_t k = i; k < endPage; k++)
        bitmapPageAvailableSpace[k] = 0;
    // The new pages hold the place's bits already; those of a run carried
    // from the page before are set last.
    return take(pos, endPage, 0, [&] {
        if (h > 0)
            markBackwards(i, 0, h);
    });
}

oid_t dbDatabase::allocateId(int n)
{
    setDirty();
    dbRootRecord &root = header->root[1 - header->committedRoot];
    if (n == 1 && root.freeList != 0) {
        oid_t oid = root.freeList;
        root.freeList = dbIndexEntry::nextFree(currIndex[oid]);
        markPageDirty(oid);
        return oid;
    }
    if ((uint64_t)root.indexSize < (uint64_t)currIndexSize + n) {
        uint64_t newSize = (uint64_t)root.indexSize * 2;
        while (newSize < (uint64_t)currIndexSize + n)
            newSize *= 2;
        if (newSize * sizeof(offs_t) >= (uint64_t(1) << 32))
            outOfMemory(newSize * sizeof(offs_t));
        offs_t newPos = allocate((offs_t)(newSize * sizeof(offs_t)));
        // The allocation may have moved the mapping: take the root afresh.
        dbRootRecord &w = header->root[1 - header->committedRoot];
        memcpy(baseAddr + newPos, currIndex, (size_t)currIndexSize * sizeof(offs_t));
        offs_t oldPos = w.index;
        oid_t oldSize = w.indexSize;
        currIndex = index[1 - header->committedRoot] = (offs_t *)(baseAddr + newPos);
        w.index = newPos;
        w.indexSize = (oid_t)newSize;
        deallocate(oldPos, oldSize * sizeof(offs_t));
    }
    dbRootRecord &w = header->root[1 - header->committedRoot];
    oid_t oid = currIndexSize;
    currIndexSize += n;
    w.indexUsed = currIndexSize;
    file.noteFilled((size_t)((char *)(currIndex + oid) - baseAddr), (size_t)n * sizeof(offs_t));
    return oid;
}

void dbDatabase::freeId(oid_t oid, int n)
{
    dbRootRecord &root = header->root[1 - header->committedRoot];
    oid_t head = root.freeList;
    while (--n >= 0) {
        markPageDirty(oid);
        currIndex[oid] = dbIndexEntry::freeEntry(head);
        head = oid++;
    }
    root.freeList = head;
}

offs_t dbDatabase::recordSpace(size_t size)
{
    if (size >= objectSpaceLimit)
        outOfMemory(size);
    return (offs_t)size;
}

oid_t dbDatabase::allocateRow(oid_t tableId, size_t size)
{
    oid_t oid = allocateId();
    linkNewRecord(tableId, oid, size);
    return oid;
}

oid_t dbDatabase::createInternalObject(int kind)
{
    oid_t oid = allocateId();
    offs_t pos = allocate(dbInternalObjectSize[kind]);
    currIndex[oid] = dbIndexEntry::liveEntry(pos, kind);
    return oid;
}

void dbDatabase::freeInternalObject(oid_t oid)
{
    offs_t entry = currIndex[oid];
    offs_t pos = dbIndexEntry::position(entry);
    offs_t size = dbInternalObjectSize[dbIndexEntry::kind(entry)];
    if (isCommitted(oid)) {
        markPageDirty(oid);
        cloneBitmap(pos, size); // released by the commit
    } else {
        deallocate(pos, size);
    }
    freeId(oid);
}

void dbDatabase::linkNewRecord(oid_t tableId, oid_t oid, size_t size)
{
    oid_t last = dbTableRow::get(baseAddr + currIndex[tableId], dbTableRow::lastRow);
    // A damaged file names no record, or one inside the list, as the last:
    // the record goes after the list as far as it can be followed, and no
    // other link is written over.
    const bool lastDamaged =
        last != 0 && (!isLiveRecord(last) || ((const dbRecord *)(baseAddr + currIndex[last]))->next != 0);
    // The last row is copied before it is linked, like any change: the
    // committed state is never written in place, so a reader of it (of the
    // committed index beside a concurrent-update writer, or after a writer
    // that died) still finds its chain ending there. Copied before the new
    // record is placed, the copy and the record share the pages the commit
    // writes anyway: a commit writes no more than with a link in place.
    if (last != 0 && !lastDamaged)
        getObjectForUpdate(last);
    offs_t pos = allocate(recordSpace(size));
    currIndex[oid] = pos;
    char *table = getObjectForUpdate(tableId);
    if (lastDamaged) {
        last = 0;
        for (dbRowWalk walk(*this, dbTableRow::get(table, dbTableRow::firstRow)); walk.current() != 0; walk.next())
            last = walk.current();
    }
    dbRecord *rec = (dbRecord *)(baseAddr + pos);
    rec->size = (uint32_t)size;
    rec->next = 0;
    rec->prev = last;
    if (last != 0) {
        ((dbRecord *)getObjectForUpdate(last))->next = oid; // a copy by now, but where the walk found the end
        table = baseAddr + currIndex[tableId];           // that copy may have moved the mapping
    } else {
        dbTableRow::put(table, dbTableRow::firstRow, oid);
    }
    dbTableRow::put(table, dbTableRow::lastRow, oid);
    dbTableRow::put(table, dbTableRow::nRows, dbTableRow::get(table, dbTableRow::nRows) + 1);
}

// ---- the layout of a new file

void dbDatabase::initializeNewFile()
{
    const uint64_t n = roundUp(std::max<uint64_t>(initIndexSize, dbFirstUserId), dbHandlesPerPage);
    header->size = file.getSize();
    header->committedRoot = 0;
    monitor->committedRoot = 0;
    for (int i = 0; i < 2; i++) {
        header->root[i].index = (offs_t)(dbPageSize + i * n * sizeof(offs_t));
        header->root[i].indexSize = (oid_t)n;
        header->root[i].shadowIndexSize = (oid_t)n;
        header->root[i].indexUsed = dbFirstUserId;
        header->root[i].freeList = 0;
    }
    header->root[0].shadowIndex = header->root[1].index;
    header->root[1].shadowIndex = header->root[0].index;
    header->versionMajor = dbVersionMajor;
    header->versionMinor = dbVersionMinor;

    index[0] = (offs_t *)(baseAddr + header->root[0].index);
    index[1] = (offs_t *)(baseAddr + header->root[1].index);
    const uint64_t used = dbPageSize + 2 * n * sizeof(offs_t);
    const uint64_t m = (used + dbBitmapPageCoverage - 1) / dbBitmapPageCoverage;
    offs_t *idx = index[0];
    idx[0] = dbIndexEntry::freeEntry(0);
    for (uint64_t i = 0; i < m; i++)
        idx[dbFirstBitmapId + i] = dbIndexEntry::liveEntry((offs_t)(used + dbPageSize * i), dbPageObject);
    for (uint64_t i = dbFirstBitmapId + m; i < dbFirstUserId; i++)
        idx[i] = dbIndexEntry::noBitmapPage;
    memset(baseAddr + used, 0xFF, (size_t)((used + dbPageSize * m) / (dbAllocationQuantum * 8)));

    currIndex = index[0];
    currIndexSize = dbFirstUserId;
    committedIndexSize = 0;
    offs_t pos = allocate(dbMetatableDefinitionSize);
    idx = currIndex; // the allocation may have moved the mapping
    idx[dbMetaTableId] = pos;
    dbStoreMetaTableDefinition(reinterpret_cast<uint8_t *>(baseAddr + pos));

    header->dirty = 1;
    memcpy(index[1], index[0], dbFirstUserId * sizeof(offs_t));
    // The layout reaches the disk before the mark that makes it a database;
    // a file left without the mark is laid out again by the next open.
    if (int rc = file.flush())
        writeFailed(rc);
    header->initialized = 1;
    if (int rc = file.flush())
        writeFailed(rc);
    modified = false;
}
