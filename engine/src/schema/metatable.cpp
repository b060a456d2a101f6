// The metatable's descriptors and the stored form of a table definition.

#include "class.h"
#include "schema/table_row.h"
#include "storage/unaligned.h"

#include <cstring>

namespace {

using dbUnaligned::save;

dbFieldDescriptor* describeTableDef()
{
    // The DB_FIELD macros below refer to a type named dbRecordType, which this typedef supplies.
    typedef dbTableDef dbRecordType;
    return &(DB_FIELD(name), DB_FIELD(fields), DB_FIELD(fixedSize), DB_FIELD(nRows),
             DB_FIELD(nColumns), DB_FIELD(firstRow), DB_FIELD(lastRow));
}

// Packs a string behind the previous ones; `base` is where its offset counts from.
size_t putString(uint8_t* base, uint8_t* slot, size_t offs, char const* s)
{
    // The size counts the terminator, so a null string takes one zero byte; e.g. "abc" at offset
    // 40 writes 4 bytes, stores {4, 40} in the slot and returns 44 for the next string.
    size_t size = (s == nullptr ? 0 : std::strlen(s)) + 1;
    if (s != nullptr) {
        std::memcpy(base + offs, s, size);
    } else {
        base[offs] = 0;
    }
    save(slot, dbVarPart{static_cast<uint32_t>(size), static_cast<uint32_t>(offs)});
    return offs + size;
}

} // namespace

dbFieldDescriptor* dbDateTime::describeComponents()
{
    // Same pattern: DB_KEY and DB_METHOD expect dbRecordType to name the described type.
    typedef dbDateTime dbRecordType;
    return &(DB_KEY(stamp, IndexHash | IndexTree), DB_METHOD(year), DB_METHOD(month),
             DB_METHOD(day), DB_METHOD(dayOfYear), DB_METHOD(dayOfWeek), DB_METHOD(hour),
             DB_METHOD(minute), DB_METHOD(second));
}

dbTableDescriptor& dbMetaTableDescriptor()
{
    // A function-local static is built once, on the first call, and every later call returns the
    // same descriptor.
    static dbTableDescriptor table("Metatable", sizeof(dbTableDef), &describeTableDef,
                                   dbTableDescriptor::Unregistered{});
    return table;
}

size_t dbMetaTableDefinitionSize()
{
    dbTableDescriptor& meta = dbMetaTableDescriptor();
    // The stored form is the fixed part, one entry per field, then all the strings packed behind
    // them.
    return dbTableDescriptor::definitionFixedSize +
           dbTableDescriptor::fieldDefinitionSize * meta.fieldCount + meta.definitionNamesSize();
}

void dbStoreMetaTableDefinition(uint8_t* record)
{
    size_t size = dbMetaTableDefinitionSize();
    // The buffer is zeroed first so that every byte storeDefinition leaves unset reads as zero.
    std::memset(record, 0, size);
    dbMetaTableDescriptor().storeDefinition(record);
    // The total size goes into the leading 32-bit word, after storeDefinition has filled the rest.
    save(record, static_cast<uint32_t>(size));
    // Files have always recorded 5 columns for the metatable's own row; nothing reads it.
    dbTableRow::put(record, dbTableRow::nColumns, 5);
}

size_t dbTableDescriptor::definitionNamesSize() const
{
    size_t size = std::strlen(name) + 1;
    for (dbFieldDescriptor* fd = firstStored; fd != nullptr; fd = fd->nextStored) {
        // The 3 covers the three terminators storeDefinition writes per field, since the table and
        // inverse names are stored as empty strings when absent; e.g. a field "x" with neither
        // adds 4 bytes.
        size += std::strlen(fd->fullName) + 3;
        if (fd->inverseName != nullptr) {
            size += std::strlen(fd->inverseName);
        }
        if (fd->refTable != nullptr) {
            size += std::strlen(fd->refTable->name);
        }
    }
    return size;
}

void dbTableDescriptor::storeDefinition(uint8_t* row) const
{
    // Strings begin after the fixed part and all fieldCount entries, so fieldCount must be no less
    // than the number of fields on the firstStored chain.
    size_t offs = definitionFixedSize + size_t(fieldDefinitionSize) * fieldCount;
    using dbTableRow::put;
    offs = putString(row, row + dbTableRow::name, offs, name);
    // Field entries start right after the fixed part.
    save(row + dbTableRow::fields, dbVarPart{fieldCount, definitionFixedSize});
    put(row, dbTableRow::fixedSize, fixedSize);
    // A freshly stored definition describes a table with no rows, so the row count and both row
    // links start at zero.
    put(row, dbTableRow::nRows, 0);
    put(row, dbTableRow::nColumns, nColumns);
    put(row, dbTableRow::firstRow, 0);
    put(row, dbTableRow::lastRow, 0);
    uint8_t* entry = row + definitionFixedSize;
    for (dbFieldDescriptor* fd = firstStored; fd != nullptr; fd = fd->nextStored) {
        // each entry's strings count from the entry's start
        size_t rel = offs - size_t(entry - row);
        rel = putString(entry, entry + dbTableRow::fieldName, rel, fd->fullName);
        rel = putString(entry, entry + dbTableRow::fieldTable, rel,
                        fd->refTable != nullptr ? fd->refTable->name : "");
        rel = putString(entry, entry + dbTableRow::fieldInverse, rel,
                        fd->inverseName != nullptr ? fd->inverseName : "");
        // Back to an absolute offset, so the next entry's strings follow this one's.
        offs = size_t(entry - row) + rel;
        put(entry, dbTableRow::fieldType, uint32_t(fd->type));
        put(entry, dbTableRow::fieldOffset, uint32_t(fd->storedOffset));
        put(entry, dbTableRow::fieldSize, fd->storedSize);
        put(entry, dbTableRow::fieldHash, fd->hashTable);
        put(entry, dbTableRow::fieldTree, fd->tTree);
        entry += fieldDefinitionSize;
    }
}
