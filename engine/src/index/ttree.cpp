// T-tree index. Pages are named by id throughout: putInternalObject may copy
// a page for the transaction and any allocation may move the whole mapping,
// so a page address is only used until the next call that can allocate.
#include "ttree.h"

#include <cstring>

#include "index/record_key.h"
#include "index/search_hooks.h"
#include "schema/value_order.h"

namespace {

dbTreePage *page(dbDatabase *db, oid_t pageId)
{
    return (dbTreePage *)db->getInternalObject(pageId);
}

dbTreePage *pageForUpdate(dbDatabase *db, oid_t pageId)
{
    return (dbTreePage *)db->putInternalObject(pageId);
}

// A link read from the file names a page only when its id is a T-tree page
// in use holding 1 to 125 ids; anything else is an empty subtree.
bool isPage(dbDatabase *db, oid_t pageId)
{
    if (!db->isInternalObject(pageId, dbTtreeNodeMarker))
        return false;
    const unsigned n = page(db, pageId)->nItems;
    return n >= 1 && n <= dbTreePage::maxItems;
}

oid_t child(dbDatabase *db, oid_t link)
{
    return isPage(db, link) ? link : 0;
}

// A balanced tree of the 2^23 pages that fit in a 4 GiB file is less than 34
// levels high: a walk deeper than this has met a cycle of damaged links.
constexpr int maxDepth = dbTreeWalk::maxDepth;

// Address of a record's key (a string: its characters, which its NUL ends),
// or null when the record holds none (dbRecordKey); valid until the next
// allocation.
inline const void *recordKey(const dbTreeKey &key, oid_t rowId)
{
    size_t length;
    return dbRecordKey(dbRecords::current(key.db), rowId, key.type, uint32_t(key.offset), key.size, length);
}

// Out of line, so that the comparison around it stays small enough to be
// inlined into every walk of the tree.
[[gnu::noinline]] int compareStored(const dbTreeKey &key, const void *a, const void *b)
{
    return dbCompareStoredValues(a, b, key.type, key.size, key.compare);
}

// An unreadable key compares equal to any other, so a damaged item never
// stops a walk.
inline int compare(const dbTreeKey &key, const void *a, const void *b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    if (key.type == dbField::tpString)
        return strcmp((const char *)a, (const char *)b);
    return compareStored(key, a, b);
}

// Compares the key of rowId with the key of an item of a page.
int compareRows(const dbTreeKey &key, oid_t rowId, oid_t itemId)
{
    return compare(key, recordKey(key, rowId), recordKey(key, itemId));
}

dbTreeKey searchKey(const dbIndexSearch &sc)
{
    return dbTreeKey{sc.db, sc.keyType, sc.keySize, sc.keyCompare, sc.keyOffset};
}

} // namespace

// ---- pages
//
// Links and ids come from the file: every walk takes a link only when it
// names a page (see isPage), reads a key only when it lies inside its record,
// and goes no deeper than maxDepth, so that damaged pages are no entries.

oid_t dbTreePage::allocate(dbDatabase *db, oid_t rowId)
{
    oid_t pageId = db->createInternalObject(dbTtreeNodeMarker);
    dbTreePage *pg = page(db, pageId);
    memset(pg, 0, sizeof *pg);
    pg->nItems = 1;
    pg->items[0] = rowId;
    return pageId;
}

bool dbTreePage::insert(const dbTreeKey &key, oid_t &pageId, oid_t rowId, int depth)
{
    dbDatabase *db = key.db;
    if (depth > maxDepth)
        return false;
    const dbTreePage *pg = page(db, pageId);
    int n = pg->nItems;
    int d = compareRows(key, rowId, pg->items[0]);
    if (d > 0) {
        int e = compareRows(key, rowId, pg->items[n - 1]);
        if (e < 0) {
            // Between the first and the last key: place it inside the page.
            int lo = 1, hi = n - 1;
            while (lo < hi) {
                int m = (lo + hi) / 2;
                int c = compareRows(key, rowId, pg->items[m]);
                if (c <= 0) {
                    hi = m;
                    if (c == 0)
                        break;
                } else {
                    lo = m + 1;
                }
            }
            int r = hi;
            dbTreePage *w = pageForUpdate(db, pageId);
            if (n == maxItems) {
                // Full: push the id at the lighter side's end down into the subtree.
                oid_t pushed;
                if (w->balance < 0) {
                    pushed = w->items[n - 1];
                    memmove(&w->items[r + 1], &w->items[r], (n - 1 - r) * sizeof(oid_t));
                    w->items[r] = rowId;
                } else {
                    pushed = w->items[0];
                    memmove(&w->items[0], &w->items[1], (r - 1) * sizeof(oid_t));
                    w->items[r - 1] = rowId;
                }
                return insert(key, pageId, pushed, depth + 1);
            }
            memmove(&w->items[r + 1], &w->items[r], (n - r) * sizeof(oid_t));
            w->items[r] = rowId;
            w->nItems += 1;
            return false;
        }
        oid_t right = child(db, pg->right);
        if ((right != 0 && e > 0) || n == maxItems) {
            if (right != 0) {
                bool grew = insert(key, right, rowId, depth + 1);
                if (right != page(db, pageId)->right)
                    pageForUpdate(db, pageId)->right = right;
                if (!grew)
                    return false;
            } else {
                right = allocate(db, rowId);
                pageForUpdate(db, pageId)->right = right;
            }
            dbTreePage *w = pageForUpdate(db, pageId);
            if (w->balance < 0) {
                w->balance = 0;
                return false;
            }
            if (w->balance == 0) {
                w->balance = 1;
                return true;
            }
            oid_t rId = w->right;
            oid_t gId = child(db, page(db, rId)->left);
            if (page(db, rId)->balance > 0 || gId == 0) {
                // single rotation to the left
                pageForUpdate(db, rId);
                dbTreePage *p = page(db, pageId), *r = page(db, rId);
                p->right = r->left;
                r->left = pageId;
                p->balance = r->balance = 0;
                pageId = rId;
            } else {
                pageForUpdate(db, rId);
                pageForUpdate(db, gId);
                dbTreePage *p = page(db, pageId), *r = page(db, rId), *g = page(db, gId);
                r->left = g->right;
                g->right = rId;
                p->right = g->left;
                g->left = pageId;
                p->balance = g->balance > 0 ? -1 : 0;
                r->balance = g->balance < 0 ? 1 : 0;
                g->balance = 0;
                pageId = gId;
            }
            return false;
        }
        dbTreePage *w = pageForUpdate(db, pageId);
        w->items[n] = rowId;
        w->nItems += 1;
        return false;
    }
    oid_t left = child(db, pg->left);
    if ((left == 0 || d == 0) && n < maxItems) {
        dbTreePage *w = pageForUpdate(db, pageId);
        memmove(&w->items[1], &w->items[0], n * sizeof(oid_t));
        w->items[0] = rowId;
        w->nItems += 1;
        return false;
    }
    if (left != 0) {
        bool grew = insert(key, left, rowId, depth + 1);
        if (left != page(db, pageId)->left)
            pageForUpdate(db, pageId)->left = left;
        if (!grew)
            return false;
    } else {
        left = allocate(db, rowId);
        pageForUpdate(db, pageId)->left = left;
    }
    dbTreePage *w = pageForUpdate(db, pageId);
    if (w->balance > 0) {
        w->balance = 0;
        return false;
    }
    if (w->balance == 0) {
        w->balance = -1;
        return true;
    }
    oid_t lId = w->left;
    oid_t gId = child(db, page(db, lId)->right);
    if (page(db, lId)->balance < 0 || gId == 0) {
        // single rotation to the right
        pageForUpdate(db, lId);
        dbTreePage *p = page(db, pageId), *l = page(db, lId);
        p->left = l->right;
        l->right = pageId;
        p->balance = l->balance = 0;
        pageId = lId;
    } else {
        pageForUpdate(db, lId);
        pageForUpdate(db, gId);
        dbTreePage *p = page(db, pageId), *l = page(db, lId), *g = page(db, gId);
        l->right = g->left;
        g->left = lId;
        p->left = g->right;
        g->right = pageId;
        p->balance = g->balance < 0 ? 1 : 0;
        l->balance = g->balance > 0 ? -1 : 0;
        g->balance = 0;
        pageId = gId;
    }
    return false;
}

int dbTreePage::rebalanceAfterLeftShrink(dbDatabase *db, oid_t &pageId)
{
    dbTreePage *w = pageForUpdate(db, pageId);
    if (w->balance < 0) {
        w->balance = 0;
        return 1;
    }
    oid_t rId = child(db, w->right);
    if (w->balance == 0 || rId == 0) {
        w->balance = 1;
        return 0;
    }
    oid_t gId = child(db, page(db, rId)->left);
    if (page(db, rId)->balance < 0 && gId != 0) {
        pageForUpdate(db, rId);
        pageForUpdate(db, gId);
        dbTreePage *p = page(db, pageId), *r = page(db, rId), *g = page(db, gId);
        r->left = g->right;
        g->right = rId;
        p->right = g->left;
        g->left = pageId;
        p->balance = g->balance > 0 ? -1 : 0;
        r->balance = g->balance < 0 ? 1 : 0;
        g->balance = 0;
        pageId = gId;
        return 1;
    }
    pageForUpdate(db, rId);
    dbTreePage *p = page(db, pageId), *r = page(db, rId);
    p->right = r->left;
    r->left = pageId;
    pageId = rId;
    if (r->balance == 0) {
        p->balance = 1;
        r->balance = -1;
        return 0;
    }
    p->balance = r->balance = 0;
    return 1;
}

int dbTreePage::rebalanceAfterRightShrink(dbDatabase *db, oid_t &pageId)
{
    dbTreePage *w = pageForUpdate(db, pageId);
    if (w->balance > 0) {
        w->balance = 0;
        return 1;
    }
    oid_t lId = child(db, w->left);
    if (w->balance == 0 || lId == 0) {
        w->balance = -1;
        return 0;
    }
    oid_t gId = child(db, page(db, lId)->right);
    if (page(db, lId)->balance <= 0 || gId == 0) {
        pageForUpdate(db, lId);
        dbTreePage *p = page(db, pageId), *l = page(db, lId);
        p->left = l->right;
        l->right = pageId;
        pageId = lId;
        if (l->balance == 0) {
            p->balance = -1;
            l->balance = 1;
            return 0;
        }
        p->balance = l->balance = 0;
        return 1;
    }
    pageForUpdate(db, lId);
    pageForUpdate(db, gId);
    dbTreePage *p = page(db, pageId), *l = page(db, lId), *g = page(db, gId);
    l->right = g->left;
    g->left = lId;
    p->left = g->right;
    g->right = pageId;
    p->balance = g->balance < 0 ? 1 : 0;
    l->balance = g->balance > 0 ? -1 : 0;
    g->balance = 0;
    pageId = gId;
    return 1;
}

int dbTreePage::remove(const dbTreeKey &key, oid_t &pageId, oid_t rowId, dbTreeWalk &walk)
{
    // Equal keys may send the search into both subtrees of a page: the walk's
    // bounds keep a damaged tree that shares pages from being walked again
    // and again.
    if (!walk.enter(key.db, pageId))
        return -1;
    int h = removeHere(key, pageId, rowId, walk);
    walk.leave();
    return h;
}

int dbTreePage::removeHere(const dbTreeKey &key, oid_t &pageId, oid_t rowId, dbTreeWalk &walk)
{
    dbDatabase *db = key.db;
    const dbTreePage *pg = page(db, pageId);
    int n = pg->nItems;
    int d = compareRows(key, rowId, pg->items[0]);
    if (d <= 0 && child(db, pg->left) != 0) {
        oid_t left = pg->left;
        int h = remove(key, left, rowId, walk);
        if (left != page(db, pageId)->left)
            pageForUpdate(db, pageId)->left = left;
        if (h > 0)
            return rebalanceAfterLeftShrink(db, pageId);
        if (h == 0)
            return 0;
        pg = page(db, pageId);
    }
    // Below the page's keys and not on its left: the tree does not hold it.
    if (d < 0)
        return -1;
    const oid_t left = child(db, pg->left), right = child(db, pg->right);
    if (compareRows(key, rowId, pg->items[n - 1]) <= 0) {
        for (int i = 0; i < n; i++) {
            if (pg->items[i] != rowId)
                continue;
            if (n == 1 && (right == 0 || left == 0)) {
                oid_t rest = right == 0 ? left : right;
                db->freeInternalObject(pageId);
                pageId = rest;
                return 1;
            }
            if (n <= maxItems - 2 && (left != 0 || right != 0)) {
                if (left != 0 && (pg->balance <= 0 || right == 0)) {
                    // Refill from the greatest id of the left subtree.
                    oid_t q = left;
                    for (int k = 0; k < maxDepth && child(db, page(db, q)->right) != 0; k++)
                        q = page(db, q)->right;
                    const dbTreePage *last = page(db, q);
                    oid_t moved = last->items[last->nItems - 1];
                    dbTreePage *w = pageForUpdate(db, pageId);
                    memmove(&w->items[1], &w->items[0], i * sizeof(oid_t));
                    w->items[0] = moved;
                    oid_t l = left;
                    int h = remove(key, l, moved, walk);
                    if (l != page(db, pageId)->left)
                        pageForUpdate(db, pageId)->left = l;
                    return h > 0 ? rebalanceAfterLeftShrink(db, pageId) : h;
                }
                // Refill from the least id of the right subtree.
                oid_t q = right;
                for (int k = 0; k < maxDepth && child(db, page(db, q)->left) != 0; k++)
                    q = page(db, q)->left;
                oid_t moved = page(db, q)->items[0];
                dbTreePage *w = pageForUpdate(db, pageId);
                memmove(&w->items[i], &w->items[i + 1], (n - 1 - i) * sizeof(oid_t));
                w->items[n - 1] = moved;
                oid_t r = right;
                int h = remove(key, r, moved, walk);
                if (r != page(db, pageId)->right)
                    pageForUpdate(db, pageId)->right = r;
                return h > 0 ? rebalanceAfterRightShrink(db, pageId) : h;
            }
            dbTreePage *w = pageForUpdate(db, pageId);
            memmove(&w->items[i], &w->items[i + 1], (n - 1 - i) * sizeof(oid_t));
            w->nItems -= 1;
            return 0;
        }
    }
    if (right == 0)
        return -1;
    oid_t r = right;
    int h = remove(key, r, rowId, walk);
    if (r != page(db, pageId)->right)
        pageForUpdate(db, pageId)->right = r;
    return h > 0 ? rebalanceAfterRightShrink(db, pageId) : h;
}

bool dbTreePage::find(oid_t pageId, dbIndexSearch &sc, dbTreeWalk &walk)
{
    dbDatabase *db = sc.db;
    if (!walk.enter(db, pageId))
        return true;
    dbTreeKey key = searchKey(sc);
    const dbTreePage *pg = page(db, pageId);
    sc.probes += 1;
    int n = pg->nItems;
    int start = 0;
    bool found = true;
    if (sc.lowKey != nullptr && compare(key, sc.lowKey, recordKey(key, pg->items[0])) >= sc.lowInclusive) {
        // Nothing on the left is in range.
        if (compare(key, sc.lowKey, recordKey(key, pg->items[n - 1])) < sc.lowInclusive) {
            int lo = 0, hi = n;
            while (lo < hi) {
                int m = (lo + hi) / 2;
                if (compare(key, sc.lowKey, recordKey(key, pg->items[m])) < sc.lowInclusive)
                    hi = m;
                else
                    lo = m + 1;
            }
            start = hi;
        } else {
            start = n;
        }
    } else if (pg->left != 0) {
        found = find(pg->left, sc, walk);
        pg = page(db, pageId);
    }
    for (int i = start; found && i < n; i++) {
        oid_t rowId = pg->items[i];
        const void *k = recordKey(key, rowId);
        if (k == nullptr)
            continue; // a damaged item is no entry
        if (sc.highKey != nullptr && compare(key, k, sc.highKey) >= sc.highInclusive)
            found = false;
        else if (!dbIndexAccept(db, sc.condition, sc.cursor, rowId))
            found = false;
        pg = page(db, pageId);
    }
    if (found && pg->right != 0)
        found = find(pg->right, sc, walk);
    walk.leave();
    return found;
}

bool dbTreePage::traverseForward(dbDatabase *db, oid_t pageId, dbAnyCursor *cursor, dbExprNode *condition,
                                 dbTreeWalk &walk)
{
    if (!walk.enter(db, pageId))
        return true;
    bool more = page(db, pageId)->left == 0 || traverseForward(db, page(db, pageId)->left, cursor, condition, walk);
    for (int i = 0; more && i < page(db, pageId)->nItems; i++)
        more = dbIndexAccept(db, condition, cursor, page(db, pageId)->items[i]);
    if (more && page(db, pageId)->right != 0)
        more = traverseForward(db, page(db, pageId)->right, cursor, condition, walk);
    walk.leave();
    return more;
}

bool dbTreePage::traverseBackward(dbDatabase *db, oid_t pageId, dbAnyCursor *cursor, dbExprNode *condition,
                                  dbTreeWalk &walk)
{
    if (!walk.enter(db, pageId))
        return true;
    bool more = page(db, pageId)->right == 0 || traverseBackward(db, page(db, pageId)->right, cursor, condition, walk);
    for (int i = page(db, pageId)->nItems; more && --i >= 0;)
        more = dbIndexAccept(db, condition, cursor, page(db, pageId)->items[i]);
    if (more && page(db, pageId)->left != 0)
        more = traverseBackward(db, page(db, pageId)->left, cursor, condition, walk);
    walk.leave();
    return more;
}

void dbTreePage::purge(dbDatabase *db, oid_t pageId, int depth)
{
    // A freed page is no page: a damaged tree that names one twice frees it once.
    if (depth > maxDepth || !isPage(db, pageId))
        return;
    const dbTreePage *pg = page(db, pageId);
    oid_t left = pg->left, right = pg->right;
    db->freeInternalObject(pageId);
    if (left != 0)
        purge(db, left, depth + 1);
    if (right != 0)
        purge(db, right, depth + 1);
}

bool dbTreeWalk::enter(dbDatabase *db, oid_t pageId)
{
    if (depth >= maxDepth || pagesLeft == 0 || !isPage(db, pageId))
        return false;
    for (int i = 0; i < depth; i++) {
        if (path[i] == pageId)
            return false;
    }
    path[depth++] = pageId;
    pagesLeft -= 1;
    return true;
}

// ---- the tree
//
// A tree id that names no root object is an index with no entries; a root
// link that names no page is an empty tree.

namespace {

// The root page of a tree, 0 for an empty or damaged one.
oid_t rootPage(dbDatabase *db, oid_t treeId)
{
    if (!db->isInternalObject(treeId, dbTtreeMarker))
        return 0;
    return child(db, ((const dbTreeRoot *)db->getInternalObject(treeId))->root);
}

} // namespace

oid_t dbTreeIndex::create(dbDatabase *db)
{
    oid_t treeId = db->createInternalObject(dbTtreeMarker);
    ((dbTreeRoot *)db->getInternalObject(treeId))->root = 0;
    return treeId;
}

void dbTreeIndex::insert(dbDatabase *db, oid_t treeId, oid_t rowId, int keyType, size_t keySize,
                         dbUDTComparator compare, int keyOffset)
{
    dbTreeKey key{db, keyType, keySize, compare, keyOffset};
    if (!db->isInternalObject(treeId, dbTtreeMarker) || recordKey(key, rowId) == nullptr)
        return;
    oid_t root = rootPage(db, treeId);
    if (root == 0) {
        root = dbTreePage::allocate(db, rowId);
        ((dbTreeRoot *)db->putInternalObject(treeId))->root = root;
        return;
    }
    oid_t newRoot = root;
    dbTreePage::insert(key, newRoot, rowId);
    if (newRoot != root)
        ((dbTreeRoot *)db->putInternalObject(treeId))->root = newRoot;
}

void dbTreeIndex::remove(dbDatabase *db, oid_t treeId, oid_t rowId, int keyType, size_t keySize,
                         dbUDTComparator compare, int keyOffset)
{
    oid_t root = rootPage(db, treeId);
    if (root == 0)
        return;
    dbTreeKey key{db, keyType, keySize, compare, keyOffset};
    oid_t newRoot = root;
    dbTreeWalk walk(db);
    dbTreePage::remove(key, newRoot, rowId, walk);
    if (newRoot != root)
        ((dbTreeRoot *)db->putInternalObject(treeId))->root = newRoot;
}

bool dbTreeIndex::find(oid_t treeId, dbIndexSearch &sc)
{
    oid_t root = rootPage(sc.db, treeId);
    dbTreeWalk walk(sc.db);
    return root == 0 || dbTreePage::find(root, sc, walk);
}

bool dbTreeIndex::traverseForward(dbDatabase *db, oid_t treeId, dbAnyCursor *cursor)
{
    return traverseForwardWithCondition(db, treeId, cursor, nullptr);
}

bool dbTreeIndex::traverseBackward(dbDatabase *db, oid_t treeId, dbAnyCursor *cursor)
{
    return traverseBackwardWithCondition(db, treeId, cursor, nullptr);
}

bool dbTreeIndex::traverseForwardWithCondition(dbDatabase *db, oid_t treeId, dbAnyCursor *cursor,
                                               dbExprNode *condition)
{
    oid_t root = rootPage(db, treeId);
    dbTreeWalk walk(db);
    return root == 0 || dbTreePage::traverseForward(db, root, cursor, condition, walk);
}

bool dbTreeIndex::traverseBackwardWithCondition(dbDatabase *db, oid_t treeId, dbAnyCursor *cursor,
                                                dbExprNode *condition)
{
    oid_t root = rootPage(db, treeId);
    dbTreeWalk walk(db);
    return root == 0 || dbTreePage::traverseBackward(db, root, cursor, condition, walk);
}

void dbTreeIndex::purge(dbDatabase *db, oid_t treeId)
{
    if (!db->isInternalObject(treeId, dbTtreeMarker))
        return;
    oid_t root = rootPage(db, treeId);
    if (root != 0)
        dbTreePage::purge(db, root);
    if (((const dbTreeRoot *)db->getInternalObject(treeId))->root != 0)
        ((dbTreeRoot *)db->putInternalObject(treeId))->root = 0;
}

void dbTreeIndex::drop(dbDatabase *db, oid_t treeId)
{
    if (!db->isInternalObject(treeId, dbTtreeMarker))
        return;
    purge(db, treeId);
    db->freeInternalObject(treeId);
}
