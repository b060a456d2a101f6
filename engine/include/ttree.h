#pragma once
// T-tree index of a field: a height-balanced binary tree of pages, each
// holding up to 125 record ids in key order. Keys are always read from the
// records themselves.

#include <cstddef>
#include <cstdint>

#include "class.h"
#include "database.h"
#include "hashtab.h"

// Stored root object (internal object kind 2).
struct dbTreeRoot {
    oid_t root; // root page, 0 for an empty tree
};
static_assert(sizeof(dbTreeRoot) == 4);

// How the keys of one tree are read from its records.
struct dbTreeKey {
    dbDatabase *db;
    int type;
    size_t size;
    dbUDTComparator compare;
    int offset;
};

// Stored page (internal object kind 3). The operations work on page ids, since
// any change may move a page (copy-on-write) or the whole mapping (growth).
class dbTreePage {
public:
    enum { maxItems = 125 };

    oid_t left;
    oid_t right;
    int8_t balance; // height of the right subtree minus that of the left
    uint8_t unused;
    uint16_t nItems;
    oid_t items[maxItems];

    // A new page holding one id.
    static oid_t allocate(dbDatabase *db, oid_t rowId);
    // Inserts into the subtree at pageId (which may get a new root); true when
    // the subtree grew in height.
    static bool insert(const dbTreeKey &key, oid_t &pageId, oid_t rowId);
    // -1 not found, 0 removed, 1 removed and the subtree lost height.
    static int remove(const dbTreeKey &key, oid_t &pageId, oid_t rowId);
    static int rebalanceAfterLeftShrink(dbDatabase *db, oid_t &pageId);
    static int rebalanceAfterRightShrink(dbDatabase *db, oid_t &pageId);
    static bool find(oid_t pageId, dbIndexSearch &sc);
    static bool traverseForward(dbDatabase *db, oid_t pageId, dbAnyCursor *cursor, dbExprNode *condition);
    static bool traverseBackward(dbDatabase *db, oid_t pageId, dbAnyCursor *cursor, dbExprNode *condition);
    // Frees the page and its subtrees.
    static void purge(dbDatabase *db, oid_t pageId);
};
static_assert(sizeof(dbTreePage) == 512);

// Orders two keys of a type other than string: below, equal or above 0.
// Reals are totally ordered (NaN above every number, NaNs equal to each other)
// so that a NaN key cannot break the tree's order.
int compareKeys(const void *a, const void *b, int type, size_t size, dbUDTComparator compare);

class dbTreeIndex {
public:
    static oid_t create(dbDatabase *db);
    static void insert(dbDatabase *db, oid_t treeId, oid_t rowId, int keyType, size_t keySize,
                       dbUDTComparator compare, int keyOffset);
    // The record must be in the tree and still hold the key it was inserted with.
    static void remove(dbDatabase *db, oid_t treeId, oid_t rowId, int keyType, size_t keySize,
                       dbUDTComparator compare, int keyOffset);
    // Adds the records whose key lies in the search's range, in ascending key
    // order; false when the search stopped early (high bound passed or limit).
    static bool find(oid_t treeId, dbIndexSearch &sc);
    // Every record in ascending or descending key order; false when the
    // cursor's limit stopped the walk.
    static bool traverseForward(dbDatabase *db, oid_t treeId, dbAnyCursor *cursor);
    static bool traverseBackward(dbDatabase *db, oid_t treeId, dbAnyCursor *cursor);
    static bool traverseForwardWithCondition(dbDatabase *db, oid_t treeId, dbAnyCursor *cursor,
                                             dbExprNode *condition);
    static bool traverseBackwardWithCondition(dbDatabase *db, oid_t treeId, dbAnyCursor *cursor,
                                              dbExprNode *condition);
    // Frees every page; the tree stays, empty.
    static void purge(dbDatabase *db, oid_t treeId);
    // Frees every page and the root object.
    static void drop(dbDatabase *db, oid_t treeId);
};
