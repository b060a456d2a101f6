#pragma once
// A database with one test table whose records carry a key of every
// indexable type, and a stand-in for the cursor that collects found ids.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "database.h"
#include "db_checker.h"
#include "db_fixture.h"
#include "hashtab.h"
#include "ttree.h"

namespace stockora::test {

// Stored layout of the test records.
struct KeyField {
    int type;
    uint32_t size;
    int offset;
};
constexpr KeyField int4Key{dbField::tpInt4, 4, 12};
constexpr KeyField int8Key{dbField::tpInt8, 8, 16};
constexpr KeyField real8Key{dbField::tpReal8, 8, 24};
constexpr KeyField boolKey{dbField::tpBool, 1, 32};
constexpr KeyField int1Key{dbField::tpInt1, 1, 33};
constexpr KeyField int2Key{dbField::tpInt2, 2, 34};
constexpr KeyField refKey{dbField::tpReference, 4, 36};
constexpr KeyField real4Key{dbField::tpReal4, 4, 40};
constexpr KeyField rawKey{dbField::tpRawBinary, 8, 44};
constexpr KeyField stringKey{dbField::tpString, 8, 52};
constexpr uint32_t stringArea = 60, maxStringLength = 39;
constexpr uint32_t testRecordSize = stringArea + maxStringLength + 1;

// Receives what a search finds; passed to the indices as their cursor.
struct Collector {
    std::vector<oid_t> ids;
    size_t limit = std::numeric_limits<size_t>::max();
    dbAnyCursor *cursor() { return reinterpret_cast<dbAnyCursor *>(this); }
};
// A filter; passed to the indices as their condition.
using Filter = std::function<bool(oid_t)>;
inline dbExprNode *asCondition(Filter &f) { return reinterpret_cast<dbExprNode *>(&f); }

class IndexTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void write() { ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock)); }
    void read() { ASSERT_TRUE(db->beginTransaction(dbDatabase::dbSharedLock)); }
    // Commits and checks the file's committed state.
    void commitAndCheck();

    // A new record of the test table, all keys zero and the string empty.
    oid_t newRecord();
    // Writes a key into a record (copying it for the transaction first).
    void setKey(oid_t id, const KeyField &f, const void *value);
    void setString(oid_t id, const std::string &s);
    template<class T>
    void setValue(oid_t id, const KeyField &f, T v)
    {
        static_assert(sizeof(T) <= 8);
        setKey(id, f, &v);
    }
    template<class T>
    T value(oid_t id, const KeyField &f) const
    {
        T v;
        memcpy(&v, db->getObject(id) + f.offset, sizeof v);
        return v;
    }
    std::string stringValue(oid_t id) const;

    dbIndexSearch search(Collector &c, const KeyField &f) const;

    TempDir dir;
    std::string path = dir.file("index.db");
    std::unique_ptr<dbDatabase> db;
    oid_t table = 0;

private:
    dbIndexSearchHooks savedHooks{};
};

// Walks a tree, checking page kinds, fill, balance and key order; returns the
// ids in key order and the problems found.
struct TreeShape {
    std::vector<oid_t> ids;
    std::vector<oid_t> pages;
    int height = 0;
    std::string problems;
};
TreeShape inspectTree(dbDatabase &db, oid_t treeId, const KeyField &f);

// Walks a hash table: every item in the bucket its hash names, counts agree.
struct HashShape {
    std::vector<oid_t> ids;
    uint32_t nonEmptyBuckets = 0;
    std::string problems;
};
HashShape inspectHash(dbDatabase &db, oid_t hashId, const KeyField &f);

} // namespace stockora::test
