#include "reconcile_support.h"

#include <cstring>

namespace stockora::test {

Registration registerTable(const char *name, size_t size, dbDescribeFunction describe)
{
    return std::make_unique<dbTableDescriptor>(name, nullptr, size, describe);
}

oid_t storeRecord(dbDatabase &db, dbTableDescriptor &table, const void *record)
{
    dbAnyReference ref;
    db.insertRecord(&table, &ref, record);
    return ref.objectId();
}

void fetchRecord(dbDatabase &db, dbTableDescriptor &table, oid_t id, void *record)
{
    dbFieldDescriptor::fetchRecordFields(table.columns, static_cast<uint8_t *>(record),
                                         (const uint8_t *)db.getObject(id));
}

uint32_t rowWord(const uint8_t *row, size_t offset)
{
    uint32_t v;
    memcpy(&v, row + offset, 4);
    return v;
}

const uint8_t *tableRow(dbDatabase &db, oid_t tableId) { return (const uint8_t *)db.getObject(tableId); }

std::vector<oid_t> recordsOf(dbDatabase &db, oid_t tableId)
{
    std::vector<oid_t> ids;
    for (oid_t id = rowWord(tableRow(db, tableId), 40); id != 0; id = ((const dbRecord *)db.getObject(id))->next)
        ids.push_back(id);
    return ids;
}

const uint8_t *fieldEntry(const uint8_t *row, const char *fieldName)
{
    uint32_t n = rowWord(row, 20);
    const uint8_t *entries = row + rowWord(row, 24);
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t *e = entries + 44 * i;
        if (strcmp((const char *)e + rowWord(e, 4), fieldName) == 0)
            return e;
    }
    return nullptr;
}

} // namespace stockora::test
