// Every index of a file as open finds it, walked whole: a damaged page,
// link, count or key is an open error, never a search that quietly finds
// fewer rows. The walk reads each index object and each row's key once.
#include "index/index_checks.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "class.h"
#include "hashtab.h"
#include "index/record_key.h"
#include "schema/table_row.h"
#include "schema/value_order.h"
#include "storage/id_set.h"
#include "ttree.h"

namespace dbIndexChecks {

namespace {

// How one index reads the key of a row.
struct KeyField {
    int type;
    uint32_t offset;
    uint32_t size;           // the bytes of a key that is not a string
    dbUDTComparator compare; // raw binary keys: the registered field's, or null
};

// The field the application registered under the stored names, or null.
const dbFieldDescriptor *registeredField(std::string_view table, std::string_view field)
{
    for (dbTableDescriptor *t = dbTableDescriptor::chain; t != nullptr; t = t->nextStatic) {
        if (table != t->name)
            continue;
        for (dbFieldDescriptor *fd = t->firstStored; fd != nullptr; fd = fd->nextStored) {
            if (field == fd->fullName)
                return fd;
        }
    }
    return nullptr;
}

// The keys of a field as the engine reads them: a string through its
// string slot, a number at its type's width, anything else over the stored
// size of the field as registered (the size in a stored field entry is not
// what open compares with the program's fields, so a file may hold
// another), and raw binary keys in the order the registered field compares.
KeyField keyField(const uint8_t *def, const uint8_t *entry)
{
    using namespace dbTableRow;
    KeyField key{int(get(entry, fieldType)), get(entry, fieldOffset), get(entry, fieldSize), nullptr};
    if (key.type == dbField::tpString)
        key.size = sizeof(dbVarPart);
    else if (dbField::scalarSize(key.type) != 0)
        key.size = dbField::scalarSize(key.type);
    else if (const dbFieldDescriptor *fd = registeredField(text(def, name), text(entry, fieldName))) {
        key.size = fd->storedSize;
        key.compare = fd->compare;
    }
    return key;
}

const char *const noRow = "an entry names no record that holds the key";
const char *const rowTwice = "an entry names a row named before";
const char *const countDiffers = "entry count differs from the table's row count";

class IndexProof {
public:
    IndexProof(const char *base, const offs_t *idx, oid_t used, uint64_t fileSize)
        : base(base), idx(idx), used(used), fileSize(fileSize), objects(used), rows(used)
    {
    }

    std::string prove()
    {
        using namespace dbTableRow;
        const uint8_t *meta = (const uint8_t *)base + idx[dbMetaTableId];
        oid_t id = get(meta, firstRow);
        for (uint32_t n = get(meta, nRows), i = 0; i < n; i++) {
            const uint8_t *def = (const uint8_t *)base + idx[id];
            for (uint32_t f = 0, fields = fieldCount(def); f < fields; f++) {
                const uint8_t *e = entry(def, f);
                const oid_t hash = get(e, fieldHash), tree = get(e, fieldTree);
                if (hash == 0 && tree == 0)
                    continue;
                const KeyField key = keyField(def, e);
                auto refusal = [&](const char *kind, const char *why) {
                    return std::string("Database file was corrupted: invalid ") + kind + " index of " +
                           std::string(text(def, name)) + "." + std::string(text(e, fieldName)) + " (" + why + ")";
                };
                // A tree orders only the keys dbCompareStoredValues and strcmp compare.
                const bool ordered = key.type == dbField::tpString || dbField::scalarSize(key.type) != 0 ||
                                     (key.type == dbField::tpRawBinary && key.size != 0);
                if (tree != 0) {
                    if (const char *why = ordered ? proveTree(tree, key, def) : "invalid key field")
                        return refusal("T-tree", why);
                }
                if (hash != 0) {
                    if (const char *why = proveHash(hash, key, def))
                        return refusal("hash", why);
                }
            }
            id = ((const dbRecord *)def)->next;
        }
        return {};
    }

private:
    bool isObject(oid_t id, int kind) const { return id >= dbFirstUserId && dbIndexEntry::names(idx, used, id, kind); }
    const char *object(oid_t id) const { return base + dbIndexEntry::position(idx[id]); }

    // The key of a live record, with its length for hashing; null when the
    // record holds none (dbRecordKey), as the searches read it.
    const char *keyOf(oid_t id, const KeyField &key, size_t &length) const
    {
        return dbRecordKey(dbRecords{base, idx, used, fileSize}, id, key.type, key.offset, key.size, length);
    }

    // The rows one index names, against its table's row list. Each entry
    // must name a row not named before, and the row after it in its list
    // (none for the table's last row) must be named too. With as many
    // entries as the table has rows and its first row among them, the
    // entries are exactly the list open has proven: the list runs from the
    // first row through named rows only, and holds that many. The rows are
    // read in the index's order, each once, instead of along the list.
    class TableRows {
    public:
        TableRows(const IndexProof &proof, const uint8_t *def)
            : proof(proof), first(dbTableRow::get(def, dbTableRow::firstRow)),
              last(dbTableRow::get(def, dbTableRow::lastRow)), count(dbTableRow::get(def, dbTableRow::nRows))
        {
            proof.rows.clear();
            successors.reserve(count);
        }
        // What is wrong with one more entry naming the row, a live record;
        // null when nothing.
        const char *add(oid_t row)
        {
            if (successors.size() == count)
                return countDiffers;
            if (!proof.rows.claim(row))
                return rowTwice;
            successors.push_back(row == last ? row : ((const dbRecord *)(proof.base + proof.idx[row]))->next);
            return nullptr;
        }
        const char *problem() const
        {
            if (successors.size() != count)
                return countDiffers;
            if (count == 0)
                return nullptr;
            if (!proof.rows.has(first))
                return "a row of the table is missing";
            for (oid_t next : successors) {
                if (next >= proof.used || !proof.rows.has(next))
                    return "a row of the table is missing";
            }
            return nullptr;
        }

    private:
        const IndexProof &proof;
        oid_t first, last;
        uint32_t count;
        std::vector<oid_t> successors;
    };

    // ---- T-trees

    struct TreeWalk {
        const KeyField &key;
        TableRows &rows;
        const char *lastKey = nullptr;
        const char *why = nullptr;
    };

    const char *proveTree(oid_t treeId, const KeyField &key, const uint8_t *def)
    {
        TableRows rows(*this, def);
        TreeWalk walk{key, rows};
        const oid_t root = ((const dbTreeRoot *)object(treeId))->root;
        if (root != 0 && subtree(root, 0, walk) < 0)
            return walk.why;
        return rows.problem();
    }

    int compare(const KeyField &key, const char *a, const char *b) const
    {
        if (key.type == dbField::tpString)
            return strcmp(a, b);
        if (key.type == dbField::tpRawBinary)
            return key.compare != nullptr ? key.compare(a, b, key.size) : 0;
        return dbCompareStoredValues(a, b, key.type, key.size, nullptr);
    }

    // The height of the subtree at pageId, or -1 with walk.why set. Keys
    // must come in order from the leftmost page on, and every page's
    // balance must be the difference of its subtrees' heights, which bounds
    // the depth a search and an insertion can reach.
    int subtree(oid_t pageId, int depth, TreeWalk &walk)
    {
        if (depth >= dbTreeWalk::maxDepth || !isObject(pageId, dbTtreeNodeMarker) || !objects.claim(pageId)) {
            walk.why = "invalid page link";
            return -1;
        }
        const dbTreePage *pg = (const dbTreePage *)object(pageId);
        if (pg->nItems < 1 || pg->nItems > dbTreePage::maxItems || pg->balance < -1 || pg->balance > 1) {
            walk.why = "invalid page";
            return -1;
        }
        const int left = pg->left != 0 ? subtree(pg->left, depth + 1, walk) : 0;
        if (left < 0)
            return -1;
        for (int i = 0; i < pg->nItems; i++) {
            size_t length;
            const oid_t row = pg->items[i];
            const char *k = keyOf(row, walk.key, length);
            walk.why = k == nullptr ? noRow : walk.rows.add(row);
            if (walk.why != nullptr)
                return -1;
            if (walk.lastKey != nullptr && compare(walk.key, walk.lastKey, k) > 0) {
                walk.why = "keys out of order";
                return -1;
            }
            walk.lastKey = k;
        }
        const int right = pg->right != 0 ? subtree(pg->right, depth + 1, walk) : 0;
        if (right < 0)
            return -1;
        if (pg->balance != right - left) {
            walk.why = "page balance differs from its subtrees";
            return -1;
        }
        return (left > right ? left : right) + 1;
    }

    // ---- hash tables

    const char *proveHash(oid_t hashId, const KeyField &key, const uint8_t *def)
    {
        const dbHashHeader *h = (const dbHashHeader *)object(hashId);
        const uint32_t hashSize = h->hashSize;
        const uint64_t slots = uint64_t(hashSize) + 1;
        // 2^k - 1 buckets, 14 <= k <= 31, over consecutive page ids in use.
        if (hashSize < dbHashIndex::minHashSize || hashSize > 0x7fffffffu || (slots & (slots - 1)) != 0)
            return "invalid bucket count";
        const uint64_t pages = slots / dbHandlesPerPage;
        if (h->firstPage < dbFirstUserId || h->firstPage + pages > used)
            return "invalid bucket pages";
        for (uint64_t p = 0; p < pages; p++) {
            if (!isObject(oid_t(h->firstPage + p), dbPageObject) || !objects.claim(oid_t(h->firstPage + p)))
                return "invalid bucket pages";
        }
        TableRows rows(*this, def);
        uint32_t usedBuckets = 0;
        for (uint32_t b = 0; b < hashSize; b++) {
            oid_t item = ((const oid_t *)object(h->firstPage + b / dbHandlesPerPage))[b % dbHandlesPerPage];
            usedBuckets += item != 0;
            for (; item != 0; item = ((const dbHashItem *)object(item))->next) {
                // A claimed item met again is a loop or a shared chain.
                if (!isObject(item, dbHashTableItemMarker) || !objects.claim(item))
                    return "invalid item link";
                const dbHashItem *it = (const dbHashItem *)object(item);
                size_t length;
                const char *k = keyOf(it->recordId, key, length);
                if (const char *why = k == nullptr ? noRow : rows.add(it->recordId))
                    return why;
                // Files written before negative zero was filed as zero hold
                // it under the hash of its own bytes.
                if (it->hashCode % hashSize != b || (it->hashCode != dbHashIndex::hashKey(key.type, k, length) &&
                                                     it->hashCode != dbHashIndex::hashKeyBytes(k, length)))
                    return "an entry lies in the wrong bucket";
            }
        }
        if (usedBuckets != h->usedBuckets)
            return "used bucket count differs from the buckets";
        return rows.problem();
    }

    const char *base;
    const offs_t *idx;
    oid_t used;
    uint64_t fileSize;
    dbIdSet objects;      // index objects seen, over every index
    mutable dbIdSet rows; // rows seen, in the index being proven
};

} // namespace

std::string checkIndices(const char *base, const offs_t *idx, oid_t used, uint64_t fileSize)
{
    return IndexProof(base, idx, used, fileSize).prove();
}

} // namespace dbIndexChecks
