/*
 * Fills a buffer with the metatable's own definition record as the format lays it out, so tests
 * can compare it with what the engine writes for a new file. A 48-byte fixed part is followed by
 * sixteen 44-byte field entries and then their strings. Each entry points to its name and to two
 * empty strings by offsets counted from the entry's start.
 */
#include "metatable_bytes.h"

#include <cstdint>
#include <cstring>

namespace stockora::test {

// Written out by hand from the format, apart from the descriptors, so that the
// engine's own writer is checked against an independent image.
void writeExpectedMetatableDefinition(char *rec)
{
    struct Field {
        const char *name;
        int type, size, offset;
    };
    static const Field fields[] = {
        {"name", 7, 8, 12},
        {"fields", 9, 8, 20},
        {"fields[]", 19, 44, 0},
        {"fields[].name", 7, 8, 0},
        {"fields[].tableName", 7, 8, 8},
        {"fields[].inverse", 7, 8, 16},
        {"fields[].type", 3, 4, 24},
        {"fields[].offset", 3, 4, 28},
        {"fields[].size", 3, 4, 32},
        {"fields[].hashTable", 8, 4, 36},
        {"fields[].tTree", 8, 4, 40},
        {"fixedSize", 3, 4, 28},
        {"nRows", 3, 4, 32},
        {"nColumns", 3, 4, 36},
        {"firstRow", 8, 4, 40},
        {"lastRow", 8, 4, 44},
    };
    const int nFields = sizeof(fields) / sizeof(fields[0]);
    auto put = [rec](size_t at, uint32_t v) { memcpy(rec + at, &v, 4); };
    const uint32_t namesStart = 48 + 44 * nFields; // 752
    // 752 bytes of entries, 10 for "Metatable" and its terminator, and 223 for the sixteen names
    // with three bytes each: 985 in all.
    uint32_t size = namesStart + (uint32_t)strlen("Metatable") + 1;
    for (const Field &f : fields)
        size += (uint32_t)strlen(f.name) + 3;
    // Clearing the whole record first supplies the zero bytes of the empty table and inverse
    // strings and of every unwritten slot.
    memset(rec, 0, size);
    put(0, size);
    put(12, 10);
    put(16, namesStart);
    put(20, nFields);
    put(24, 48);
    put(28, 48); // fixedSize
    put(32, 0);  // nRows
    put(36, 5);  // nColumns
    strcpy(rec + namesStart, "Metatable");
    uint32_t text = namesStart + 10;
    for (int k = 0; k < nFields; k++) {
        uint32_t entry = 48 + 44 * k;
        uint32_t len = (uint32_t)strlen(fields[k].name) + 1;
        put(entry + 0, len);
        put(entry + 4, text - entry);
        strcpy(rec + text, fields[k].name);
        text += len;
        put(entry + 8, 1);
        // The empty table name is the single zero byte right after the field's name, and the
        // inverse is the byte after that.
        put(entry + 12, text - entry);
        text += 1;
        put(entry + 16, 1);
        put(entry + 20, text - entry);
        text += 1;
        put(entry + 24, fields[k].type);
        put(entry + 28, fields[k].offset);
        put(entry + 32, fields[k].size);
    }
}

} // namespace stockora::test
