#pragma once
// An open database in a temporary folder for selection tests, and helpers that
// read a cursor's selection.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "cursor.h"
#include "database.h"
#include "db_fixture.h"
#include "orvaneCursor.h"
#include "query.h"
#include "temp_dir.h"

namespace stockora::test {

class SelectTest : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<dbDatabase> db;

    void SetUp() override
    {
        setenv("TZ", "Asia/Hong_Kong", 1);
        tzset();
        db = makeDatabase();
        ASSERT_TRUE(db->open("sel", dir.file("sel.ovd").c_str()));
    }
    void TearDown() override
    {
        if (db->isOpen())
            db->close();
    }
    virtual std::unique_ptr<dbDatabase> makeDatabase() { return makeAppDatabase(); }
};

// The ids a cursor selected, in selection order; the cursor's navigation is used.
inline std::vector<oid_t> selectedIds(dbAnyCursor &c)
{
    std::vector<oid_t> ids;
    if (!c.gotoFirst())
        return ids;
    do {
        ids.push_back(c.currId);
    } while (c.gotoNext());
    return ids;
}

template<class T>
std::vector<oid_t> ids(std::initializer_list<dbReference<T>> refs)
{
    std::vector<oid_t> v;
    for (auto const &r : refs)
        v.push_back(r.objectId());
    return v;
}

inline std::vector<oid_t> sorted(std::vector<oid_t> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace stockora::test
