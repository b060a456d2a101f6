#pragma once
// Small helpers for tests that open a database in a temporary folder.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "database.h"
#include "file_bytes.h"
#include "file_image.h"
#include "temp_dir.h"

namespace stockora::test {

// The application's construction: 1 MiB file, 4 MiB extension, 65536 ids.
std::unique_ptr<dbDatabase> makeAppDatabase(dbDatabase::dbAccessType type = dbDatabase::dbReadWrite);

// A record of `size` bytes under a fresh id, its body filled from `seed`.
// The caller holds the write lock.
oid_t newObject(dbDatabase &db, uint32_t size, uint32_t seed = 0);
// Removes an object made by newObject (space freed now or at commit).
void freeObject(dbDatabase &db, oid_t id);
// Whether the body of an object still holds what newObject wrote.
bool objectIntact(const dbDatabase &db, oid_t id, uint32_t seed);

// The application's construction, recording what open reports instead of
// printing it.
class OpenErrorRecorder : public dbDatabase {
public:
    explicit OpenErrorRecorder(dbAccessType type = dbReadWrite);
    // Another construction: initial size, extension quantum, initial index size.
    OpenErrorRecorder(size_t initSize, size_t extension, size_t indexSize);
    void handleError(dbErrorClass error, const char *msg, int arg) override;
    std::vector<std::string> messages;
};

// The least object index in a 1 MiB file, so that one bitmap page covers a
// new file's structure; open reports are recorded.
class SmallOpenErrorRecorder : public OpenErrorRecorder {
public:
    SmallOpenErrorRecorder() : OpenErrorRecorder(1024 * 1024, 4 * 1024 * 1024, dbFirstUserId) {}
};

// Opens the file twice in turn (SmallOpenErrorRecorder), each time running
// `use` (pass 0, then 1) and committing and closing: the first refusal's
// message, or "" when both opens took their commit.
std::string openAndUseTwice(const std::string &path, const std::function<void(dbDatabase &, int pass)> &use);

} // namespace stockora::test

namespace stockora::test {

// A table definition in the metatable with no records, of an int4 field at
// offset 12 in 32-byte records, so that tests can chain records without
// descriptors.
oid_t createTestTable(dbDatabase &db);
// A table of the same int4 field and an array of bytes behind it (at 16),
// for records of any size from 24 bytes: setByteCount gives the array of a
// record of `size` bytes the bytes behind its fixed part.
oid_t createByteTable(dbDatabase &db);
void setByteCount(char *record, uint32_t size);
// Appends a 32-byte record holding `value` at offset 12 to a test table.
oid_t appendTestRecord(dbDatabase &db, oid_t table, uint32_t value);
// Makes a clean file at `path` with one committed test table of the values
// given; returns the table.
oid_t makeTestFile(const std::string &path, std::initializer_list<uint32_t> values);
// The values of a test table's records in chain order.
std::vector<uint32_t> testTableValues(dbDatabase &db, oid_t table);
// The same, read by an open of the file of its own (none where the open fails).
std::vector<uint32_t> testFileValues(const std::string &path, oid_t table);

} // namespace stockora::test
