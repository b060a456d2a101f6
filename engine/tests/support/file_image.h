#pragma once
// The committed state of a database file image, for tests that read and
// damage a file's bytes in place.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "class.h"
#include "database.h"

namespace stockora::test {

// The stored layout of a table definition row (from the start of its record)
// and of one of its field entries, whose strings count from the entry's
// start. The tests state it apart from the engine, so that a slip in the
// engine's own definition is caught.
constexpr size_t tableNameSlot = 12, tableFieldsSlot = 20, tableFixedSize = 28, tableRows = 32, tableColumns = 36,
                 tableFirstRow = 40, tableLastRow = 44;
constexpr size_t entryName = 0, entryTable = 8, entryInverse = 16, entryType = 24, entryOffset = 28, entrySize = 32,
                 entryHash = 36, entryTree = 40, entryBytes = 44;

struct FileImage {
    std::string &bytes;

    dbFileHeader *header() { return (dbFileHeader *)bytes.data(); }
    dbRootRecord &committed() { return header()->root[header()->committedRoot]; }
    dbRootRecord &working() { return header()->root[1 - header()->committedRoot]; }
    offs_t *index() { return (offs_t *)(bytes.data() + committed().index); }
    offs_t *workingIndex() { return (offs_t *)(bytes.data() + working().index); }
    oid_t used() { return committed().indexUsed; }
    offs_t pos(oid_t id) { return index()[id] & ~dbInternalObjectMarker; }
    char *object(oid_t id) { return bytes.data() + pos(id); }
    dbRecord &record(oid_t id) { return *(dbRecord *)object(id); }
    uint32_t word(oid_t id, size_t at)
    {
        uint32_t v;
        memcpy(&v, object(id) + at, 4);
        return v;
    }
    void setWord(oid_t id, size_t at, uint32_t v) { memcpy(object(id) + at, &v, 4); }
    // An index entry, in both indices of a clean file (the twins they are).
    void setEntry(oid_t id, offs_t e, bool clean = true)
    {
        index()[id] = e;
        if (clean)
            workingIndex()[id] = e;
    }
    // The definition row of the named table, 0 when none.
    oid_t table(const char *name)
    {
        for (oid_t id = word(dbMetaTableId, tableFirstRow); id != 0; id = record(id).next) {
            dbVarPart vp;
            memcpy(&vp, object(id) + tableNameSlot, sizeof vp);
            if (vp.size != 0 && strcmp(object(id) + vp.offs, name) == 0)
                return id;
        }
        return 0;
    }
    // A table's rows in chain order, from its first to its last (at most 10,000).
    std::vector<oid_t> rows(const char *name)
    {
        std::vector<oid_t> ids;
        const oid_t last = word(table(name), tableLastRow);
        for (oid_t id = word(table(name), tableFirstRow); id != 0 && ids.size() < 10000; id = record(id).next) {
            ids.push_back(id);
            if (id == last)
                break;
        }
        return ids;
    }
    // Where field entry i of a table's definition starts in its row.
    size_t field(const char *table, uint32_t i)
    {
        return word(this->table(table), tableFieldsSlot + 4) + entryBytes * i;
    }
    // Clears the committed bitmap's bits over [from, from + length).
    void freeBits(uint64_t from, uint64_t length) { markBits(from, length, false); }
    // Sets them.
    void useBits(uint64_t from, uint64_t length) { markBits(from, length, true); }
    void markBits(uint64_t from, uint64_t length, bool used)
    {
        for (uint64_t q = from / 16; q < (from + length + 15) / 16; q++) {
            const offs_t page = index()[dbFirstBitmapId + oid_t(q / 32768)] - dbPageObject;
            const char bit = char(1u << (q % 8));
            char &byte = bytes[page + (q % 32768) / 8];
            byte = used ? char(byte | bit) : char(byte & ~bit);
        }
    }
};

} // namespace stockora::test
