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
    // On the database the record tables are bound to.
    DatabaseStores();
    ~DatabaseStores();
    DatabaseStores(const DatabaseStores &) = delete;
    DatabaseStores &operator=(const DatabaseStores &) = delete;

    Stores stores();

private:
    struct Impl;
    Impl *impl_;
};

// The stores of the program's database (the one its tables are bound to).
Stores appDatabaseStores();

} // namespace masterdata
