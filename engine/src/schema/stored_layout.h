#pragma once
// The layout of a table's records as its stored definition row describes it,
// read from the row alone. The layout rules make every offset and size follow
// from the field types in order, so a definition that an older program wrote
// is one the rules produce, and a damaged one (an offset, size, type or name
// changed) contradicts itself. Records are then proven against the layout.

#include <cstdint>
#include <vector>

class dbStoredLayout {
public:
    // Reads a definition row that dbTableRow::validRow accepted; false when
    // the definition is not one the layout rules produce.
    bool read(const uint8_t *row);
    // Whether a record of the table holds the fixed part and every string and
    // array inside its `size` bytes behind it, each string ending in its NUL.
    bool holds(const uint8_t *record, uint32_t size) const;

private:
    // A string or array field: where its size and offset words lie (from the
    // start of the record or of its array element) and, for an array, the
    // size of an element and the strings and arrays inside each element, at
    // [firstInner, innerEnd) of `varFields`.
    struct VarField {
        uint32_t slot;
        uint32_t elementSize; // 0 for a string
        uint32_t firstInner, innerEnd;
    };
    class Reader;
    bool inside(uint32_t from, uint32_t to, const uint8_t *record, uint64_t at, uint32_t size,
                uint64_t &budget) const;

    std::vector<VarField> varFields; // the record's own first, [0, topCount)
    uint32_t topCount = 0;
    uint32_t fixedSize = 0;
};
