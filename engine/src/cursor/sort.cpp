// Sorting a selection by an ORDER BY list.
#include "cursor.h"
#include "expr.h"
#include "query.h"
#include "schema/value_order.h"
#include "storage/unaligned.h"

#include <cstring>
#include <vector>

// Installed outside this file; an ORDER BY expression is asserted to have it before any
// comparison.
dbSortKeyEvaluator dbEvaluateSortKey = nullptr;
// Compare takes no context, so the database and order list reach compareRecordIds through this
// per-thread slot.
dbThreadContext<dbSortContext> sortContextSlot;

namespace {

using dbUnaligned::load;

template<class T>
int sign(T a, T b)
{
    // Example: sign(3, 5) is −1, sign(5, 5) is 0, sign(7, 5) is 1.
    return a < b ? -1 : a == b ? 0 : 1;
}

// Evaluates both keys again on every comparison; the result is compared by the expression's type.
int compareExpression(dbDatabase *db, dbExprNode *expr, oid_t id1, oid_t id2)
{
    dbAssertText(dbEvaluateSortKey != nullptr, "dbEvaluateSortKey != NULL");
    dbSortKey k1, k2;
    std::string s1, s2;
    dbEvaluateSortKey(db, expr, id1, k1, s1);
    dbEvaluateSortKey(db, expr, id2, k2, s2);
    switch (expr->type) {
    case dbExprNode::tpInteger:
        return sign(k1.intValue, k2.intValue);
    case dbExprNode::tpBoolean:
        return sign(k1.intValue != 0, k2.intValue != 0);
    case dbExprNode::tpReal:
        return dbCompareReals(k1.realValue, k2.realValue);
    case dbExprNode::tpString:
        return std::strcmp(k1.stringValue, k2.stringValue);
    case dbExprNode::tpReference:
        return sign(k1.refValue, k2.refValue);
    default:
        dbAssertText(false, "false");
        return 0;
    }
}

// A stored string of a record; one that does not lie inside its record, or
// lacks its terminator there (a damaged file), reads as empty.
const char *storedString(const char *rec, const char *slot)
{
    // The bounds are checked in 64 bits so offs + size cannot wrap. Example: a record of 100 bytes
    // with offs 90 and size 10 passes if byte 99 is 0; offs 95 with size 10 reads as empty.
    dbVarPart v = load<dbVarPart>(slot);
    uint32_t size = ((const dbRecord *)rec)->size;
    if (v.size == 0 || uint64_t(v.offs) + v.size > size || rec[uint64_t(v.offs) + v.size - 1] != '\0')
        return "";
    return rec + v.offs;
}

int compareField(dbFieldDescriptor *fd, const char *r1, const char *r2)
{
    const char *p = r1 + fd->storedOffset;
    const char *q = r2 + fd->storedOffset;
    switch (fd->type) {
    case dbField::tpArray: // the length of an array
        return sign(load<int32_t>(p), load<int32_t>(q));
    case dbField::tpString:
        return std::strcmp(storedString(r1, p), storedString(r2, q));
    default:
        return dbCompareStoredValues(p, q, fd->type, fd->storedSize, fd->compare);
    }
}

typedef int (*Compare)(oid_t, oid_t);

// A sorted range costs n − 1 comparisons and no moves.
bool ascending(const oid_t *a, size_t n, Compare c)
{
    for (size_t i = 0; i + 1 < n; i++) {
        if (c(a[i], a[i + 1]) > 0)
            return false;
    }
    return true;
}

// Sifts a[i] down a max-heap. For each node it picks the larger child and stops once neither child
// is larger.
void heapify(oid_t *a, size_t n, size_t i, Compare c)
{
    for (;;) {
        size_t largest = i, l = 2 * i + 1, r = l + 1;
        if (l < n && c(a[l], a[largest]) > 0)
            largest = l;
        if (r < n && c(a[r], a[largest]) > 0)
            largest = r;
        if (largest == i)
            return;
        std::swap(a[i], a[largest]);
        i = largest;
    }
}

void heapSort(oid_t *a, size_t n, Compare c)
{
    for (size_t i = n / 2; i-- > 0;)
        heapify(a, n, i, c);
    for (size_t end = n; end-- > 1;) {
        std::swap(a[0], a[end]);
        heapify(a, end, 0, c);
    }
}

// The smallest of a[1..n−1] is swapped to the front when a[0] is larger than it. After that a[0] ≤
// a[1], so insertion starts at index 2.
void insertionSort(oid_t *a, size_t n, Compare c)
{
    size_t min = 1;
    for (size_t i = 2; i < n; i++) {
        if (c(a[i], a[min]) < 0)
            min = i;
    }
    if (c(a[0], a[min]) > 0)
        std::swap(a[0], a[min]);
    for (size_t i = 2; i < n; i++) {
        oid_t x = a[i];
        size_t j = i;
        // bounded by the front as well, should the comparison not be an order
        while (j > 0 && c(a[j - 1], x) > 0) {
            a[j] = a[j - 1];
            j -= 1;
        }
        a[j] = x;
    }
}

// The pivot index depends on the range length only.
size_t pivotIndex(size_t n)
{
    // x is fixed, so the pivot position depends only on n; since n > 50, n − 1 is never 0.
    uint32_t x = 123456789u * 69069u + 362437u;
    return x % (n - 1);
}

// d limits the depth of partitioning; at 0 the range is heap sorted instead. Ranges of 50 or fewer
// ids are finished by insertion sort.
void rangeSort(oid_t *a, size_t n, int d, Compare c)
{
    while (n > 50) {
        if (ascending(a, n, c))
            return;
        if (d == 0) {
            heapSort(a, n, c);
            return;
        }
        std::swap(a[0], a[pivotIndex(n)]);
        // Orders a[0], a[1] and a[n−1] so that a[1] ≤ a[0] ≤ a[n−1]. The median pivot is in a[0],
        // and the outer two bound the scans from 2 and n − 2.
        oid_t x = a[0], y = a[1], z = a[n - 1];
        if (c(y, x) > 0) {
            if (c(z, x) > 0) {
                if (c(y, z) > 0) {
                    a[0] = z, a[1] = x, a[n - 1] = y;
                } else {
                    a[0] = y, a[1] = x;
                }
            } else {
                a[1] = z, a[n - 1] = y;
            }
        } else if (c(x, z) > 0) {
            if (c(y, z) > 0) {
                a[0] = y, a[1] = z, a[n - 1] = x;
            } else {
                a[0] = z, a[n - 1] = x;
            }
        }
        oid_t pivot = a[0];
        size_t l = 2, r = n - 2;
        for (;;) {
            // The scans are bounded by the range, whatever the comparison says.
            while (l < n - 1 && c(pivot, a[l]) > 0)
                l += 1;
            while (r > 0 && c(a[r], pivot) > 0)
                r -= 1;
            if (l >= r)
                break;
            std::swap(a[l], a[r]);
            l += 1;
            r -= 1;
        }
        // The pivot lands at r. The right part is sorted by recursion, and the loop continues on
        // the left part a[0..r−1].
        std::swap(a[0], a[r]);
        rangeSort(a + r + 1, n - r - 1, d - 1, c);
        n = r;
        d -= 1;
    }
    if (n >= 2)
        insertionSort(a, n, c);
}

} // namespace

void dbSortIds(oid_t *a, size_t n, Compare c)
{
    // A range that is already ascending, or fewer than 2 ids, is left as it is.
    if (n < 2 || ascending(a, n, c))
        return;
    bool descending = true;
    for (size_t i = 0; i + 1 < n && descending; i++)
        descending = c(a[i + 1], a[i]) <= 0;
    // A non-increasing range is reversed, which makes it ascending in n/2 swaps.
    if (descending) {
        for (size_t i = 0, j = n - 1; i < j; i++, j--)
            std::swap(a[i], a[j]);
        return;
    }
    // b is 1 + floor(log2 n) for n ≥ 4. Example: n = 1000 gives b = 10, so the depth limit is 20.
    int b = 2;
    if (n >= 4) {
        b = 1;
        for (size_t m = n; m > 1; m >>= 1)
            b += 1;
    }
    rangeSort(a, n, 2 * b, c);
}

int compareRecords(dbDatabase *db, const char *r1, oid_t id1, const char *r2, oid_t id2,
                   dbOrderComponent *order)
{
    // The first component that differs decides; a descending component negates the difference.
    // Equal on all components gives 0.
    for (dbOrderComponent *oc = order; oc != nullptr; oc = oc->next) {
        int diff = oc->expression != nullptr ? compareExpression(db, oc->expression, id1, id2)
                                             : compareField(oc->field, r1, r2);
        if (diff != 0)
            return oc->ascending ? diff : -diff;
    }
    return 0;
}

int compareRecordIds(oid_t id1, oid_t id2)
{
    dbSortContext *ctx = sortContextSlot.get();
    dbDatabase *db = ctx->db;
    return compareRecords(db, db->getObject(id1), id1, db->getObject(id2), id2, ctx->order);
}

// Copies every id into one array, sorts it, then writes it back over the same segments, so each
// segment keeps its count.
void dbIdList::sort(dbDatabase *db, dbOrderComponent *order)
{
    if (idCount < 2)
        return;
    std::vector<oid_t> ids;
    ids.reserve(idCount);
    for (dbIdSegment *seg = firstSegment; seg != nullptr; seg = seg->next)
        ids.insert(ids.end(), seg->ids, seg->ids + seg->count);
    dbSortContext context{db, order};
    // The previous context is restored afterwards, so a sort started inside another sort on the
    // same thread hands the outer one its own context back.
    dbSortContext *saved = sortContextSlot.get();
    sortContextSlot.set(&context);
    dbSortIds(ids.data(), ids.size(), compareRecordIds);
    sortContextSlot.set(saved);
    size_t k = 0;
    for (dbIdSegment *seg = firstSegment; seg != nullptr; seg = seg->next) {
        std::memcpy(seg->ids, ids.data() + k, seg->count * sizeof(oid_t));
        k += seg->count;
    }
}
