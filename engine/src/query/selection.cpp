// Selection: fills a cursor's selection for a compiled query, from an index
// when the top of the condition allows it, otherwise by scanning the table.

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "class.h"
#include "compiler.h"
#include "cursor.h"
#include "database.h"
#include "expr.h"
#include "hashtab.h"
#include "interpreter.h"
#include "query.h"
#include "schema/table_row.h"
#include "storage/row_walk.h"
#include "storage/unaligned.h"
#include "query/field_test.h"
#include "ttree.h"

// Minimum row count of a table for a parallel scan; selectByQuery also requires more than one
// thread, an empty selection and an unlimited selection.
uint32_t parallelScanThreshold = 1000;

// Reads both ids with memcpy, since index keys need not be aligned; the size argument is ignored
// because ids have one size. It is the key comparison for the reference lookups in tryIndexSearch.
int compareObjectIds(void const* a, void const* b, size_t)
{
    oid_t x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x < y ? -1 : x == y ? 0 : 1;
}

namespace {

using N = dbExprNode;

using dbUnaligned::load;

char const* tableRowOf(dbDatabase* db, dbAnyCursor* cursor)
{
    // The table row is the record stored under the table's id; the scans read firstRow, lastRow
    // and nRows from it.
    return db->getObject(cursor->table->tableId);
}

// What the searches of one select leave for its ordering step.
struct SearchState {
    dbFieldDescriptor* indexField = nullptr; // u: the field whose index answered last
    bool indexOrderLost = false;             // the ids are not in that index's order
};

// A key of a field's type, built from a constant or a parameter.
struct Key {
    // One member is set for each key type, and address() hands out the union itself unless chars
    // is set, which is the case for strings and raw binary.
    union {
        bool b;
        int8_t i1;
        int16_t i2;
        int32_t i4;
        int64_t i8;
        float r4;
        double r8;
        oid_t oid;
    } value;
    char const* chars = nullptr; // strings and raw binary
    // An integer key beyond the field's width: below or above every stored value.
    int outOfRange = 0;

    void const* address() const { return chars != nullptr ? static_cast<void const*>(chars) : &value; }
};

bool isIntegerType(int t)
{
    return t >= dbField::tpInt1 && t <= dbField::tpInt8;
}

// Turns an operand into a key of the field's type; false when the operand is
// not a constant or parameter, or its value cannot serve as an exact key.
bool makeKey(N* operand, dbFieldDescriptor* fd, size_t paramBase, Key& key)
{
    int code = operand->code;
    // Only parameters and constants can be keys; anything computed from the record leaves the node
    // to a scan.
    bool accepted = (code >= dbvmLoadVarBool && code <= dbvmLoadVarReference) || code == dbvmLoadVarRawBinary ||
                    code == dbvmLoadTrue || code == dbvmLoadFalse || code == dbvmLoadIntConstant ||
                    code == dbvmLoadRealConstant || code == dbvmLoadStringConstant;
    if (!accepted) {
        return false;
    }
    // A parameter's address is its offset inside the cursor's parameter block plus paramBase;
    // constants have none.
    char* p = code >= dbvmLoadVarBool && code <= dbvmLoadVarRawBinary ? static_cast<char*>(operand->var) + paramBase
                                                                       : nullptr;
    // The union is zeroed because BETWEEN bounds are compared with memcmp over the whole union
    // below; unused bytes must agree.
    std::memset(&key.value, 0, sizeof key.value);
    int t = fd->type;
    switch (operand->type) {
    case N::tpBoolean: {
        if (t != dbField::tpBool) {
            return false;
        }
        key.value.b = code == dbvmLoadTrue ? true : code == dbvmLoadFalse ? false : *p != 0;
        return true;
    }
    case N::tpInteger: {
        if (!isIntegerType(t)) {
            return false;
        }
        int64_t v;
        switch (code) {
        case dbvmLoadIntConstant: v = operand->intConst; break;
        case dbvmLoadVarInt1: v = int8_t(*p); break;
        case dbvmLoadVarInt2: v = load<int16_t>(p); break;
        case dbvmLoadVarInt4: v = load<int32_t>(p); break;
        case dbvmLoadVarInt8: v = load<int64_t>(p); break;
        default: return false;
        }
        int64_t lo, hi;
        switch (t) {
        case dbField::tpInt1: lo = INT8_MIN, hi = INT8_MAX; break;
        case dbField::tpInt2: lo = INT16_MIN, hi = INT16_MAX; break;
        case dbField::tpInt4: lo = INT32_MIN, hi = INT32_MAX; break;
        default: lo = INT64_MIN, hi = INT64_MAX; break;
        }
        // The value is recorded as below or above every value the field can hold. A constant 300
        // against an int1 field gives outOfRange 1; the truncated value stored next is then never
        // used as a bound.
        key.outOfRange = v < lo ? -1 : v > hi ? 1 : 0;
        switch (t) {
        case dbField::tpInt1: key.value.i1 = int8_t(v); break;
        case dbField::tpInt2: key.value.i2 = int16_t(v); break;
        case dbField::tpInt4: key.value.i4 = int32_t(v); break;
        default: key.value.i8 = v; break;
        }
        return true;
    }
    case N::tpReal: {
        double v;
        switch (code) {
        case dbvmLoadRealConstant: v = operand->realConst; break;
        case dbvmLoadVarReal4: v = load<float>(p); break;
        case dbvmLoadVarReal8: v = load<double>(p); break;
        default: return false;
        }
        if (t == dbField::tpReal4) {
            key.value.r4 = float(v);
            // a key that single precision cannot hold would not find what a scan finds
            return double(key.value.r4) == v;
        }
        // v == v is false only for NaN, so a NaN key is refused and the comparison is left to a
        // scan.
        if (t == dbField::tpReal8) {
            key.value.r8 = v;
            return v == v;
        }
        return false;
    }
    case N::tpString:
        if (t != dbField::tpString) {
            return false;
        }
        if (code == dbvmLoadStringConstant) {
            key.chars = operand->strConst.chars;
        } else if (code == dbvmLoadVarString) {
            key.chars = p;
        } else if (code == dbvmLoadVarStringPtr) {
            // A null string pointer parameter is searched as the empty string.
            key.chars = load<char const*>(p);
            if (key.chars == nullptr) {
                key.chars = "";
            }
        } else {
            return false;
        }
        return true;
    case N::tpReference:
        if (t != dbField::tpReference || code != dbvmLoadVarReference) {
            return false;
        }
        key.value.oid = load<oid_t>(p);
        return true;
    case N::tpRawBinary:
        if (t != dbField::tpRawBinary || code != dbvmLoadVarRawBinary) {
            return false;
        }
        key.chars = p;
        return true;
    default:
        return false;
    }
}

void runHash(dbFieldDescriptor* fd, dbIndexSearch& sc)
{
    dbHashIndex::find(fd->hashTable, sc);
}

void runTree(dbFieldDescriptor* fd, dbIndexSearch& sc)
{
    dbTreeIndex::find(fd->tTree, sc);
}

// First "_" or "%" (or the escape character) in the pattern, or -1.
int findWildcard(char const* pattern, int escape)
{
    // escape is -1 when there is none. The escape byte also ends the literal prefix, so the prefix
    // used for an index range holds only bytes that stand for themselves.
    for (int i = 0; pattern[i] != '\0'; i++) {
        char c = pattern[i];
        if (c == '_' || c == '%' || (escape >= 0 && c == char(escape))) {
            return i;
        }
    }
    return -1;
}

class Selector {
public:
    Selector(dbDatabase* db, dbQuery& query, SearchState& state) : db(db), query(query), state(state) {}

    bool tryIndexSearch(dbAnyCursor* cursor, N* n, N* andNode);
    void followReferences(dbAnyCursor* cursor);
    void scan(dbAnyCursor* cursor, N* condition);
    void parallelScan(dbAnyCursor* cursor, N* condition);

private:
    dbDatabase* db;
    dbQuery& query;
    SearchState& state;

    bool searchFieldIndex(dbAnyCursor* cursor, N* n, N* andNode);
    bool searchLike(dbAnyCursor* cursor, N* n, N* andNode, dbIndexSearch& sc, dbFieldDescriptor* fd);
    bool isInverseReferencePath(N* p, int e);
    bool followInverseReferences(N* p, N* filter, dbAnyCursor* cursor, oid_t id);
};

bool Selector::searchFieldIndex(dbAnyCursor* cursor, N* n, N* andNode)
{
    // The right operand of an AND becomes the filter that each record found through the index must
    // pass.
    N* filter = andNode != nullptr ? andNode->operand[1] : nullptr;
    dbFieldDescriptor* fd = n->operand[0]->ref.field;
    int code = n->code;
    dbIndexSearch sc;
    // The search block is zeroed, so any field not set below is null or zero.
    std::memset(&sc, 0, sizeof sc);
    sc.db = db;
    sc.condition = filter;
    sc.cursor = cursor;
    sc.keyType = fd->type;
    sc.keySize = fd->storedSize;
    sc.keyCompare = fd->compare;
    sc.keyOffset = fd->storedOffset;
    sc.probes = 0;

    if (code == dbvmLike || code == dbvmLikeEsc) {
        if (fd->type != dbField::tpString) {
            return false;
        }
        return searchLike(cursor, n, andNode, sc, fd);
    }

    // "<>" and the other codes have no mapping and fall back to a scan.
    enum { eq, gt, ge, lt, le, between, none } op = none;
    switch (code) {
    case dbvmEqInt: case dbvmEqBinary: case dbvmEqReal: case dbvmEqReference: case dbvmEqString:
        op = eq; break;
    case dbvmGtInt: case dbvmGtBinary: case dbvmGtReal: case dbvmGtString:
        op = gt; break;
    case dbvmGeInt: case dbvmGeBinary: case dbvmGeReal: case dbvmGeString:
        op = ge; break;
    case dbvmLtInt: case dbvmLtBinary: case dbvmLtReal: case dbvmLtString:
        op = lt; break;
    case dbvmLeInt: case dbvmLeBinary: case dbvmLeReal: case dbvmLeString:
        op = le; break;
    case dbvmBetweenInt: case dbvmBetweenBinary: case dbvmBetweenReal: case dbvmBetweenString:
        op = between; break;
    default:
        return false;
    }
    // Both BETWEEN bounds must be usable keys, or the node is not answered through the index.
    Key first, second;
    if (!makeKey(n->operand[1], fd, cursor->paramBase, first)) {
        return false;
    }
    if (op == between && !makeKey(n->operand[2], fd, cursor->paramBase, second)) {
        return false;
    }
    bool hasHash = fd->hashTable != 0;
    bool hasTree = fd->tTree != 0;

    // bounds: the low one (which side is out of range decides) and the high one
    Key const* low = nullptr;
    Key const* high = nullptr;
    switch (op) {
    case eq:
        low = high = &first;
        sc.lowInclusive = sc.highInclusive = 1;
        break;
    case gt:
        low = &first;
        sc.lowInclusive = 0;
        break;
    case ge:
        low = &first;
        sc.lowInclusive = 1;
        break;
    case lt:
        high = &first;
        sc.highInclusive = 0;
        break;
    case le:
        high = &first;
        sc.highInclusive = 1;
        break;
    default:
        low = &first;
        high = &second;
        sc.lowInclusive = sc.highInclusive = 1;
        break;
    }
    // Without a T-tree only an equality can be answered, through the hash; a BETWEEN with equal
    // bounds, such as BETWEEN 5 AND 5, counts as one.
    if (op != eq && !hasTree) {
        bool equalBounds = false;
        if (op == between && hasHash && first.outOfRange == 0 && second.outOfRange == 0) {
            if (fd->type == dbField::tpString) {
                equalBounds = std::strcmp(first.chars, second.chars) == 0;
            } else if (fd->type == dbField::tpRawBinary) {
                equalBounds = std::memcmp(first.chars, second.chars, fd->storedSize) == 0;
            } else {
                equalBounds = std::memcmp(&first.value, &second.value, sizeof first.value) == 0;
            }
        }
        if (!equalBounds) {
            return false;
        }
    }
    // Integer keys beyond the field's width: the bound either excludes every
    // record or none.
    if ((low != nullptr && low->outOfRange > 0) || (high != nullptr && high->outOfRange < 0)) {
        state.indexField = fd;
        return true; // answered: nothing matches
    }
    // A bound beyond the far end of the range excludes nothing, so it is dropped: x BETWEEN
    // -100000 AND 10 on an int2 field searches with only the high bound 10.
    bool dropLow = low != nullptr && low->outOfRange < 0;
    bool dropHigh = high != nullptr && high->outOfRange > 0;
    // An equality with a key the field cannot hold matches no record.
    if (op == eq && (dropLow || dropHigh)) {
        state.indexField = fd;
        return true;
    }
    sc.lowKey = low != nullptr && !dropLow ? low->address() : nullptr;
    sc.highKey = high != nullptr && !dropHigh ? high->address() : nullptr;
    // The T-tree keeps NaN above every number, yet no comparison holds for
    // it: a range of reals open above ends at infinity.
    Key infinity;
    if (sc.highKey == nullptr && (fd->type == dbField::tpReal4 || fd->type == dbField::tpReal8)) {
        std::memset(&infinity.value, 0, sizeof infinity.value);
        if (fd->type == dbField::tpReal4) {
            infinity.value.r4 = std::numeric_limits<float>::infinity();
        } else {
            infinity.value.r8 = std::numeric_limits<double>::infinity();
        }
        sc.highKey = infinity.address();
        // Inclusive, so records holding +infinity stay in the range.
        sc.highInclusive = 1;
    }

    bool equality = op == eq;
    // Equal BETWEEN bounds are looked up through the hash like an equality, but only when both
    // bounds survived the range checks.
    if (op == between && hasHash && sc.lowKey != nullptr && sc.highKey != nullptr) {
        if (fd->type == dbField::tpString) {
            equality = std::strcmp(first.chars, second.chars) == 0;
        } else if (fd->type == dbField::tpRawBinary) {
            equality = std::memcmp(first.chars, second.chars, fd->storedSize) == 0;
        } else {
            equality = std::memcmp(&first.value, &second.value, sizeof first.value) == 0;
        }
    }
    state.indexField = fd;
    if (equality && hasHash) {
        // The hash lookup reads only the low key.
        sc.lowKey = first.address();
        runHash(fd, sc);
    } else {
        runTree(fd, sc);
    }
    // True means the node is answered; the selection holds its records, already filtered.
    return true;
}

bool Selector::searchLike(dbAnyCursor* cursor, N* n, N* andNode, dbIndexSearch& sc, dbFieldDescriptor* fd)
{
    Key pattern;
    if (!makeKey(n->operand[1], fd, cursor->paramBase, pattern)) {
        return false;
    }
    int escape = -1;
    if (n->code == dbvmLikeEsc) {
        // The escape is the first byte of the ESCAPE string, read as unsigned so bytes above 127
        // do not turn into -1, which means none.
        escape = uint8_t(n->operand[2]->strConst.chars[0]);
    }
    char const* p = pattern.chars;
    int w = findWildcard(p, escape);
    bool hasTree = fd->tTree != 0;
    // A pattern without wildcards or escapes is an equality: the hash is preferred and the tree
    // used otherwise.
    if (w < 0) {
        sc.lowKey = sc.highKey = p;
        sc.lowInclusive = sc.highInclusive = 1;
        state.indexField = fd;
        if (fd->hashTable != 0) {
            runHash(fd, sc);
        } else if (hasTree) {
            runTree(fd, sc);
        } else {
            return false;
        }
        return true;
    }
    if (!hasTree) {
        return false;
    }
    // A leading wildcard leaves no prefix to bound the search; only a lone "%" is answered, by
    // walking the whole tree with no bounds.
    if (w == 0) {
        if (std::strcmp(p, "%") != 0) {
            return false; // "_" alone, or a pattern that starts with a wildcard
        }
        sc.lowKey = sc.highKey = nullptr;
        state.indexField = fd;
        runTree(fd, sc);
        return true;
    }
    std::string prefix(p, size_t(w));
    // The high key: the prefix without trailing 0xFF bytes, its last byte
    // increased, exclusive; no high key when nothing is left.
    std::string upper = prefix;
    // The exclusive high key is the smallest string above every string that starts with the
    // prefix: "ab" gives "ac", and "a" followed by 0xFF gives "b". A prefix made only of 0xFF
    // bytes leaves no high key, and the range stays open above.
    while (!upper.empty() && uint8_t(upper.back()) == 0xFF) {
        upper.pop_back();
    }
    if (!upper.empty()) {
        upper.back() = char(uint8_t(upper.back()) + 1);
    }
    sc.lowKey = prefix.c_str();
    sc.lowInclusive = 1;
    sc.highKey = upper.empty() ? nullptr : upper.c_str();
    sc.highInclusive = 0;
    state.indexField = fd;

    // A pattern such as 'ab%' is answered exactly by the range; 'ab_d' or 'ab%c' also brings back
    // strings in the range that do not match, so these are filtered.
    bool prefixOnly = p[w] == '%' && p[w + 1] == '\0';
    if (prefixOnly) {
        runTree(fd, sc);
        return true;
    }
    // Every candidate must match the pattern itself.
    if (andNode != nullptr) {
        // Evaluating the whole AND node checks the LIKE again together with the other operand.
        sc.condition = andNode;
        runTree(fd, sc);
        return true;
    }
    // When the LIKE already loads the field from the record itself, the node itself can serve as
    // the filter.
    if (n->operand[0]->code == dbvmLoadSelfString) {
        sc.condition = n;
        runTree(fd, sc);
        return true;
    }
    // A LIKE over this table's own load of the field, sharing the pattern.
    N* fieldLoad = new N(dbvmLoadSelfString, fd);
    fieldLoad->offset = uint16_t(fd->storedOffset);
    N* like = new N(n->code, fieldLoad, n->operand[1], n->operand[2]);
    // The destructor detaches the shared operands before the delete, so only the two new nodes are
    // freed; it runs even when the tree search throws, and it holds the node pool's mutex as
    // destroy does.
    struct Release {
        N* like;
        ~Release()
        {
            dbExprNodeAllocator& pool = dbExprNodeAllocator::instance();
            dbCriticalSection guard(pool.mutex());
            like->operand[1] = like->operand[2] = nullptr;
            delete like;
        }
    } release{like};
    sc.condition = like;
    runTree(fd, sc);
    return true;
}

// Checks a path from the indexed field back to a field of the selected record. Every reference or
// array hop must have an inverse field (a reference loaded as an array component is accepted as it
// is), and each subscript must be the EXISTS variable of the matching level, counting e down from
// the outermost. The path must end in a reference or array of the record itself that has an
// inverse.
bool Selector::isInverseReferencePath(N* p, int e)
{
    while (true) {
        switch (p->code) {
        case dbvmLoadReference:
            if (p->ref.field == nullptr) {
                return false;
            }
            if (!(p->ref.field->attr & dbFieldDescriptor::ComponentOfArray) && p->ref.field->inverseField == nullptr) {
                return false;
            }
            break;
        case dbvmLoadArray:
            if (p->ref.field == nullptr || p->ref.field->inverseField == nullptr) {
                return false;
            }
            break;
        case dbvmGetAt:
            if (p->operand[1]->code != dbvmVariable || p->operand[1]->offset != e - 1) {
                return false;
            }
            e -= 1;
            break;
        case dbvmDeref:
            break;
        case dbvmLoadSelfReference:
        case dbvmLoadSelfArray:
            return p->ref.field != nullptr && p->ref.field->inverseField != nullptr;
        default:
            return false;
        }
        p = p->operand[0];
        if (p == nullptr) {
            return false;
        }
    }
}

bool Selector::followInverseReferences(N* p, N* filter, dbAnyCursor* cursor, oid_t id)
{
    // Subscripts, dereferences and array components are skipped to reach the hop whose inverse
    // field leads back one step.
    while (p->code == dbvmGetAt || p->code == dbvmDeref ||
           (p->code == dbvmLoadReference && (p->ref.field->attr & dbFieldDescriptor::ComponentOfArray))) {
        p = p->operand[0];
    }
    dbFieldDescriptor* inverse = p->ref.field->inverseField;
    // A dead record reached through the index yields nothing but does not stop the walk.
    if (!db->isLiveRecord(id)) {
        return true;
    }
    std::vector<oid_t> ids;
    char const* record = db->getObject(id);
    // The inverse field holds either an array of ids, read from the record's variable part, or a
    // single reference; null ids are skipped below.
    if (inverse->type == dbField::tpArray) {
        dbVarPart v = load<dbVarPart>(record + inverse->storedOffset);
        for (uint32_t i = 0; i < v.size; i++) {
            ids.push_back(load<oid_t>(record + v.offs + 4 * i));
        }
    } else {
        dbSchemaAssert(inverse->type == dbField::tpReference, "fd->type == dbField::tpReference");
        ids.push_back(load<oid_t>(record + inverse->storedOffset));
    }
    for (oid_t y : ids) {
        if (y == 0) {
            continue;
        }
        // A hop that is not a load from the selected record itself has more hops to follow, so the
        // walk recurses with the next one.
        if (p->code < dbvmLoadSelfReference) {
            if (!followInverseReferences(p->operand[0], filter, cursor, y)) {
                return false;
            }
        } else if (filter == nullptr ? db->isLiveRecord(y, cursor->table->fixedSize)
                                     : db->evaluateCondition(filter, y, nullptr, cursor)) {
            // addToSelection refusing an id stops the whole walk, and false is passed up through
            // every recursion.
            if (!cursor->addToSelection(y)) {
                return false;
            }
        }
    }
    return true;
}

bool Selector::tryIndexSearch(dbAnyCursor* cursor, N* n, N* andNode)
{
    N* filter = andNode != nullptr ? andNode->operand[1] : nullptr;
    int e = 0;
    // Each EXISTS around the comparison is one level, and e counts them for the subscript check of
    // the inverse path.
    while (n->code == dbvmExists) {
        n = n->operand[0];
        e += 1;
    }
    // The node must compare a field with at least one other operand; a node with fewer operands is
    // left to a scan.
    if (N::operandCountOf[n->code] < 2) {
        return false;
    }
    N* op0 = n->operand[0];
    if (op0->code >= dbvmInArrayBool) {
        return false;
    }
    dbFieldDescriptor* fd = op0->ref.field;
    // The field must have a hash or a T-tree index; otherwise there is nothing to search.
    if (fd == nullptr || (fd->hashTable == 0 && fd->tTree == 0)) {
        return false;
    }
    // Codes from dbvmLoadSelfBool up load the field from the selected record itself, so its own
    // index answers the node.
    if (op0->code >= dbvmLoadSelfBool) {
        return searchFieldIndex(cursor, n, andNode);
    }
    N* base = op0->ref.base;
    if (base == nullptr || fd->ownerTable == nullptr || fd->ownerTable->tableId == 0) {
        return false;
    }
    if (isInverseReferencePath(base, e)) {
        // The index is searched over the field's own table in a view-only cursor that shares the
        // caller's parameter block, with no filter; the filter applies to the selected table and
        // is checked while the inverse references are followed.
        dbAnyCursor found(*fd->ownerTable, dbCursorViewOnly, nullptr);
        found.db = db;
        found.paramBase = cursor->paramBase;
        if (!searchFieldIndex(&found, n, nullptr)) {
            return false;
        }
        // Several records found may lead back to the same selected record, so duplicates must be
        // caught.
        cursor->checkForDuplicates();
        state.indexField = fd;
        for (dbIdSegment* seg = found.selection.firstSegment; seg != nullptr; seg = seg->next) {
            for (uint32_t i = 0; i < seg->count; i++) {
                if (!followInverseReferences(base, filter, cursor, seg->ids[i])) {
                    // A false from the walk means the selection is full; the node still counts as
                    // answered.
                    return true;
                }
            }
        }
        return true;
    }
    // A comparison on a field of the record referenced from the selected record: the referenced
    // records are searched first, and each of them is then looked up in the index of the reference
    // field.
    if (base->code == dbvmDeref && base->operand[0]->code == dbvmLoadSelfReference) {
        dbFieldDescriptor* refField = base->operand[0]->ref.field;
        if (refField == nullptr || (refField->hashTable == 0 && refField->tTree == 0)) {
            return false;
        }
        dbSchemaAssert(refField->type == dbField::tpReference, "refField->type == dbField::tpReference");
        dbAnyCursor found(*fd->ownerTable, dbCursorViewOnly, nullptr);
        found.db = db;
        found.paramBase = cursor->paramBase;
        if (!searchFieldIndex(&found, n, nullptr)) {
            return false;
        }
        state.indexField = refField;
        // the records come grouped by the referenced record, not by the reference
        state.indexOrderLost = found.selection.idCount > 1;
        for (dbIdSegment* seg = found.selection.firstSegment; seg != nullptr; seg = seg->next) {
            for (uint32_t i = 0; i < seg->count; i++) {
                oid_t x = seg->ids[i];
                dbIndexSearch sc;
                std::memset(&sc, 0, sizeof sc);
                sc.db = db;
                sc.condition = filter;
                sc.cursor = cursor;
                // The key is the id of the referenced record, so each lookup finds the selected
                // records whose reference field names it.
                sc.lowKey = sc.highKey = &x;
                sc.lowInclusive = sc.highInclusive = 1;
                sc.keyType = dbField::tpReference;
                sc.keySize = 4;
                sc.keyCompare = &compareObjectIds;
                sc.keyOffset = refField->storedOffset;
                if (refField->hashTable != 0) {
                    runHash(refField, sc);
                } else {
                    runTree(refField, sc);
                }
                // Stops at the selection limit instead of searching the remaining referenced
                // records.
                if (cursor->isLimitReached()) {
                    return true;
                }
            }
        }
        return true;
    }
    return false;
}

void Selector::scan(dbAnyCursor* cursor, N* condition)
{
    char const* row = tableRowOf(db, cursor);
    // Evaluating a condition neither allocates nor moves the mapping.
    const dbRecords in = dbRecords::current(db);
    // Records shorter than the table's fixed part are skipped instead of being read past their
    // end.
    uint32_t const fixedSize = cursor->table->fixedSize;
    dbFieldTest test;
    // When dbFieldTest can prepare the condition, each record is tested directly; otherwise the
    // interpreter evaluates it.
    bool const direct = test.prepare(condition, cursor->paramBase);
    for (dbRowWalk rows(in, dbTableRow::get(row, dbTableRow::firstRow), dbTableRow::get(row, dbTableRow::lastRow));
         rows.current() != 0; rows.next()) {
        if (rows.record()->size < fixedSize) {
            continue;
        }
        bool holds = direct ? test.holds(reinterpret_cast<const char *>(rows.record()), in.room(rows.current()))
                            : db->evaluateCondition(condition, rows.current(), row, cursor->paramBase);
        // A refused id means the selection limit is reached, and the scan ends.
        if (holds && !cursor->addToSelection(rows.current())) {
            return;
        }
    }
}

// The parallel scan: share i takes records i, i + k, i + 2k, ...
struct ParallelScan {
    enum { maxShares = 64 };
    dbDatabase* db;
    dbQuery* query;
    N* condition;
    oid_t firstRow;
    oid_t lastRow;
    char const* tableRow;
    dbAnyCursor* cursor;
    int nShares;
    // Each share writes only its own id list and failure flag, so the threads share no written
    // state; with 3 shares, share 1 takes the records at positions 1, 4, 7 and so on.
    dbIdList shares[maxShares];
    bool failed[maxShares];
};

struct ShareJob {
    ParallelScan* scan;
    int share;
};

void scanShare(ParallelScan& ps, int share)
{
    try {
        const dbRecords in = dbRecords::current(ps.db);
        dbRowWalk rows(in, ps.firstRow, ps.lastRow);
        // Moves to the share's first record, then steps nShares records at a time, so the shares
        // divide the row chain between them without overlap.
        for (int i = 0; i < share && rows.current() != 0; i++) {
            rows.next();
        }
        uint32_t const fixedSize = ps.cursor->table->fixedSize;
        dbFieldTest test;
        bool const direct = test.prepare(ps.condition, ps.cursor->paramBase);
        while (rows.current() != 0) {
            if (rows.record()->size >= fixedSize &&
                (direct ? test.holds(reinterpret_cast<const char *>(rows.record()), in.room(rows.current()))
                        : ps.db->evaluateCondition(ps.condition, rows.current(), ps.tableRow, ps.cursor->paramBase))) {
                ps.shares[share].add(rows.current());
            }
            for (int i = 0; i < ps.nShares && rows.current() != 0; i++) {
                rows.next();
            }
        }
        // Each share is sorted on its own thread, so that the calling thread only has to merge.
        if (ps.query->orderList != nullptr) {
            ps.shares[share].sort(ps.db, ps.query->orderList);
        }
    } catch (dbQueryRuntimeError const&) {
        // The error is only flagged here, on the thread that met it; parallelScan raises it again
        // after every thread has been joined.
        ps.failed[share] = true;
    }
}

void parallelScanThread(void* arg)
{
    ShareJob* job = static_cast<ShareJob*>(arg);
    scanShare(*job->scan, job->share);
}

void Selector::parallelScan(dbAnyCursor* cursor, N* condition)
{
    ParallelScan ps;
    ps.db = db;
    ps.query = &query;
    ps.condition = condition;
    ps.tableRow = tableRowOf(db, cursor);
    ps.firstRow = dbTableRow::get(ps.tableRow, dbTableRow::firstRow);
    ps.lastRow = dbTableRow::get(ps.tableRow, dbTableRow::lastRow);
    ps.cursor = cursor;
    ps.nShares = db->parThreads;
    for (bool& f : ps.failed) {
        f = false;
    }
    int k = ps.nShares;
    ShareJob jobs[ParallelScan::maxShares];
    dbPooledThread* threads[ParallelScan::maxShares];
    // k - 1 pooled threads scan shares 0 to k - 2 while the calling thread scans the last share;
    // all are joined before any result is read.
    for (int i = 0; i < k - 1; i++) {
        jobs[i] = ShareJob{&ps, i};
        threads[i] = db->threadPool.create(&parallelScanThread, &jobs[i]);
    }
    scanShare(ps, k - 1);
    for (int i = 0; i < k - 1; i++) {
        db->threadPool.join(threads[i]);
    }
    for (int i = 0; i < k; i++) {
        if (ps.failed[i]) {
            // Any failed share fails the whole select; select catches this error and clears the
            // selection.
            throw dbQueryRuntimeError{dbDatabase::ArithmeticError};
        }
    }
    dbIdList& sel = cursor->selection;
    // Without an order, the shares' segment chains are linked into the selection in share order,
    // and each share list is emptied so it no longer holds segments that now belong to the
    // selection.
    if (query.orderList == nullptr) {
        for (int i = 0; i < k; i++) {
            dbIdList& s = ps.shares[i];
            if (s.firstSegment == nullptr) {
                continue;
            }
            if (sel.lastSegment == nullptr) {
                sel.firstSegment = s.firstSegment;
            } else {
                sel.lastSegment->next = s.firstSegment;
                s.firstSegment->prev = sel.lastSegment;
            }
            sel.lastSegment = s.lastSegment;
            sel.idCount += s.idCount;
            s.firstSegment = s.lastSegment = s.currSegment = nullptr;
            s.idCount = 0;
        }
        return;
    }
    // merge the sorted shares; on equal records the lower share first
    struct Head {
        dbIdSegment* seg;
        uint32_t pos;
    } heads[ParallelScan::maxShares];
    for (int i = 0; i < k; i++) {
        heads[i] = Head{ps.shares[i].firstSegment, 0};
    }
    // Each pass compares the head record of every share and takes the smallest, so n ids cost
    // about n times k comparisons; the strict < keeps the lower share on a tie.
    while (true) {
        int best = -1;
        oid_t bestId = 0;
        char const* bestRecord = nullptr;
        for (int i = 0; i < k; i++) {
            if (heads[i].seg == nullptr) {
                continue;
            }
            oid_t id = heads[i].seg->ids[heads[i].pos];
            char const* record = db->getObject(id);
            if (best < 0 || compareRecords(db, record, id, bestRecord, bestId, query.orderList) < 0) {
                best = i;
                bestId = id;
                bestRecord = record;
            }
        }
        if (best < 0) {
            break;
        }
        sel.add(bestId);
        Head& h = heads[best];
        // Once the last id of a segment is taken, the share's list moves on to the next segment
        // and the finished one is deleted.
        if (++h.pos == h.seg->count) {
            dbIdSegment* done = h.seg;
            h.seg = done->next;
            h.pos = 0;
            // free the share's segment as soon as its last id is taken
            dbIdList& s = ps.shares[best];
            s.firstSegment = h.seg;
            if (h.seg == nullptr) {
                s.lastSegment = nullptr;
            } else {
                h.seg->prev = nullptr;
            }
            delete done;
        }
    }
}

void Selector::followReferences(dbAnyCursor* cursor)
{
    std::vector<oid_t> stack;
    stack.reserve(1024);
    char const* row = tableRowOf(db, cursor);
    size_t base = cursor->paramBase;
    // The start is the table's first or last row, a reference parameter, or an array of references
    // given directly or through a pointer; null ids are never pushed.
    switch (query.startKind) {
    case dbCompiledQuery::startFirst:
    case dbCompiledQuery::startLast: {
        oid_t id = dbTableRow::get(row, query.startKind == dbCompiledQuery::startFirst ? dbTableRow::firstRow
                                                                                        : dbTableRow::lastRow);
        if (id != 0) {
            stack.push_back(id);
        }
        break;
    }
    case dbCompiledQuery::startReference: {
        oid_t id = load<oid_t>(static_cast<char const*>(query.startVariable) + base);
        if (id != 0) {
            stack.push_back(id);
        }
        break;
    }
    case dbCompiledQuery::startArray:
    case dbCompiledQuery::startArrayPointer: {
        char const* p = static_cast<char const*>(query.startVariable) + base;
        dbAnyArray const* arr = query.startKind == dbCompiledQuery::startArray
                                    ? reinterpret_cast<dbAnyArray const*>(p)
                                    : load<dbAnyArray const*>(p);
        if (arr != nullptr) {
            oid_t const* ids = static_cast<oid_t const*>(arr->base());
            // Ids are pushed in reverse so they are popped in array order: for [a, b, c] the
            // pushes are c, b, a and a is visited first.
            for (size_t i = arr->length(); i-- > 0;) {
                if (ids[i] != 0) {
                    stack.push_back(ids[i]);
                }
            }
        }
        break;
    }
    default:
        dbSchemaAssert(false, "false");
    }
    // Marks record which records were seen, so cycles and shared references are visited once.
    cursor->checkForDuplicates();
    N* condition = query.tree;
    uint32_t fixedSize = cursor->table->fixedSize;
    while (!stack.empty()) {
        oid_t x = stack.back();
        stack.pop_back();
        // a reference left behind by a removed record names nothing to follow
        if (cursor->isMarked(x) || !db->isLiveRecord(x) ||
            reinterpret_cast<dbRecord const*>(db->getObject(x))->size < fixedSize) {
            continue;
        }
        // dbvmVoid is a query without a condition: every record reached is selected.
        if (condition->code == dbvmVoid || db->evaluateCondition(condition, x, row, base)) {
            if (!cursor->addToSelection(x)) {
                return;
            }
        } else {
            // A record that fails the condition is marked so it is not tested again, but its
            // references are still followed.
            cursor->mark(x);
        }
        char const* record = db->getObject(x);
        for (dbFollowComponent* f = query.followList; f != nullptr; f = f->next) {
            dbFieldDescriptor* fd = f->field;
            if (fd->type == dbField::tpArray) {
                dbVarPart v = load<dbVarPart>(record + fd->storedOffset);
                // Array elements are again pushed in reverse, so the walk is depth-first in array
                // order.
                for (uint32_t i = v.size; i-- > 0;) {
                    oid_t y = load<oid_t>(record + v.offs + 4 * i);
                    if (y != 0 && !cursor->isMarked(y)) {
                        stack.push_back(y);
                    }
                }
            } else {
                dbSchemaAssert(fd->type == dbField::tpReference, "fd->type == dbField::tpReference");
                oid_t y = load<oid_t>(record + fd->storedOffset);
                if (y != 0 && !cursor->isMarked(y)) {
                    stack.push_back(y);
                }
            }
        }
    }
}

void selectByQuery(dbDatabase* db, dbAnyCursor* cursor, dbQuery& query)
{
    dbDatabaseThreadContext* ctx = db->getThreadContext();
    SearchState state;
    Selector selector(db, query, state);
    // Moves the cursor into this thread's list of cursors; each path that produces a selection
    // calls it before selecting, while the shortcut for the current record returns without it.
    auto link = [&] {
        cursor->unlink();
        ctx->cursors.link(cursor);
    };
    if (query.startKind != dbCompiledQuery::noStart) {
        link();
        selector.followReferences(cursor);
        if (query.orderList != nullptr) {
            cursor->selection.sort(db, query.orderList);
        }
        return;
    }
    N* tree = query.tree;
    dbOrderComponent* order = query.orderList;
    // No condition and no order: the whole table is the selection, with no search.
    if (tree->code == dbvmVoid && order == nullptr) {
        db->selectWholeTable(cursor);
        return;
    }
    // "current = reference parameter" names one record, which becomes the cursor's current record
    // directly.
    if (tree->code == dbvmEqReference) {
        N* param = nullptr;
        if (tree->operand[0]->code == dbvmCurrent && tree->operand[1]->code == dbvmLoadVarReference) {
            param = tree->operand[1];
        } else if (tree->operand[1]->code == dbvmCurrent && tree->operand[0]->code == dbvmLoadVarReference) {
            param = tree->operand[0];
        }
        if (param != nullptr) {
            oid_t id = load<oid_t>(static_cast<char const*>(param->var) + cursor->paramBase);
            if (id == 0) {
                link(); // the null reference names no record: nothing selected
                return;
            }
            cursor->setCurrent(dbAnyReference(id));
            return;
        }
    }
    link();

    N* condition = tree;
    bool complete = false;
    bool wholeTreeRemains = true;
    // For an AND, only the left operand is tried through an index, and the right operand becomes
    // its filter.
    if (tree->code == dbvmAndBool) {
        complete = selector.tryIndexSearch(cursor, tree->operand[0], tree);
    } else if (tree->code == dbvmOrBool) {
        // For an OR chain, each left operand is answered through its index while that succeeds,
        // with duplicates caught since the parts may overlap; condition moves on to the part that
        // is left, and wholeTreeRemains turns false once any part was answered.
        cursor->checkForDuplicates();
        while (condition->code == dbvmOrBool && !cursor->isLimitReached() &&
               selector.tryIndexSearch(cursor, condition->operand[0], nullptr)) {
            condition = condition->operand[1];
            wholeTreeRemains = false;
        }
        complete = !cursor->isLimitReached() && selector.tryIndexSearch(cursor, condition, nullptr);
        // A full selection is a complete answer, whatever part of the chain is left.
        if (cursor->isLimitReached()) {
            complete = true;
        }
    } else if (!cursor->isLimitReached()) {
        complete = selector.tryIndexSearch(cursor, tree, nullptr);
    }
    if (complete) {
        if (order == nullptr) {
            return;
        }
        dbFieldDescriptor* u = state.indexField;
        // The index order is kept only when the whole condition was answered by one search on a
        // field of this table, the order names that field alone, and the order was not lost; a
        // descending order then only reverses the selection.
        if (u == nullptr || u->ownerTable != cursor->table || !wholeTreeRemains || order->next != nullptr ||
            order->field != u || state.indexOrderLost) {
            cursor->selection.sort(db, order);
        } else if (!order->ascending) {
            cursor->selection.reverse();
        }
        return;
    }
    // An order on one field with a T-tree: walking the tree in order with the remaining condition
    // gives sorted records without a sort.
    if (order != nullptr && order->next == nullptr && order->field != nullptr && order->field->tTree != 0) {
        bool mixed = cursor->selection.idCount != 0; // records of an OR chain's indexed parts
        dbFieldDescriptor* fd = order->field;
        if (condition->code == dbvmVoid) {
            if (order->ascending) {
                dbTreeIndex::traverseForward(db, fd->tTree, cursor);
            } else {
                dbTreeIndex::traverseBackward(db, fd->tTree, cursor);
            }
        } else if (order->ascending) {
            dbTreeIndex::traverseForwardWithCondition(db, fd->tTree, cursor, condition);
        } else {
            dbTreeIndex::traverseBackwardWithCondition(db, fd->tTree, cursor, condition);
        }
        // Records already selected by an OR chain's indexed parts come before the walked ones, so
        // the mixed selection is sorted.
        if (mixed) {
            cursor->selection.sort(db, order);
        }
        return;
    }
    char const* row = tableRowOf(db, cursor);
    // A parallel scan needs an empty selection, more than one thread, a table of at least
    // parallelScanThreshold rows and an unlimited selection, since the shares cannot stop at a
    // limit.
    if (cursor->selection.idCount == 0 && db->parThreads > 1 &&
        dbTableRow::get(row, dbTableRow::nRows) >= parallelScanThreshold && cursor->selectionLimit >= 2000000000u) {
        selector.parallelScan(cursor, condition);
        return;
    }
    if (!cursor->isLimitReached()) {
        selector.scan(cursor, condition);
    }
    // A scan selects in row order, so any order needs a sort.
    if (order != nullptr) {
        cursor->selection.sort(db, order);
    }
}

// Index searches evaluate a filter through this; the cursor layer installs
// the hook that adds what they find to the selection.
bool evaluateConditionHook(dbDatabase* db, N* condition, oid_t id, dbAnyCursor* cursor)
{
    // Passes no table row, so the condition evaluation below looks it up from the cursor's table.
    return db->evaluateCondition(condition, id, nullptr, cursor);
}

// The comma expression installs the hook while static variables are initialized; the bool exists
// only so the assignment runs.
bool const conditionHookInstalled = (dbIndexHooks.evaluateCondition = &evaluateConditionHook, true);

} // namespace

bool dbDatabase::evaluateCondition(dbExprNode* condition, oid_t id, char const* tableRow, dbAnyCursor* cursor)
{
    // A record that is dead, or shorter than the table's fixed part, fails the condition without
    // being evaluated.
    if (!isLiveRecord(id, cursor->table->fixedSize)) {
        return false; // an index of a damaged file named no record of the table
    }
    if (tableRow == nullptr) {
        tableRow = getObject(cursor->table->tableId);
    }
    return evaluateCondition(condition, id, tableRow, cursor->paramBase);
}

bool dbDatabase::select(dbAnyCursor* cursor, dbQuery& query)
{
    dbAssertText(opened, "opened");
    dbAssertText(threadContext.get() != nullptr, "ctx != NULL");
    // Compiles the query for the cursor's table, or reuses the tree compiled for it before.
    if (!query.prepare(cursor->table, *dbCompiler::forThread(this))) {
        return false;
    }
    // A cursor for update takes an exclusive lock; any other takes a shared lock.
    if (!beginTransaction(cursor->type == dbCursorForUpdate ? dbExclusiveLock : dbSharedLock)) {
        return false;
    }
    try {
        selectByQuery(this, cursor, query);
    } catch (dbQueryRuntimeError const&) {
        // reported already; what was selected is not an answer
        cursor->selection.clear();
        // Clears the cursor's current record and its whole-table and duplicate flags together with
        // the selection, so the failed select leaves an empty cursor behind.
        cursor->currId = 0;
        cursor->wholeTable = false;
        cursor->checkDuplicates = false;
        return false;
    }
    return true;
}

bool dbDatabase::followReferences(dbAnyCursor* cursor, dbQuery& query)
{
    // Starts no transaction and does not move the cursor into the thread's list; false means the
    // selection limit was reached.
    SearchState state;
    Selector selector(this, query, state);
    selector.followReferences(cursor);
    if (query.orderList != nullptr) {
        cursor->selection.sort(this, query.orderList);
    }
    return !cursor->isLimitReached();
}
