/*
 * Builds and checks database state for engine tests, writing objects, table definitions and
 * records as raw bytes rather than through descriptors. newObject places a patterned object
 * straight into the object index, and freeObject and objectIntact find it again through getPos;
 * objectIntact passes only for the seed the body was written with. Table rows are chained under a
 * definition whose first and last row slots testTableValues walks. makeTestFile and testFileValues
 * wrap this in an open, a transaction, a commit and a close of their own.
 */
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
    // The byte depends on both the seed and its offset in the record, so a body that is shifted,
    // cut short or written with another seed fails objectIntact.
    return (uint8_t)((seed * 2654435761u + i * 40503u) >> 11);
}

oid_t newObject(dbDatabase &db, uint32_t size, uint32_t seed)
{
    // A request below the header's size is raised to it so the header always fits; such an object
    // has an empty body.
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
    // The size comes from the record's own header, so it must be read before freeId gives the id
    // away.
    uint32_t size = ((dbRecord *)(db.baseAddress() + pos))->size;
    // When isCommitted reports the id, its space goes to cloneBitmap rather than being deallocated
    // at once; otherwise deallocate releases it now.
    if (db.isCommitted(id))
        db.cloneBitmap(pos, size);
    else
        db.deallocate(pos, size);
    db.freeId(id);
}

bool objectIntact(const dbDatabase &db, oid_t id, uint32_t seed)
{
    offs_t pos = db.getPos(id);
    // An index entry carrying either marker bit is not a plain object's position, so the id counts
    // as not intact without reading any bytes.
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
    // Only open errors are recorded, with a null message stored as an empty string; every other
    // class goes on to the base handler.
    if (error == DatabaseOpenError) {
        messages.push_back(msg ? msg : "");
        return;
    }
    dbDatabase::handleError(error, msg, arg);
}

std::string openAndUseTwice(const std::string &path, const std::function<void(dbDatabase &, int pass)> &use)
{
    for (int pass = 0; pass < 2; pass++) {
        // A fresh database for each pass is destroyed at the end of the loop body, so pass 1 opens
        // the file as pass 0 left it after its commit and close.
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

namespace {

struct TestField {
    const char *name;
    uint32_t type, offset, size;
};

// A definition row of the fields given, named "Test" and the id, ten digits
// wide, so that the row's size is known before its id; its names lie one
// behind the other, as a definition is written.
oid_t defineTestTable(dbDatabase &db, std::initializer_list<TestField> fields, uint32_t fixedSize, uint32_t columns)
{
    // Entries start after the 48-byte fixed part of the row; the 15 name bytes hold "Test", ten
    // digits and the terminator.
    constexpr uint32_t entryAt = 48, nameSize = 15;
    const uint32_t count = uint32_t(fields.size()), namesAt = entryAt + uint32_t(entryBytes) * count;
    uint32_t size = namesAt + nameSize;
    for (const TestField &f : fields)
        size += uint32_t(strlen(f.name)) + 3;
    oid_t id = db.allocateRow(dbMetaTableId, size);
    char *row = db.getObjectForUpdate(id);
    // Zeroing the body gives the unwritten slots zero and supplies the terminators of the empty
    // strings set below.
    memset(row + sizeof(dbRecord), 0, size - sizeof(dbRecord));
    auto put = [&](uint32_t at, uint32_t v) { memcpy(row + at, &v, 4); };
    snprintf(row + namesAt, nameSize, "Test%010u", id);
    put(tableNameSlot, nameSize);
    put(tableNameSlot + 4, namesAt);
    put(tableFieldsSlot, count);
    put(tableFieldsSlot + 4, entryAt);
    put(tableFixedSize, fixedSize);
    put(tableColumns, columns);
    uint32_t at = namesAt + nameSize, entry = entryAt;
    for (const TestField &f : fields) {
        const uint32_t nameLength = uint32_t(strlen(f.name)) + 1;
        memcpy(row + at, f.name, nameLength);
        // an entry's strings count from the entry
        put(entry + entryName, nameLength);
        // In createTestTable, the first entry at 48 has its name at 151, so it gets 103; its empty
        // strings at 157 and 158 get 109 and 110.
        put(entry + entryName + 4, at - entry);
        put(entry + entryTable, 1);
        put(entry + entryTable + 4, at + nameLength - entry);
        put(entry + entryInverse, 1);
        put(entry + entryInverse + 4, at + nameLength + 1 - entry);
        put(entry + entryType, f.type);
        put(entry + entryOffset, f.offset);
        put(entry + entrySize, f.size);
        at += nameLength + 2;
        entry += entryBytes;
    }
    return id;
}

} // namespace

oid_t createTestTable(dbDatabase &db)
{
    // 16 raw bytes behind the value make the records 32 bytes.
    return defineTestTable(db, {{"value", dbField::tpInt4, 12, 4}, {"pad", dbField::tpRawBinary, 16, 16}}, 32, 2);
}

oid_t createByteTable(dbDatabase &db)
{
    return defineTestTable(
        db, {{"value", dbField::tpInt4, 12, 4}, {"bytes", dbField::tpArray, 16, 8}, {"bytes[]", dbField::tpInt1, 0, 1}},
        24, 2);
}

void setByteCount(char *record, uint32_t size)
{
    // The pair is a count and then an offset: the bytes from 24 to the record's end. A 40-byte
    // record gets 16 bytes at 24. size must be at least 24, or the unsigned subtraction wraps.
    const dbVarPart bytes{size - 24, 24};
    memcpy(record + 16, &bytes, sizeof bytes);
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
        // The million-value bound stops a chain whose links loop without reaching the last row.
        if (id == last || values.size() > 1000000)
            break;
        id = ((const dbRecord *)p)->next;
    }
    return values;
}

std::vector<uint32_t> testFileValues(const std::string &path, oid_t table)
{
    auto db = makeAppDatabase();
    if (!db->open("t", path.c_str()))
        return {};
    db->beginTransaction(dbDatabase::dbSharedLock);
    std::vector<uint32_t> values = testTableValues(*db, table);
    db->commit();
    db->close();
    return values;
}

} // namespace stockora::test
