#pragma once
// The master-data stores on an open database, through typed cursors and queries with
// bound parameters. Every list fill ends with a commit, and so does every accepted
// update; inserts and removals become durable with the fill that follows them.

#include "masterdata/stores.h"

class dbDatabase;

namespace masterdata {

class DatabaseStores {
public:
    explicit DatabaseStores(dbDatabase &db);
    ~DatabaseStores();
    DatabaseStores(const DatabaseStores &) = delete;
    DatabaseStores &operator=(const DatabaseStores &) = delete;

    Stores stores();

private:
    struct Impl;
    Impl *impl_;
};

// The stores of the program's own database.
Stores appDatabaseStores();

} // namespace masterdata
