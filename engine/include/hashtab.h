#pragma once
// Hash index of a field, stored in the database file, and the description of
// one index lookup shared with the T-tree.

#include <cstddef>
#include <cstdint>

#include "class.h"
#include "database.h"

class dbAnyCursor;
class dbExprNode;

// One index lookup: built by the selection, read by both index kinds.
struct dbIndexSearch {
    dbDatabase *db;
    dbExprNode *condition; // filter for each candidate, or null
    dbAnyCursor *cursor;   // receives the records found
    const void *lowKey;    // null: no low bound; strings are the characters
    int32_t lowInclusive;  // 1 inclusive, 0 exclusive
    const void *highKey;   // null: no high bound
    int32_t highInclusive;
    int32_t keyType;       // dbField::FieldTypes
    uint32_t keySize;      // bytes of a key that is not a string
    dbUDTComparator keyCompare;
    int32_t keyOffset;     // the field's stored offset
    uint32_t probes;       // items or pages visited; the caller sets 0
};

// The two calls a search makes into the layers above it: adding a record to
// the cursor's selection (false: stop, the limit is reached) and evaluating a
// filter on a record. The cursor layer installs the first and the selection
// layer the second, each once, when it is initialised; until then a search
// that finds a record stops the program.
struct dbIndexSearchHooks {
    bool (*addToSelection)(dbAnyCursor *cursor, oid_t id);
    bool (*evaluateCondition)(dbDatabase *db, dbExprNode *condition, oid_t id, dbAnyCursor *cursor);
};
extern dbIndexSearchHooks dbIndexHooks;

// Stored header (internal object kind 4).
struct dbHashHeader {
    uint32_t hashSize;    // buckets addressed: 2^k - 1, k >= 14
    uint32_t usedBuckets; // buckets whose chain is not empty
    oid_t firstPage;      // first of the consecutive bucket page ids
};
static_assert(sizeof(dbHashHeader) == dbInternalObjectSize[dbHashTableMarker]);

// Stored chain item (internal object kind 5), one per indexed record.
struct dbHashItem {
    oid_t next;
    oid_t recordId;
    uint32_t hashCode;
};
static_assert(sizeof(dbHashItem) == dbInternalObjectSize[dbHashTableItemMarker]);

class dbHashIndex {
public:
    static constexpr uint32_t minHashSize = 16383;

    // A table sized for `nRows` records; returns its header id.
    static oid_t create(dbDatabase *db, size_t nRows);
    static void insert(dbDatabase *db, oid_t hashId, oid_t rowId, int keyType, size_t keySize,
                       int keyOffset, size_t nRows);
    // The record must be in the table and still hold the key it was inserted with.
    static void remove(dbDatabase *db, oid_t hashId, oid_t rowId, int keyType, size_t keySize,
                       int keyOffset);
    // Equality lookup of the search's low key; records come most recent first.
    static void find(oid_t hashId, dbIndexSearch &sc);
    // Removes every item; the table stays, empty.
    static void purge(dbDatabase *db, oid_t hashId);
    // Frees every item, every bucket page and the header.
    static void drop(dbDatabase *db, oid_t hashId);

    // h = h * 31 + byte, unsigned 32-bit, bytes taken unsigned.
    static uint32_t hashKeyBytes(const void *key, size_t length);
    // The hash a key is filed under: its bytes' hash, except that a real
    // negative zero hashes as positive zero, since the two compare equal.
    static uint32_t hashKey(int keyType, const void *key, size_t length);
    static uint32_t hashSizeFor(size_t nRows);

private:
    static bool findInChain(dbIndexSearch &sc, const dbHashHeader *hdr, uint32_t h, const char *key,
                            size_t length);
};
