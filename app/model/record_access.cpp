/*
 * Binds unbound registered tables to metatable rows in two passes. The first pass, under a shared
 * lock, walks the metatable's row chain for a row with each table's name. It compares that row's
 * definition, with the record-dependent words zeroed, against the one built from the registered
 * type, and any difference ends the call before anything is bound. The second pass allocates a
 * metatable row under an exclusive lock for each table with no stored row, then links every
 * planned table.
 */
#include "model/record_access.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace recordAccess {
namespace {

// Offsets in a table's row of the metatable.
constexpr size_t rowCount = 32, firstRow = 40, lastRow = 44;

// memcpy reads a native-order word at any byte offset, with no alignment or aliasing concern.
uint32_t loadWord(const char *p, size_t at)
{
    uint32_t v;
    std::memcpy(&v, p + at, 4);
    return v;
}

void storeWord(char *p, size_t at, uint32_t v)
{
    std::memcpy(p + at, &v, 4);
}

// A table's definition row as the registered type describes it, header included.
std::vector<uint8_t> definitionRow(dbTableDescriptor *t)
{
    size_t size = dbTableDescriptor::definitionFixedSize
        + size_t(dbTableDescriptor::fieldDefinitionSize) * t->fieldCount + t->definitionNamesSize();
    std::vector<uint8_t> row(size, 0);
    storeWord(reinterpret_cast<char *>(row.data()), 0, uint32_t(size));
    t->storeDefinition(row.data());
    return row;
}

// The row without what changes as records come and go (count, chain ends, index roots).
std::vector<uint8_t> comparable(const uint8_t *row, size_t size, uint32_t fieldCount)
{
    // The dbRecord header is dropped, so each offset given in row terms is shifted back by the
    // header's size before clearing.
    std::vector<uint8_t> r(row + sizeof(dbRecord), row + size);
    auto clear = [&r](size_t at) { std::memset(r.data() + at - sizeof(dbRecord), 0, 4); };
    clear(rowCount);
    clear(firstRow);
    clear(lastRow);
    for (uint32_t i = 0; i < fieldCount; ++i) {
        size_t entry = dbTableDescriptor::definitionFixedSize + size_t(dbTableDescriptor::fieldDefinitionSize) * i;
        clear(entry + 36);
        clear(entry + 40);
    }
    return r;
}

} // namespace

bool bindTables(dbDatabase &db)
{
    struct Found {
        dbTableDescriptor *table;
        oid_t row; // 0: to be created
    };
    std::vector<Found> plan;
    db.beginTransaction(dbDatabase::dbSharedLock);
    for (dbTableDescriptor *t = dbTableDescriptor::chain; t != nullptr; t = t->nextStatic) {
        if (t->tableId != 0 || db.lookupTable(t) != nullptr)
            continue;
        std::vector<uint8_t> wanted = definitionRow(t);
        oid_t match = 0;
        const char *meta = db.getObject(dbMetaTableId);
        oid_t last = loadWord(meta, lastRow);
        uint32_t n = loadWord(meta, rowCount);
        uint32_t seen = 0;
        // The walk stops at a zero id, at the last row, or after the stored row count, so a
        // damaged chain cannot loop forever.
        for (oid_t id = loadWord(meta, firstRow); id != 0 && seen < n; ++seen) {
            const char *row = db.getObject(id);
            uint32_t size = reinterpret_cast<const dbRecord *>(row)->size;
            dbVarPart name;
            std::memcpy(&name, row + 12, sizeof name);
            // The name's offset must lie inside the row, and strncmp is bounded by the bytes left
            // after it.
            if (name.offs < size && std::strncmp(row + name.offs, t->name, size - name.offs) == 0) {
                if (size != wanted.size()
                    || comparable(reinterpret_cast<const uint8_t *>(row), size, t->fieldCount)
                        != comparable(wanted.data(), wanted.size(), t->fieldCount)) {
                    std::fprintf(stderr, "Stored definition of table '%s' differs\n", t->name);
                    return false;
                }
                match = id;
                break;
            }
            if (id == last)
                break;
            id = reinterpret_cast<const dbRecord *>(row)->next;
        }
        plan.push_back({t, match});
    }
    for (const Found &f : plan) {
        oid_t id = f.row;
        if (id == 0) {
            db.beginTransaction(dbDatabase::dbExclusiveLock);
            std::vector<uint8_t> wanted = definitionRow(f.table);
            id = db.allocateRow(dbMetaTableId, wanted.size());
            char *row = db.getObjectForUpdate(id);
            // The new row's header bytes stay as allocateRow left them; only the definition after
            // the header is copied.
            std::memcpy(row + sizeof(dbRecord), wanted.data() + sizeof(dbRecord),
                        wanted.size() - sizeof(dbRecord));
        }
        db.linkTable(f.table, id);
    }
    return true;
}

} // namespace recordAccess
