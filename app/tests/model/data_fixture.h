#pragma once
// A fresh application database "Stockora" in a temporary folder of its own.

#include "db_checker.h"
#include "model/records.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// Raw views of a table for checking what the program wrote: ids in table order, a fetch.
namespace testRows {

inline std::vector<oid_t> ids(dbDatabase &db, dbTableDescriptor *table)
{
    db.beginTransaction(dbDatabase::dbSharedLock);
    std::vector<oid_t> result;
    const char *row = db.getObject(table->tableId);
    uint32_t n, first, last;
    std::memcpy(&n, row + 32, 4);
    std::memcpy(&first, row + 40, 4);
    std::memcpy(&last, row + 44, 4);
    for (oid_t id = first; id != 0 && result.size() < n;) {
        result.push_back(id);
        if (id == last)
            break;
        id = reinterpret_cast<const dbRecord *>(db.getObject(id))->next;
    }
    return result;
}
template<class T>
std::vector<oid_t> ids(dbDatabase &db)
{
    return ids(db, dbTableOf<T>());
}
template<class T>
void fetch(dbDatabase &db, oid_t id, T &record)
{
    db.beginTransaction(dbDatabase::dbSharedLock);
    dbFieldDescriptor::fetchRecordFields(dbTableOf<T>()->columns, reinterpret_cast<uint8_t *>(&record),
                                         reinterpret_cast<const uint8_t *>(db.getObject(id)));
}

} // namespace testRows

class AppDataTest : public ::testing::Test {
protected:
    stockora::test::TempDir dir;
    stockora::test::ScopedCurrentDir cd{dir.path()};
    orvaneDatabase db{dbDatabase::dbReadWrite, 1048576, 4194304, 65536, 1};

    void SetUp() override { open(); }
    void open()
    {
        ASSERT_TRUE(db.open("Stockora"));
        db.commit();
    }
    void TearDown() override { stockora::test::closeChecked(db); }
    void reopen()
    {
        db.commit();
        db.close();
        open();
    }
    template<class T>
    size_t count()
    {
        return testRows::ids<T>(db).size();
    }
    // Orders live in indexed tables, which the program's own data work never
    // writes; tests add them through the engine's insert, which files them
    // in the tables' indices too.
    template<class T>
    oid_t insertPlain(const T &record)
    {
        return ::insert(record).objectId();
    }
};
