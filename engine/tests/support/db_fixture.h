#pragma once
// Small helpers for tests that open a database in a temporary folder.

#include <cstdint>
#include <memory>
#include <string>

#include "database.h"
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

// Reads a whole file.
std::string readFile(const std::string &path);

} // namespace stockora::test
