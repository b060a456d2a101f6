#include "db_fixture.h"

#include <cstdio>
#include <cstring>

#include "class.h"

namespace stockora::test {

std::unique_ptr<dbDatabase> makeAppDatabase(dbDatabase::dbAccessType type)
{
    return std::make_unique<dbDatabase>(type, 1048576, 4194304, 65536, 1);
}

static uint8_t patternByte(uint32_t seed, uint32_t i)
{
    return (uint8_t)((seed * 2654435761u + i * 40503u) >> 11);
}

oid_t newObject(dbDatabase &db, uint32_t size, uint32_t seed)
{
    if (size < sizeof(dbRecord))
        size = sizeof(dbRecord);
    oid_t id = db.allocateId();
    offs_t pos = db.allocate(size);
    db.setPos(id, pos);
    char *p = db.baseAddress() + pos;
    dbRecord rec{size, 0, 0};
    memcpy(p, &rec, sizeof rec);
    for (uint32_t i = sizeof(dbRecord); i < size; i++)
        p[i] = (char)patternByte(seed, i);
    return id;
}

void freeObject(dbDatabase &db, oid_t id)
{
    offs_t pos = db.getPos(id);
    uint32_t size = ((dbRecord *)(db.baseAddress() + pos))->size;
    if (db.isCommitted(id))
        db.cloneBitmap(pos, size);
    else
        db.deallocate(pos, size);
    db.freeId(id);
}

bool objectIntact(const dbDatabase &db, oid_t id, uint32_t seed)
{
    offs_t pos = db.getPos(id);
    if (pos & (dbFreeHandleMarker | dbInternalObjectMarker))
        return false;
    const char *p = db.baseAddress() + pos;
    uint32_t size = ((const dbRecord *)p)->size;
    for (uint32_t i = sizeof(dbRecord); i < size; i++) {
        if ((uint8_t)p[i] != patternByte(seed, i))
            return false;
    }
    return true;
}

OpenErrorRecorder::OpenErrorRecorder(dbAccessType type) : dbDatabase(type, 1048576, 4194304, 65536, 1) {}

OpenErrorRecorder::OpenErrorRecorder(size_t initSize, size_t extension, size_t indexSize)
    : dbDatabase(dbReadWrite, initSize, extension, indexSize, 1)
{
}

void OpenErrorRecorder::handleError(dbErrorClass error, const char *msg, int arg)
{
    if (error == DatabaseOpenError) {
        messages.push_back(msg ? msg : "");
        return;
    }
    dbDatabase::handleError(error, msg, arg);
}

std::string openAndUseTwice(const std::string &path, const std::function<void(dbDatabase &, int pass)> &use)
{
    for (int pass = 0; pass < 2; pass++) {
        SmallOpenErrorRecorder db;
        if (!db.open("t", path.c_str()))
            return db.messages.empty() ? "refused without a message" : db.messages[0];
        use(db, pass);
        db.commit();
        db.close();
    }
    return "";
}

} // namespace stockora::test

namespace stockora::test {

oid_t createTestTable(dbDatabase &db)
{
    // One int4 field "value" at offset 12; the name "Test" and the id, ten
    // digits wide, so that the row's size is known before its id.
    constexpr uint32_t entryAt = 48, namesAt = entryAt + entryBytes, nameSize = 15, fieldNameSize = 6;
    constexpr uint32_t size = namesAt + nameSize + fieldNameSize + 2;
    oid_t id = db.allocateRow(dbMetaTableId, size);
    char *row = db.getObjectForUpdate(id);
    memset(row + sizeof(dbRecord), 0, size - sizeof(dbRecord));
    auto put = [&](uint32_t at, uint32_t v) { memcpy(row + at, &v, 4); };
    snprintf(row + namesAt, nameSize, "Test%010u", id);
    memcpy(row + namesAt + nameSize, "value", fieldNameSize);
    put(tableNameSlot, nameSize);
    put(tableNameSlot + 4, namesAt);
    put(tableFieldsSlot, 1);
    put(tableFieldsSlot + 4, entryAt);
    put(tableFixedSize, 16);
    put(tableColumns, 1);
    const uint32_t rel = namesAt + nameSize - entryAt; // the entry's strings count from it
    put(entryAt + entryName, fieldNameSize);
    put(entryAt + entryName + 4, rel);
    put(entryAt + entryTable, 1);
    put(entryAt + entryTable + 4, rel + fieldNameSize);
    put(entryAt + entryInverse, 1);
    put(entryAt + entryInverse + 4, rel + fieldNameSize + 1);
    put(entryAt + entryType, dbField::tpInt4);
    put(entryAt + entryOffset, 12);
    put(entryAt + entrySize, 4);
    return id;
}

oid_t appendTestRecord(dbDatabase &db, oid_t table, uint32_t value)
{
    oid_t id = db.allocateRow(table, 32);
    char *p = db.getObjectForUpdate(id);
    memset(p + sizeof(dbRecord), 0, 32 - sizeof(dbRecord));
    memcpy(p + 12, &value, 4);
    return id;
}

oid_t makeTestFile(const std::string &path, std::initializer_list<uint32_t> values)
{
    auto db = makeAppDatabase();
    if (!db->open("t", path.c_str()) || !db->beginTransaction(dbDatabase::dbExclusiveLock))
        return 0;
    oid_t table = createTestTable(*db);
    for (uint32_t v : values)
        appendTestRecord(*db, table, v);
    db->commit();
    db->close();
    return table;
}

std::vector<uint32_t> testTableValues(dbDatabase &db, oid_t table)
{
    std::vector<uint32_t> values;
    const char *t = db.getObject(table);
    oid_t last = *(const oid_t *)(t + tableLastRow);
    for (oid_t id = *(const oid_t *)(t + tableFirstRow); id != 0;) {
        const char *p = db.getObject(id);
        uint32_t v;
        memcpy(&v, p + 12, 4);
        values.push_back(v);
        if (id == last || values.size() > 1000000)
            break;
        id = ((const dbRecord *)p)->next;
    }
    return values;
}

} // namespace stockora::test
