#pragma once
// A fresh application database "Stockora" in a temporary folder of its own.

#include "db_checker.h"
#include "model/record_access.h"
#include "model/records.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>

class AppDataTest : public ::testing::Test {
protected:
    stockora::test::TempDir dir;
    stockora::test::ScopedCurrentDir cd{dir.path()};
    orvaneDatabase db{dbDatabase::dbReadWrite, 1048576, 4194304, 65536, 1};

    void SetUp() override { open(); }
    void open()
    {
        ASSERT_TRUE(db.open("Stockora"));
        ASSERT_TRUE(recordAccess::bindTables(db));
        db.commit();
    }
    void TearDown() override
    {
        if (db.isOpen()) {
            db.commit();
            EXPECT_EQ(stockora::test::checkDatabase(db), "");
            db.close();
        }
    }
    void reopen()
    {
        db.commit();
        db.close();
        open();
    }
    template<class T>
    size_t count()
    {
        return recordAccess::ids<T>(db).size();
    }
    // Orders live in indexed tables, which the program's own data work never writes;
    // tests add them as plain rows.
    template<class T>
    oid_t insertPlain(const T &record)
    {
        dbTableDescriptor *t = dbTableOf<T>();
        db.beginTransaction(dbDatabase::dbExclusiveLock);
        size_t size = dbFieldDescriptor::storedRecordSize(
            t->columns, reinterpret_cast<const uint8_t *>(&record), t->fixedSize);
        oid_t id = db.allocateRow(t->tableId, size);
        char *p = db.getObjectForUpdate(id);
        std::memset(p + sizeof(dbRecord), 0, size - sizeof(dbRecord));
        dbFieldDescriptor::storeRecordFields(t->columns, reinterpret_cast<uint8_t *>(p),
                                             reinterpret_cast<const uint8_t *>(&record), t->fixedSize);
        return id;
    }
};
