// Hash index: a header, a bucket array over consecutive page objects and one
// chained item per record. Every change of a stored object goes through
// putInternalObject so that a rollback restores the table; any allocation may
// move the mapping, so addresses are taken again after each one.
#include "hashtab.h"

#include <cstring>

#include "index/record_key.h"
#include "index/search_hooks.h"

dbIndexSearchHooks dbIndexHooks = {nullptr, nullptr};

namespace {

constexpr uint32_t slotsPerPage = dbPageSize / sizeof(oid_t);

// The key bytes of a record: a string's characters without its terminating
// zero, else the field's stored bytes. False when the record holds no key
// (dbRecordKey).
bool recordKeyBytes(const dbDatabase *db, oid_t rowId, int keyType, size_t keySize, int keyOffset,
                    const char *&bytes, size_t &length)
{
    bytes = dbRecordKey(dbRecords::current(db), rowId, keyType, uint32_t(keyOffset), keySize, length);
    return bytes != nullptr;
}

bool recordHash(const dbDatabase *db, oid_t rowId, int keyType, size_t keySize, int keyOffset, uint32_t &h)
{
    const char *bytes;
    size_t length;
    if (!recordKeyBytes(db, rowId, keyType, keySize, keyOffset, bytes, length))
        return false;
    h = dbHashIndex::hashKey(keyType, bytes, length);
    return true;
}

bool isReal(int keyType)
{
    return keyType == dbField::tpReal4 || keyType == dbField::tpReal8;
}

double realKey(int keyType, const void *key)
{
    if (keyType == dbField::tpReal4) {
        float f;
        memcpy(&f, key, sizeof f);
        return f;
    }
    double d;
    memcpy(&d, key, sizeof d);
    return d;
}

bool isRealZero(int keyType, const void *key)
{
    return isReal(keyType) && realKey(keyType, key) == 0.0;
}

// Files written before negative zero was filed as zero hold its items under
// the hash of its own bytes; zero keys look there too.
uint32_t negativeZeroBytesHash(int keyType)
{
    if (keyType == dbField::tpReal4) {
        float f = -0.0f;
        return dbHashIndex::hashKeyBytes(&f, sizeof f);
    }
    double d = -0.0;
    return dbHashIndex::hashKeyBytes(&d, sizeof d);
}

// The header, or null when the id names no hash table whose bucket pages
// are user ids in use (a damaged index has no entries).
const dbHashHeader *header(const dbDatabase *db, oid_t hashId)
{
    if (!db->isInternalObject(hashId, dbHashTableMarker))
        return nullptr;
    const dbHashHeader *hdr = (const dbHashHeader *)db->getInternalObject(hashId);
    const uint64_t pages = (uint64_t(hdr->hashSize) + 1) / slotsPerPage;
    if (hdr->hashSize == 0 || hdr->firstPage < dbFirstUserId ||
        hdr->firstPage + pages > db->getCurrentIndexSize())
        return nullptr;
    return hdr;
}

bool isBucketPage(const dbDatabase *db, oid_t pageId)
{
    return db->isInternalObject(pageId, dbPageObject);
}

bool isItem(const dbDatabase *db, oid_t itemId)
{
    return db->isInternalObject(itemId, dbHashTableItemMarker);
}

// Ends a walk along a chain that a damaged file has closed into a loop, each
// item visited about once (Brent's method: one remembered item, compared at
// every step and moved at every power of two).
struct LoopGuard {
    oid_t saved = 0;
    uint32_t power = 1, length = 0;
    bool looped(oid_t item)
    {
        if (item == saved)
            return true;
        if (++length == power) {
            saved = item;
            power *= 2;
            length = 0;
        }
        return false;
    }
};

oid_t *bucketSlot(char *page, uint32_t bucket)
{
    return (oid_t *)page + bucket % slotsPerPage;
}

// Frees every item of the chain that starts at `item`; a freed item is no
// item, so a damaged chain that loops ends there.
void freeChain(dbDatabase *db, oid_t item)
{
    while (isItem(db, item)) {
        oid_t next = ((const dbHashItem *)db->getInternalObject(item))->next;
        db->freeInternalObject(item);
        item = next;
    }
}

// Frees the chains of one bucket page; true when it held any.
bool freePageChains(dbDatabase *db, oid_t pageId)
{
    bool any = false;
    if (!isBucketPage(db, pageId))
        return false;
    for (uint32_t i = 0; i < slotsPerPage; i++) {
        oid_t head = ((const oid_t *)db->getInternalObject(pageId))[i];
        if (head != 0) {
            any = true;
            freeChain(db, head);
        }
    }
    return any;
}

} // namespace

uint32_t dbHashIndex::hashKeyBytes(const void *key, size_t length)
{
    const uint8_t *p = (const uint8_t *)key;
    uint32_t h = 0;
    for (size_t i = 0; i < length; i++)
        h = h * 31 + p[i];
    return h;
}

uint32_t dbHashIndex::hashKey(int keyType, const void *key, size_t length)
{
    if (isRealZero(keyType, key)) {
        static const uint8_t zero[8] = {};
        return hashKeyBytes(zero, length);
    }
    return hashKeyBytes(key, length);
}

uint32_t dbHashIndex::hashSizeFor(size_t nRows)
{
    uint64_t size = minHashSize;
    while (size <= nRows && size < 0x7FFFFFFFu)
        size = size * 2 + 1;
    return (uint32_t)size;
}

oid_t dbHashIndex::create(dbDatabase *db, size_t nRows)
{
    uint32_t hashSize = hashSizeFor(nRows);
    oid_t hashId = db->createInternalObject(dbHashTableMarker);
    uint32_t nPages = (hashSize + 1) / slotsPerPage;
    oid_t firstPage = db->allocateId((int)nPages);
    offs_t bytes = (offs_t)((uint64_t)(hashSize + 1) * sizeof(oid_t));
    offs_t pos = db->allocate(bytes);
    dbAssertText((pos & (dbPageSize - 1)) == 0, "(pos & (dbPageSize-1)) == 0");
    memset(db->baseAddress() + pos, 0, bytes);
    for (uint32_t i = 0; i < nPages; i++)
        db->setPos(firstPage + i, dbIndexEntry::liveEntry(pos + dbPageSize * i, dbPageObject));
    dbHashHeader *hdr = (dbHashHeader *)db->getInternalObject(hashId);
    hdr->hashSize = hashSize;
    hdr->usedBuckets = 0;
    hdr->firstPage = firstPage;
    return hashId;
}

void dbHashIndex::insert(dbDatabase *db, oid_t hashId, oid_t rowId, int keyType, size_t keySize,
                         int keyOffset, size_t)
{
    // The table keeps the size it was created with.
    uint32_t h;
    const dbHashHeader *hdr = header(db, hashId);
    if (hdr == nullptr || !recordHash(db, rowId, keyType, keySize, keyOffset, h) ||
        !isBucketPage(db, hdr->firstPage + h % hdr->hashSize / slotsPerPage))
        return;
    oid_t item = db->createInternalObject(dbHashTableItemMarker);
    hdr = header(db, hashId);
    uint32_t bucket = h % hdr->hashSize;
    oid_t pageId = hdr->firstPage + bucket / slotsPerPage;
    oid_t *slot = bucketSlot(db->putInternalObject(pageId), bucket);
    oid_t head = *slot;
    dbHashItem *it = (dbHashItem *)db->getInternalObject(item);
    it->next = head;
    it->recordId = rowId;
    it->hashCode = h;
    *slot = item;
    if (head == 0)
        ((dbHashHeader *)db->putInternalObject(hashId))->usedBuckets += 1;
}

namespace {

// Where a record's item lies in the chain of a bucket: the item (0 when the
// chain does not hold the record) and its predecessor (0 at the head).
struct ItemPlace {
    uint32_t bucket = 0;
    oid_t pageId = 0;
    oid_t prev = 0;
    oid_t itemId = 0;
};

ItemPlace locateItem(const dbDatabase *db, const dbHashHeader *hdr, uint32_t h, oid_t rowId)
{
    ItemPlace at;
    at.bucket = h % hdr->hashSize;
    at.pageId = hdr->firstPage + at.bucket / slotsPerPage;
    if (!isBucketPage(db, at.pageId))
        return at;
    oid_t itemId = *bucketSlot(db->getInternalObject(at.pageId), at.bucket);
    LoopGuard guard;
    while (isItem(db, itemId) && !guard.looped(itemId)) {
        const dbHashItem *it = (const dbHashItem *)db->getInternalObject(itemId);
        if (it->recordId == rowId) {
            at.itemId = itemId;
            break;
        }
        at.prev = itemId;
        itemId = it->next;
    }
    return at;
}

} // namespace

void dbHashIndex::remove(dbDatabase *db, oid_t hashId, oid_t rowId, int keyType, size_t keySize,
                         int keyOffset)
{
    const dbHashHeader *hdr = header(db, hashId);
    const char *bytes;
    size_t length;
    if (hdr == nullptr || !recordKeyBytes(db, rowId, keyType, keySize, keyOffset, bytes, length))
        return;
    ItemPlace at = locateItem(db, hdr, hashKey(keyType, bytes, length), rowId);
    if (at.itemId == 0 && isRealZero(keyType, bytes))
        at = locateItem(db, hdr, negativeZeroBytesHash(keyType), rowId);
    if (at.itemId == 0)
        return; // not in the table: nothing to remove
    oid_t itemId = at.itemId, prev = at.prev, pageId = at.pageId;
    uint32_t bucket = at.bucket;
    oid_t next = ((const dbHashItem *)db->getInternalObject(itemId))->next;
    if (prev != 0) {
        ((dbHashItem *)db->putInternalObject(prev))->next = next;
    } else {
        *bucketSlot(db->putInternalObject(pageId), bucket) = next;
        if (next == 0)
            ((dbHashHeader *)db->putInternalObject(hashId))->usedBuckets -= 1;
    }
    db->freeInternalObject(itemId);
}

void dbHashIndex::find(oid_t hashId, dbIndexSearch &sc)
{
    const dbHashHeader *hdr = header(sc.db, hashId);
    if (hdr == nullptr)
        return;
    const char *key = (const char *)sc.lowKey;
    size_t length = sc.keyType == dbField::tpString ? strlen(key) : sc.keySize;
    if (!findInChain(sc, hdr, hashKey(sc.keyType, key, length), key, length))
        return;
    if (isRealZero(sc.keyType, key))
        findInChain(sc, hdr, negativeZeroBytesHash(sc.keyType), key, length);
}

// Gives the search the records of h's chain that hold the key; false when
// the cursor wants no more.
bool dbHashIndex::findInChain(dbIndexSearch &sc, const dbHashHeader *hdr, uint32_t h, const char *key,
                              size_t length)
{
    dbDatabase *db = sc.db;
    uint32_t bucket = h % hdr->hashSize;
    oid_t pageId = hdr->firstPage + bucket / slotsPerPage;
    if (!isBucketPage(db, pageId))
        return true;
    oid_t itemId = *bucketSlot(db->getInternalObject(pageId), bucket);
    LoopGuard guard;
    while (isItem(db, itemId) && !guard.looped(itemId)) {
        const dbHashItem *it = (const dbHashItem *)db->getInternalObject(itemId);
        oid_t next = it->next;
        oid_t rowId = it->recordId;
        sc.probes += 1;
        const char *stored;
        size_t storedLength;
        if (it->hashCode == h &&
            recordKeyBytes(db, rowId, sc.keyType, sc.keySize, sc.keyOffset, stored, storedLength)) {
            bool match;
            if (sc.keyType == dbField::tpString) {
                match = storedLength == length && memcmp(stored, key, length) == 0;
            } else if (isReal(sc.keyType)) {
                // as a scan compares them: negative zero equals zero
                match = realKey(sc.keyType, key) == realKey(sc.keyType, stored);
            } else {
                match = sc.keyCompare(key, stored, length) == 0;
            }
            if (match && !dbIndexAccept(db, sc.condition, sc.cursor, rowId))
                return false;
        }
        itemId = next;
    }
    return true;
}

void dbHashIndex::purge(dbDatabase *db, oid_t hashId)
{
    if (header(db, hashId) == nullptr)
        return;
    ((dbHashHeader *)db->putInternalObject(hashId))->usedBuckets = 0;
    const dbHashHeader *hdr = header(db, hashId);
    oid_t firstPage = hdr->firstPage;
    uint32_t nPages = (hdr->hashSize + 1) / slotsPerPage;
    for (uint32_t i = 0; i < nPages; i++) {
        // A page without chains is all zero already and is left uncopied.
        if (freePageChains(db, firstPage + i))
            memset(db->putInternalObject(firstPage + i), 0, dbPageSize);
    }
}

void dbHashIndex::drop(dbDatabase *db, oid_t hashId)
{
    const dbHashHeader *hdr = header(db, hashId);
    if (hdr == nullptr)
        return;
    oid_t firstPage = hdr->firstPage;
    uint32_t nPages = (hdr->hashSize + 1) / slotsPerPage;
    for (uint32_t i = 0; i < nPages; i++) {
        freePageChains(db, firstPage + i);
        if (isBucketPage(db, firstPage + i))
            db->freeInternalObject(firstPage + i);
    }
    db->freeInternalObject(hashId);
}
