#pragma once
// The stored layout of a metatable row (a table definition) and of its field
// entries, and the one way the engine reads and writes them: every word is
// reached through get and put at these offsets, byte for byte as the file
// holds it (through memcpy, since a row need not suit the host's alignment).

#include "class.h"
#include "storage/unaligned.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace dbTableRow {

// Offsets in a table definition row, after its record header: the name's
// string slot, the field entries' array slot (count, then offset), the fixed
// part of the table's records, its row count, its top-level field count and
// the first and last record of its row list.
constexpr size_t name = 12, fields = 20, fixedSize = 28, nRows = 32, nColumns = 36, firstRow = 40,
                 lastRow = 44;
// Offsets in one field entry (44 bytes); its strings count from the entry's start.
constexpr size_t fieldName = 0, fieldTable = 8, fieldInverse = 16, fieldType = 24,
                 fieldOffset = 28, fieldSize = 32, fieldHash = 36, fieldTree = 40;
static_assert(lastRow + sizeof(oid_t) == size_t(dbTableDescriptor::definitionFixedSize));
static_assert(fieldTree + sizeof(oid_t) == size_t(dbTableDescriptor::fieldDefinitionSize));

inline uint32_t get(void const* p, size_t at)
{
    return dbUnaligned::load<uint32_t>(static_cast<char const*>(p) + at);
}

inline void put(void* p, size_t at, uint32_t v) { dbUnaligned::save(static_cast<char*>(p) + at, v); }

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

// The field entries: how many, and where the first starts in the row.
inline uint32_t fieldCount(uint8_t const* row) { return get(row, fields + offsetof(dbVarPart, size)); }
inline uint32_t fieldsOffset(uint8_t const* row) { return get(row, fields + offsetof(dbVarPart, offs)); }

inline uint8_t* entry(uint8_t* row, uint32_t i)
{
    return row + fieldsOffset(row) + size_t(dbTableDescriptor::fieldDefinitionSize) * i;
}
inline uint8_t const* entry(uint8_t const* row, uint32_t i)
{
    return row + fieldsOffset(row) + size_t(dbTableDescriptor::fieldDefinitionSize) * i;
}

// Whether every string and field entry of a row lies inside its `size` bytes,
// the strings after the entries, and every field type is one a table stores,
// so that a damaged file is refused instead of read out of bounds.
bool validRow(uint8_t const* row, uint32_t size);

} // namespace dbTableRow
