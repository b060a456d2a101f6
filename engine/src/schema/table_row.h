#pragma once
// Reading and writing the stored rows of the metatable (table definitions)
// and their field entries, byte for byte as the file holds them.

#include "class.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace dbTableRow {

// Offsets in a table definition row.
constexpr size_t name = 12, fields = 20, fixedSize = 28, nRows = 32, nColumns = 36, firstRow = 40,
                 lastRow = 44;
// Offsets in one field entry (44 bytes); its strings count from the entry's start.
constexpr size_t fieldName = 0, fieldTable = 8, fieldInverse = 16, fieldType = 24,
                 fieldOffset = 28, fieldSize = 32, fieldHash = 36, fieldTree = 40;

inline uint32_t get(uint8_t const* p, size_t at)
{
    uint32_t v;
    std::memcpy(&v, p + at, sizeof v);
    return v;
}

inline void put(uint8_t* p, size_t at, uint32_t v) { std::memcpy(p + at, &v, sizeof v); }

// The text of a stored string (its bytes without the closing NUL); `base` is
// where its offset counts from. The row has been checked by validRow.
inline std::string_view text(uint8_t const* base, size_t slot)
{
    dbVarPart vp;
    std::memcpy(&vp, base + slot, sizeof vp);
    if (vp.size == 0) {
        return {};
    }
    return std::string_view(reinterpret_cast<char const*>(base + vp.offs), vp.size - 1);
}

inline uint32_t fieldCount(uint8_t const* row) { return get(row, fields); }

inline uint8_t* entry(uint8_t* row, uint32_t i)
{
    return row + get(row, fields + 4) + size_t(dbTableDescriptor::fieldDefinitionSize) * i;
}
inline uint8_t const* entry(uint8_t const* row, uint32_t i)
{
    return row + get(row, fields + 4) + size_t(dbTableDescriptor::fieldDefinitionSize) * i;
}

// Whether every string and field entry of a row lies inside its `size` bytes,
// the strings after the entries, and every field type is one a table stores,
// so that a damaged file is refused instead of read out of bounds.
bool validRow(uint8_t const* row, uint32_t size);

} // namespace dbTableRow
