// T-tree index. Pages are named by id throughout: putInternalObject may copy
// a page for the transaction and any allocation may move the whole mapping,
// so a page address is only used until the next call that can allocate.
#include "ttree.h"

#include <cmath>
#include <cstring>

#include "index/search_hooks.h"

namespace {

template<class T>
int compareValues(const void *a, const void *b)
{
    T x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    return x < y ? -1 : x == y ? 0 : 1;
}

// Total order on reals: NaN above every number, all NaNs equal.
template<class T>
int compareReals(const void *a, const void *b)
{
    T x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    if (x < y)
        return -1;
    if (x > y)
        return 1;
    if (x == y)
        return 0;
    bool xNan = std::isnan(x), yNan = std::isnan(y);
    return xNan == yNan ? 0 : xNan ? 1 : -1;
}

dbTreePage *page(dbDatabase *db, oid_t pageId)
{
    return (dbTreePage *)db->getInternalObject(pageId);
}

dbTreePage *pageForUpdate(dbDatabase *db, oid_t pageId)
{
    return (dbTreePage *)db->putInternalObject(pageId);
}

// Address of a record's key; valid until the next allocation.
const void *recordKey(const dbTreeKey &key, oid_t rowId)
{
    const char *rec = key.db->getObject(rowId);
    if (key.type == dbField::tpString) {
        dbVarPart v;
        memcpy(&v, rec + key.offset, sizeof v);
        return rec + v.offs;
    }
    return rec + key.offset;
}

int compare(const dbTreeKey &key, const void *a, const void *b)
{
    if (key.type == dbField::tpString)
        return strcmp((const char *)a, (const char *)b);
    return compareKeys(a, b, key.type, key.size, key.compare);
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

int compareKeys(const void *a, const void *b, int type, size_t size, dbUDTComparator compare)
{
    switch (type) {
    case dbField::tpBool:
        return *(const uint8_t *)a - *(const uint8_t *)b;
    case dbField::tpInt1:
        return *(const int8_t *)a - *(const int8_t *)b;
    case dbField::tpInt2: {
        int16_t x, y;
        memcpy(&x, a, 2);
        memcpy(&y, b, 2);
        return x - y;
    }
    case dbField::tpInt4:
        return compareValues<int32_t>(a, b);
    case dbField::tpInt8:
        return compareValues<int64_t>(a, b);
    case dbField::tpReal4:
        return compareReals<float>(a, b);
    case dbField::tpReal8:
        return compareReals<double>(a, b);
    case dbField::tpReference:
        return compareValues<uint32_t>(a, b);
    case dbField::tpRawBinary:
        return compare(a, b, size);
    default:
        dbAssertText(false, "false");
    }
    return 0;
}

// ---- pages

oid_t dbTreePage::allocate(dbDatabase *db, oid_t rowId)
{
    oid_t pageId = db->createInternalObject(dbTtreeNodeMarker);
    dbTreePage *pg = page(db, pageId);
    memset(pg, 0, sizeof *pg);
    pg->nItems = 1;
    pg->items[0] = rowId;
    return pageId;
}

bool dbTreePage::insert(const dbTreeKey &key, oid_t &pageId, oid_t rowId)
{
    dbDatabase *db = key.db;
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
                return insert(key, pageId, pushed);
            }
            memmove(&w->items[r + 1], &w->items[r], (n - r) * sizeof(oid_t));
            w->items[r] = rowId;
            w->nItems += 1;
            return false;
        }
        if ((pg->right != 0 && e > 0) || n == maxItems) {
            oid_t right = pg->right;
            if (right != 0) {
                bool grew = insert(key, right, rowId);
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
            if (page(db, rId)->balance > 0) {
                // single rotation to the left
                pageForUpdate(db, rId);
                dbTreePage *p = page(db, pageId), *r = page(db, rId);
                p->right = r->left;
                r->left = pageId;
                p->balance = r->balance = 0;
                pageId = rId;
            } else {
                oid_t gId = page(db, rId)->left;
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
    if ((pg->left == 0 || d == 0) && n < maxItems) {
        dbTreePage *w = pageForUpdate(db, pageId);
        memmove(&w->items[1], &w->items[0], n * sizeof(oid_t));
        w->items[0] = rowId;
        w->nItems += 1;
        return false;
    }
    oid_t left = pg->left;
    if (left != 0) {
        bool grew = insert(key, left, rowId);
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
    if (page(db, lId)->balance < 0) {
        // single rotation to the right
        pageForUpdate(db, lId);
        dbTreePage *p = page(db, pageId), *l = page(db, lId);
        p->left = l->right;
        l->right = pageId;
        p->balance = l->balance = 0;
        pageId = lId;
    } else {
        oid_t gId = page(db, lId)->right;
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
    if (w->balance == 0) {
        w->balance = 1;
        return 0;
    }
    oid_t rId = w->right;
    if (page(db, rId)->balance < 0) {
        oid_t gId = page(db, rId)->left;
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
    if (w->balance == 0) {
        w->balance = -1;
        return 0;
    }
    oid_t lId = w->left;
    if (page(db, lId)->balance <= 0) {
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
    oid_t gId = page(db, lId)->right;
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

int dbTreePage::remove(const dbTreeKey &key, oid_t &pageId, oid_t rowId)
{
    dbDatabase *db = key.db;
    const dbTreePage *pg = page(db, pageId);
    int n = pg->nItems;
    int d = compareRows(key, rowId, pg->items[0]);
    if (d <= 0 && pg->left != 0) {
        oid_t left = pg->left;
        int h = remove(key, left, rowId);
        if (left != page(db, pageId)->left)
            pageForUpdate(db, pageId)->left = left;
        if (h > 0)
            return rebalanceAfterLeftShrink(db, pageId);
        if (h == 0)
            return 0;
        pg = page(db, pageId);
    }
    dbAssertText(d >= 0, "diff == 0");
    if (compareRows(key, rowId, pg->items[n - 1]) <= 0) {
        for (int i = 0; i < n; i++) {
            if (pg->items[i] != rowId)
                continue;
            if (n == 1 && (pg->right == 0 || pg->left == 0)) {
                oid_t rest = pg->right == 0 ? pg->left : pg->right;
                db->freeInternalObject(pageId);
                pageId = rest;
                return 1;
            }
            if (n <= maxItems - 2 && (pg->left != 0 || pg->right != 0)) {
                if (pg->left != 0 && pg->balance <= 0) {
                    // Refill from the greatest id of the left subtree.
                    oid_t q = pg->left;
                    while (page(db, q)->right != 0)
                        q = page(db, q)->right;
                    const dbTreePage *last = page(db, q);
                    oid_t moved = last->items[last->nItems - 1];
                    dbTreePage *w = pageForUpdate(db, pageId);
                    memmove(&w->items[1], &w->items[0], i * sizeof(oid_t));
                    w->items[0] = moved;
                    oid_t left = w->left;
                    int h = remove(key, left, moved);
                    if (left != page(db, pageId)->left)
                        pageForUpdate(db, pageId)->left = left;
                    return h > 0 ? rebalanceAfterLeftShrink(db, pageId) : h;
                }
                // Refill from the least id of the right subtree.
                oid_t q = pg->right;
                while (page(db, q)->left != 0)
                    q = page(db, q)->left;
                oid_t moved = page(db, q)->items[0];
                dbTreePage *w = pageForUpdate(db, pageId);
                memmove(&w->items[i], &w->items[i + 1], (n - 1 - i) * sizeof(oid_t));
                w->items[n - 1] = moved;
                oid_t right = w->right;
                int h = remove(key, right, moved);
                if (right != page(db, pageId)->right)
                    pageForUpdate(db, pageId)->right = right;
                return h > 0 ? rebalanceAfterRightShrink(db, pageId) : h;
            }
            dbTreePage *w = pageForUpdate(db, pageId);
            memmove(&w->items[i], &w->items[i + 1], (n - 1 - i) * sizeof(oid_t));
            w->nItems -= 1;
            return 0;
        }
    }
    if (pg->right == 0)
        return -1;
    oid_t right = pg->right;
    int h = remove(key, right, rowId);
    if (right != page(db, pageId)->right)
        pageForUpdate(db, pageId)->right = right;
    return h > 0 ? rebalanceAfterRightShrink(db, pageId) : h;
}

bool dbTreePage::find(oid_t pageId, dbIndexSearch &sc)
{
    dbDatabase *db = sc.db;
    dbTreeKey key = searchKey(sc);
    const dbTreePage *pg = page(db, pageId);
    sc.probes += 1;
    int n = pg->nItems;
    int start = 0;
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
        if (!find(pg->left, sc))
            return false;
        pg = page(db, pageId);
    }
    for (int i = start; i < n; i++) {
        oid_t rowId = pg->items[i];
        if (sc.highKey != nullptr && compare(key, recordKey(key, rowId), sc.highKey) >= sc.highInclusive)
            return false;
        if (!dbIndexAccept(db, sc.condition, sc.cursor, rowId))
            return false;
        pg = page(db, pageId);
    }
    return pg->right == 0 || find(pg->right, sc);
}

bool dbTreePage::traverseForward(dbDatabase *db, oid_t pageId, dbAnyCursor *cursor, dbExprNode *condition)
{
    const dbTreePage *pg = page(db, pageId);
    if (pg->left != 0 && !traverseForward(db, pg->left, cursor, condition))
        return false;
    for (int i = 0; i < page(db, pageId)->nItems; i++) {
        if (!dbIndexAccept(db, condition, cursor, page(db, pageId)->items[i]))
            return false;
    }
    pg = page(db, pageId);
    return pg->right == 0 || traverseForward(db, pg->right, cursor, condition);
}

bool dbTreePage::traverseBackward(dbDatabase *db, oid_t pageId, dbAnyCursor *cursor, dbExprNode *condition)
{
    const dbTreePage *pg = page(db, pageId);
    if (pg->right != 0 && !traverseBackward(db, pg->right, cursor, condition))
        return false;
    for (int i = page(db, pageId)->nItems; --i >= 0;) {
        if (!dbIndexAccept(db, condition, cursor, page(db, pageId)->items[i]))
            return false;
    }
    pg = page(db, pageId);
    return pg->left == 0 || traverseBackward(db, pg->left, cursor, condition);
}

void dbTreePage::purge(dbDatabase *db, oid_t pageId)
{
    const dbTreePage *pg = page(db, pageId);
    oid_t left = pg->left, right = pg->right;
    db->freeInternalObject(pageId);
    if (left != 0)
        purge(db, left);
    if (right != 0)
        purge(db, right);
}

// ---- the tree

oid_t dbTreeIndex::create(dbDatabase *db)
{
    oid_t treeId = db->createInternalObject(dbTtreeMarker);
    ((dbTreeRoot *)db->getInternalObject(treeId))->root = 0;
    return treeId;
}

void dbTreeIndex::insert(dbDatabase *db, oid_t treeId, oid_t rowId, int keyType, size_t keySize,
                         dbUDTComparator compare, int keyOffset)
{
    oid_t root = ((const dbTreeRoot *)db->getInternalObject(treeId))->root;
    if (root == 0) {
        root = dbTreePage::allocate(db, rowId);
        ((dbTreeRoot *)db->putInternalObject(treeId))->root = root;
        return;
    }
    dbTreeKey key{db, keyType, keySize, compare, keyOffset};
    oid_t newRoot = root;
    dbTreePage::insert(key, newRoot, rowId);
    if (newRoot != root)
        ((dbTreeRoot *)db->putInternalObject(treeId))->root = newRoot;
}

void dbTreeIndex::remove(dbDatabase *db, oid_t treeId, oid_t rowId, int keyType, size_t keySize,
                         dbUDTComparator compare, int keyOffset)
{
    oid_t root = ((const dbTreeRoot *)db->getInternalObject(treeId))->root;
    dbAssertText(root != 0, "h >= 0");
    dbTreeKey key{db, keyType, keySize, compare, keyOffset};
    oid_t newRoot = root;
    int h = dbTreePage::remove(key, newRoot, rowId);
    dbAssertText(h >= 0, "h >= 0");
    if (newRoot != root)
        ((dbTreeRoot *)db->putInternalObject(treeId))->root = newRoot;
}

bool dbTreeIndex::find(oid_t treeId, dbIndexSearch &sc)
{
    oid_t root = ((const dbTreeRoot *)sc.db->getInternalObject(treeId))->root;
    return root == 0 || dbTreePage::find(root, sc);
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
    oid_t root = ((const dbTreeRoot *)db->getInternalObject(treeId))->root;
    return root == 0 || dbTreePage::traverseForward(db, root, cursor, condition);
}

bool dbTreeIndex::traverseBackwardWithCondition(dbDatabase *db, oid_t treeId, dbAnyCursor *cursor,
                                                dbExprNode *condition)
{
    oid_t root = ((const dbTreeRoot *)db->getInternalObject(treeId))->root;
    return root == 0 || dbTreePage::traverseBackward(db, root, cursor, condition);
}

void dbTreeIndex::purge(dbDatabase *db, oid_t treeId)
{
    oid_t root = ((const dbTreeRoot *)db->getInternalObject(treeId))->root;
    if (root == 0)
        return;
    dbTreePage::purge(db, root);
    ((dbTreeRoot *)db->putInternalObject(treeId))->root = 0;
}

void dbTreeIndex::drop(dbDatabase *db, oid_t treeId)
{
    purge(db, treeId);
    db->freeInternalObject(treeId);
}
