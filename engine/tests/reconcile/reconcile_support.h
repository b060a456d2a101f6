#pragma once
// Versions of a test table registered one at a time, and a database that
// records what it reports, for the schema reconciliation tests.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "class.h"
#include "database.h"
#include "temp_dir.h"

namespace stockora::test {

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

} // namespace stockora::test
