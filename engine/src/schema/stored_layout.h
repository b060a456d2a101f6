#pragma once
// The layout of a table's records as its stored definition row describes it,
// read from the row alone. The layout rules make every offset and size follow
// from the field types in order, so a definition that an older program wrote
// is one the rules produce, and a damaged one (an offset, size, type or name
// changed) contradicts itself. Records are then proven against the layout.

#include <cstdint>
#include <string_view>
#include <vector>

class dbStoredLayout {
public:
    // Reads a definition row of `size` bytes that dbTableRow::validRow
    // accepted; false when the definition is not one the layout rules
    // produce, or its names do not follow one another as a definition is
    // written.
    bool read(const uint8_t *row, uint32_t size);
    // Whether a record of the table of `size` bytes lies as the writer lays
    // one out: the fixed part, then every string and array in field order,
    // each string with its one NUL at its end, each array aligned for its
    // elements, the parts of an array's elements behind its elements, no
    // gap, no overlap, nothing behind the last part.
    // An array of inverse references is the exception, as their upkeep
    // leaves it (see holds in the source).
    bool holds(const uint8_t *record, uint32_t size) const;

    // A reference or an array of references of the record itself (not inside
    // an array element), with what its definition names; the names point
    // into the row read.
    struct Reference {
        std::string_view name, target, inverse;
        uint32_t slot; // offset of the id, or of the array's size and offset words
        bool array;
    };
    const std::vector<Reference> &references() const { return refs; }

private:
    // A string or array field: where its size and offset words lie (from the
    // start of the record or of its array element) and, for an array, the
    // size and alignment of an element and the strings and arrays inside
    // each element, at [firstInner, innerEnd) of `varFields`. `upkept`: an
    // array of inverse references, which the inverse upkeep changes in place.
    struct VarField {
        uint32_t slot;
        uint32_t elementSize; // 0 for a string
        uint32_t elementAlign;
        uint32_t firstInner, innerEnd;
        bool upkept;
    };
    // Where the next part may start while the parts are walked in order.
    struct Position {
        uint64_t at;
        bool afterUpkept; // behind an upkept array, which may have lost elements
    };
    class Reader;
    bool inOrder(uint32_t from, uint32_t to, const uint8_t *record, uint64_t base, uint32_t size, Position &next,
                 uint32_t moved) const;

    std::vector<VarField> varFields; // the record's own first, [0, topCount)
    std::vector<Reference> refs;
    uint32_t topCount = 0;
    uint32_t fixedSize = 0;
    bool anyUpkept = false;
};
