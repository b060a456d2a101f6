#pragma once
// Versions of a test table registered one at a time, and a database that
// records what it reports, for the schema reconciliation tests.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "class.h"
#include "database.h"
#include "file_image.h"
#include "temp_dir.h"

namespace stockora::test {

// ---- versions of the test table "Item" (and one other table)

struct ItemV1 {
    int32_t code;
    char const *name;
};
struct ItemAdded {
    int32_t code;
    char const *name;
    int32_t qty;
    char const *note;
    dbAnyReference owner;
    dbArray<int32_t> counts;
};
struct ItemReal {
    double code;
    char const *name;
};
struct ItemText {
    char const *code;
    char const *name;
};
struct ItemRemoved {
    char const *name;
};
struct ItemRenamed {
    int32_t number;
    char const *name;
};
struct Other {
    int32_t value;
};

dbFieldDescriptor *describeV1();
dbFieldDescriptor *describeAdded();
dbFieldDescriptor *describeReal();
dbFieldDescriptor *describeText();
dbFieldDescriptor *describeRemoved();
dbFieldDescriptor *describeRenamed();
dbFieldDescriptor *describeOther();
// The first version with its key indexed both ways, and the added-fields
// version keeping a tree on the key.
dbFieldDescriptor *describeV1Indexed();
dbFieldDescriptor *describeAddedIndexed();

// Records open and inverse-reference reports instead of printing them.
class RecordingDatabase : public dbDatabase {
public:
    explicit RecordingDatabase(dbAccessType type = dbReadWrite) : dbDatabase(type, 1048576, 4194304, 65536, 1) {}
    void handleError(dbErrorClass error, const char *msg, int arg) override
    {
        if (error == DatabaseOpenError || error == InconsistentInverseReference) {
            reports.push_back({error, msg ? msg : ""});
            return;
        }
        dbDatabase::handleError(error, msg, arg);
    }
    struct Report {
        dbErrorClass error;
        std::string text;
    };
    std::vector<Report> reports;
    std::string lastText() const { return reports.empty() ? std::string() : reports.back().text; }
};

// One registration of a table, undone when it goes out of scope.
using Registration = std::unique_ptr<dbTableDescriptor>;
Registration registerTable(const char *name, size_t size, dbDescribeFunction describe);

// Stores an application record as a new record of the table.
oid_t storeRecord(dbDatabase &db, dbTableDescriptor &table, const void *record);
// Fetches a stored record into an application record; strings point into the file.
void fetchRecord(dbDatabase &db, dbTableDescriptor &table, oid_t id, void *record);
// The ids of a table's records in chain order.
std::vector<oid_t> recordsOf(dbDatabase &db, oid_t tableId);
// The table's definition row.
const uint8_t *tableRow(dbDatabase &db, oid_t tableId);
uint32_t rowWord(const uint8_t *row, size_t offset);
// The entry of the named field in a definition row, or null.
const uint8_t *fieldEntry(const uint8_t *row, const char *fieldName);

// The record ids of a T-tree in key order.
std::vector<oid_t> treeIds(dbDatabase &db, oid_t treeId);
// The records a hash index finds for an int4 key of the field.
std::vector<oid_t> hashFind(dbDatabase &db, dbFieldDescriptor *fd, int32_t key);
// Whether an object id names a live index object (not freed).
bool isIndexObject(dbDatabase &db, oid_t id);

} // namespace stockora::test
