// Reading a stored table definition as the layout of its records, and
// proving records against it. The rules are those by which a table
// descriptor lays out its fields: stored fields in declaration order at their
// natural alignment after the record header, a structure inline at the
// offsets of its components, an array element laid out from 0.

#include "schema/stored_layout.h"

#include "class.h"
#include "schema/table_row.h"
#include "storage/unaligned.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

using namespace dbTableRow;

namespace {

// Deeper than any record type nests structures and arrays; it bounds the
// recursion a damaged definition could ask for.
constexpr unsigned maxNesting = 32;

uint64_t roundUp(uint64_t n, uint64_t align)
{
    return align <= 1 ? n : (n + align - 1) / align * align;
}

// Whether `size` bytes are a string as the writer stores one: its NUL last
// and nowhere before, so that it reads as long as its stored size says.
bool oneClosingNul(const char *bytes, uint32_t size)
{
    return size != 0 && bytes[size - 1] == 0 && std::memchr(bytes, 0, size - 1) == nullptr;
}

// A name as a definition stores it: at least `minSize` bytes with its NUL.
bool storedName(const uint8_t *base, size_t slot, uint32_t minSize, std::string_view &text)
{
    const dbVarPart vp = dbUnaligned::load<dbVarPart>(base + slot);
    const char *bytes = (const char *)base + vp.offs;
    if (vp.size < minSize || !oneClosingNul(bytes, vp.size))
        return false;
    text = std::string_view(bytes, vp.size - 1);
    return true;
}

} // namespace

// Walks the field entries in stored order, laying each field out again from
// the types and sizes met so far and comparing with what the entry says.
class dbStoredLayout::Reader {
public:
    struct Node {
        uint32_t slot, elementSize, elementAlign;
        bool upkept;
        std::vector<Node> inner;
    };
    // Where a field was placed, and the table it names.
    struct Placed {
        uint32_t type, offset, size;
        std::string_view table;
    };

    Reader(const uint8_t *row, std::vector<Reference> &refs) : row(row), count(fieldCount(row)), refs(refs) {}

    bool atEnd() const { return next == count; }

    // The next entry as a field of the ring named by `prefix` (an array
    // element when `element`), placed at the running offset `fixed`; its
    // strings and arrays go to `out`.
    bool field(std::string_view prefix, bool element, bool inArray, unsigned depth, uint64_t &fixed, uint32_t &align,
               std::vector<Node> &out, Placed &placed)
    {
        if (next >= count || depth > maxNesting)
            return false;
        const uint8_t *e = entry(row, next++);
        std::string_view name, table, inverse;
        if (!storedName(e, fieldName, 2, name) || !storedName(e, fieldTable, 1, table) ||
            !storedName(e, fieldInverse, 1, inverse) || name.substr(0, prefix.size()) != prefix)
            return false;
        const std::string_view own = name.substr(prefix.size());
        if (element ? own != "[]" : own.empty() || own.find_first_of(".[") != std::string_view::npos)
            return false;
        names.push_back(name);
        const uint32_t type = get(e, fieldType), offset = get(e, fieldOffset), size = get(e, fieldSize);
        const bool indexed = get(e, fieldHash) != 0 || get(e, fieldTree) != 0;
        // Only a reference names a table; only a reference or an array of
        // them outside arrays has an inverse; only a plain field outside
        // arrays has an index.
        if ((!table.empty() && type != dbField::tpReference) ||
            (!inverse.empty() && (inArray || (type != dbField::tpReference && type != dbField::tpArray))) ||
            (indexed && (inArray || type == dbField::tpArray || type == dbField::tpStructure)))
            return false;
        const bool topLevel = prefix.empty();
        uint32_t fieldAlign = 0;
        switch (type) {
        case dbField::tpString:
            fieldAlign = 4;
            if (size != sizeof(dbVarPart))
                return false;
            out.push_back({offset, 0, 1, false, {}});
            break;
        case dbField::tpReference:
            fieldAlign = 4;
            if (size != sizeof(oid_t))
                return false;
            if (topLevel)
                refs.push_back({name, table, inverse, offset, false});
            break;
        case dbField::tpArray: {
            fieldAlign = 4;
            if (size != sizeof(dbVarPart))
                return false;
            uint64_t elementFixed = 0;
            uint32_t elementAlign = 1;
            Node array{offset, 0, 0, false, {}};
            Placed elem{};
            if (!field(name, true, true, depth + 1, elementFixed, elementAlign, array.inner, elem))
                return false;
            if (!inverse.empty() && elem.type != dbField::tpReference)
                return false;
            array.elementSize = elem.size;
            array.elementAlign = elementAlign;
            array.upkept = !inverse.empty();
            if (topLevel && elem.type == dbField::tpReference)
                refs.push_back({name, elem.table, inverse, offset, true});
            out.push_back(std::move(array));
            break;
        }
        case dbField::tpStructure: {
            // No place of its own: it spans its components, at least one.
            const std::string inner = std::string(name) + ".";
            uint32_t componentAlign = 1;
            Placed first{}, component{};
            bool any = false;
            while (!atEnd() && nameAt(next).substr(0, inner.size()) == inner) {
                if (!field(inner, false, inArray, depth + 1, fixed, componentAlign, out, any ? component : first))
                    return false;
                any = true;
            }
            if (!any || offset != first.offset || size != roundUp(fixed - first.offset, componentAlign))
                return false;
            align = std::max(align, componentAlign);
            placed = {type, offset, size, table};
            return true;
        }
        case dbField::tpRawBinary:
            fieldAlign = size; // a raw member aligns on its own size
            if (size == 0)
                return false;
            break;
        default:
            fieldAlign = dbField::scalarSize(type);
            if (fieldAlign == 0 || size != fieldAlign)
                return false;
            break;
        }
        fixed = roundUp(fixed, fieldAlign);
        if (offset != fixed)
            return false;
        fixed += size;
        if (fixed > UINT32_MAX)
            return false;
        align = std::max(align, fieldAlign);
        placed = {type, offset, size, table};
        return true;
    }

    // Whether two entries carry one name.
    bool namesRepeat()
    {
        std::sort(names.begin(), names.end());
        return std::adjacent_find(names.begin(), names.end()) != names.end();
    }

private:
    std::string_view nameAt(uint32_t i) const { return text(entry(row, i), fieldName); }

    const uint8_t *row;
    uint32_t count;
    uint32_t next = 0;
    std::vector<std::string_view> names;
    std::vector<Reference> &refs;
};

namespace {

// Whether a definition's names lie as storeDefinition writes them: its
// entries right after the fixed part, then the table's name, then for each
// entry its name, table name and inverse, one behind the other, the last
// ending the row. A name moved onto the tail of another would otherwise
// read as another name, and its field as one the program removed.
bool namesInOrder(const uint8_t *row, uint32_t size)
{
    const uint32_t n = fieldCount(row);
    if (fieldsOffset(row) != dbTableDescriptor::definitionFixedSize)
        return false;
    uint64_t at = dbTableDescriptor::definitionFixedSize + uint64_t(n) * dbTableDescriptor::fieldDefinitionSize;
    auto follows = [&](const uint8_t *base, size_t slot) {
        const dbVarPart vp = dbUnaligned::load<dbVarPart>(base + slot);
        if (uint64_t(base - row) + vp.offs != at)
            return false;
        at += vp.size;
        return true;
    };
    if (!follows(row, dbTableRow::name))
        return false;
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t *e = entry(row, i);
        if (!follows(e, fieldName) || !follows(e, fieldTable) || !follows(e, fieldInverse))
            return false;
    }
    return at == size;
}

} // namespace

bool dbStoredLayout::read(const uint8_t *row, uint32_t size)
{
    varFields.clear();
    refs.clear();
    topCount = 0;
    anyUpkept = false;
    std::string_view tableName;
    if (!storedName(row, dbTableRow::name, 2, tableName) || !namesInOrder(row, size))
        return false;
    Reader reader(row, refs);
    uint64_t fixed = dbRecordHeaderSize;
    uint32_t align = 1, columns = 0;
    std::vector<Reader::Node> top;
    for (; !reader.atEnd(); columns++) {
        Reader::Placed placed{};
        if (!reader.field("", false, false, 0, fixed, align, top, placed))
            return false;
    }
    if (get(row, dbTableRow::nColumns) != columns || get(row, dbTableRow::fixedSize) != fixed || reader.namesRepeat())
        return false;
    fixedSize = uint32_t(fixed);
    // Each ring's fields side by side, the rings inside its arrays after it.
    auto place = [this](auto &self, const std::vector<Reader::Node> &nodes, uint32_t at) -> void {
        for (size_t k = 0; k < nodes.size(); k++)
            varFields[at + k] = {nodes[k].slot, nodes[k].elementSize, nodes[k].elementAlign, 0, 0, nodes[k].upkept};
        for (size_t k = 0; k < nodes.size(); k++) {
            if (nodes[k].inner.empty())
                continue;
            const uint32_t first = uint32_t(varFields.size());
            varFields.resize(first + nodes[k].inner.size());
            varFields[at + k].firstInner = first;
            varFields[at + k].innerEnd = first + uint32_t(nodes[k].inner.size());
            self(self, nodes[k].inner, first);
        }
    };
    topCount = uint32_t(top.size());
    varFields.resize(topCount);
    place(place, top, 0);
    for (uint32_t k = 0; k < topCount; k++)
        anyUpkept = anyUpkept || varFields[k].upkept;
    return true;
}

// The writer (storeRecordFields, and convertRecord and copyRecordExcept
// alike) lays the parts out in one pass: a string at the running offset, an
// array at the running offset rounded up to its element's alignment, counted
// from the start of the record or of the element that holds it, then the
// parts of its elements one element after another; the record ends with the
// last part. Two exceptions, both made by the inverse upkeep on an array of
// inverse references: it takes elements out in place, leaving a gap behind
// the array, and when the array grows it may move it behind every other
// part, with room to spare after it. An empty array that a conversion added
// has offset 0.
bool dbStoredLayout::holds(const uint8_t *record, uint32_t size) const
{
    if (size < fixedSize)
        return false;
    Position next{fixedSize, false};
    if (inOrder(0, topCount, record, 0, size, next, topCount))
        return true;
    if (!anyUpkept)
        return false;
    // The upkept array that lies furthest in may be the one moved behind the rest.
    uint32_t moved = topCount, furthest = 0;
    for (uint32_t k = 0; k < topCount; k++) {
        const uint32_t offs = dbUnaligned::load<dbVarPart>(record + varFields[k].slot).offs;
        if (varFields[k].upkept && offs > furthest) {
            moved = k;
            furthest = offs;
        }
    }
    next = {fixedSize, false};
    return moved != topCount && inOrder(0, topCount, record, 0, size, next, moved);
}

// Walks the parts of varFields[from, to), of the record or of the array
// element at `base`, from `next` on; the part `moved` (a top-level index, or
// topCount for none) is left out of the order and must lie behind all of it.
bool dbStoredLayout::inOrder(uint32_t from, uint32_t to, const uint8_t *record, uint64_t base, uint32_t size,
                             Position &next, uint32_t moved) const
{
    // Whether a part aligned to `align` may start at `start`: where the writer
    // puts the next part, or, behind an upkept array, where it would have put
    // it behind some number of elements more.
    auto placedAt = [&](uint64_t start, uint32_t align) {
        if (!next.afterUpkept)
            return start == base + roundUp(next.at - base, align);
        return start >= next.at && roundUp(start - (start - next.at) % sizeof(oid_t), align) == start;
    };
    for (uint32_t k = from; k < to; k++) {
        const VarField &f = varFields[k];
        const dbVarPart vp = dbUnaligned::load<dbVarPart>(record + base + f.slot);
        const uint64_t start = base + vp.offs;
        if (f.elementSize == 0) {
            if (!placedAt(start, 1) || start + vp.size > size || !oneClosingNul((const char *)record + start, vp.size))
                return false;
            next = {start + vp.size, false};
            continue;
        }
        if (k == moved && from == 0)
            continue;
        if (vp.size == 0 && vp.offs == 0)
            continue; // added by a conversion: nothing is read at it
        const uint64_t end = start + uint64_t(vp.size) * f.elementSize;
        if (!placedAt(start, f.elementAlign) || end > size)
            return false;
        next = {end, f.upkept};
        for (uint64_t i = 0; i < vp.size && f.firstInner != f.innerEnd; i++) {
            if (!inOrder(f.firstInner, f.innerEnd, record, start + i * f.elementSize, size, next, topCount))
                return false;
        }
    }
    if (from != 0)
        return true;
    if (!anyUpkept)
        return next.at == size;
    if (next.at > size)
        return false;
    if (moved == topCount)
        return true;
    // The moved array lies behind every other part, aligned, inside the record.
    const dbVarPart vp = dbUnaligned::load<dbVarPart>(record + varFields[moved].slot);
    return vp.offs >= next.at && vp.offs % sizeof(oid_t) == 0 && vp.offs + uint64_t(vp.size) * sizeof(oid_t) <= size;
}
