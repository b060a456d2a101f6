#pragma once
// The committed state of a database file image held in a string, read and
// damaged in place by tests that open damaged files.

#include <cstring>
#include <string>
#include <vector>

#include "class.h"
#include "database.h"

namespace stockora::test {

struct FileImage {
    // Offsets in a table definition row.
    static constexpr size_t firstRowAt = 40, fieldsAt = 24, nameSlot = 12;

    std::string &bytes;

    dbFileHeader *header() { return (dbFileHeader *)bytes.data(); }
    dbRootRecord &committed() { return header()->root[header()->committedRoot]; }
    dbRootRecord &working() { return header()->root[1 - header()->committedRoot]; }
    offs_t *index() { return (offs_t *)(bytes.data() + committed().index); }
    offs_t *workingIndex() { return (offs_t *)(bytes.data() + working().index); }
    oid_t used() { return committed().indexUsed; }
    // An object as the committed index places it (kind bits cleared).
    char *object(oid_t id) { return bytes.data() + (index()[id] & ~dbInternalObjectMarker); }
    uint32_t word(oid_t id, size_t at)
    {
        uint32_t v;
        memcpy(&v, object(id) + at, 4);
        return v;
    }
    void setWord(oid_t id, size_t at, uint32_t v) { memcpy(object(id) + at, &v, 4); }
    // An index entry, in both indices of a clean file (the twins they are).
    void setEntry(oid_t id, offs_t e, bool clean)
    {
        index()[id] = e;
        if (clean)
            workingIndex()[id] = e;
    }
    // The definition row of the named table.
    oid_t table(const char *name)
    {
        for (oid_t id = word(dbMetaTableId, firstRowAt); id != 0; id = ((dbRecord *)object(id))->next) {
            dbVarPart vp;
            memcpy(&vp, object(id) + nameSlot, sizeof vp);
            if (vp.size != 0 && strcmp(object(id) + vp.offs, name) == 0)
                return id;
        }
        return 0;
    }
    // The table's rows in list order (the first hundred).
    std::vector<oid_t> rows(const char *name)
    {
        std::vector<oid_t> ids;
        for (oid_t id = word(table(name), firstRowAt); id != 0 && ids.size() < 100;
             id = ((dbRecord *)object(id))->next)
            ids.push_back(id);
        return ids;
    }
    // Where field entry i of a table's definition starts in the row.
    size_t field(const char *table, uint32_t i)
    {
        return word(this->table(table), fieldsAt) + size_t(dbTableDescriptor::fieldDefinitionSize) * i;
    }
};

} // namespace stockora::test
