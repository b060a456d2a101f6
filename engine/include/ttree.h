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
static_assert(sizeof(dbTreeRoot) == dbInternalObjectSize[dbTtreeMarker]);

// How the keys of one tree are read from its records.
struct dbTreeKey {
    dbDatabase *db;
    int type;
    size_t size;
    dbUDTComparator compare;
    int offset;
};

// Bounds one walk of a tree read from the file: a link back to a page on
// the way down (a cycle) is no subtree, and the walk goes no deeper than a
// sound tree can be and over no more pages than there are ids in use.
struct dbTreeWalk {
    enum { maxDepth = 64 };
    int depth = 0;
    uint64_t pagesLeft;
    oid_t path[maxDepth];
    explicit dbTreeWalk(const dbDatabase *db) : pagesLeft(db->getCurrentIndexSize()) {}
    // Whether the walk may go on into pageId; leave() when it is done there.
    bool enter(dbDatabase *db, oid_t pageId);
    void leave() { depth -= 1; }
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
    // the subtree grew in height. depth counts the levels above pageId.
    static bool insert(const dbTreeKey &key, oid_t &pageId, oid_t rowId, int depth = 0);
    // -1 not found, 0 removed, 1 removed and the subtree lost height.
    static int remove(const dbTreeKey &key, oid_t &pageId, oid_t rowId, dbTreeWalk &walk);
    static int removeHere(const dbTreeKey &key, oid_t &pageId, oid_t rowId, dbTreeWalk &walk);
    static int rebalanceAfterLeftShrink(dbDatabase *db, oid_t &pageId);
    static int rebalanceAfterRightShrink(dbDatabase *db, oid_t &pageId);
    static bool find(oid_t pageId, dbIndexSearch &sc, dbTreeWalk &walk);
    static bool traverseForward(dbDatabase *db, oid_t pageId, dbAnyCursor *cursor, dbExprNode *condition,
                                dbTreeWalk &walk);
    static bool traverseBackward(dbDatabase *db, oid_t pageId, dbAnyCursor *cursor, dbExprNode *condition,
                                 dbTreeWalk &walk);
    // Frees the page and its subtrees.
    static void purge(dbDatabase *db, oid_t pageId, int depth = 0);
};
static_assert(sizeof(dbTreePage) == dbInternalObjectSize[dbTtreeNodeMarker]);

class dbTreeIndex {
public:
    static oid_t create(dbDatabase *db);
    static void insert(dbDatabase *db, oid_t treeId, oid_t rowId, int keyType, size_t keySize,
                       dbUDTComparator compare, int keyOffset);
    // A record that the tree does not hold (the file is damaged) is left alone.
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
