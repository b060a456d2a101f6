// An insert links its row after the row the table names as its last: it
// reads that row, not the list before it, however long the table is. Only a
// damaged last row sends it along the list to find the end.
#include <gtest/gtest.h>

#include "database.h"
#include "db_fixture.h"
#include "storage/row_walk.h"

using namespace stockora::test;

namespace {

constexpr uint32_t tableRows = 3000;
constexpr uint32_t inserts = 40;

struct Case {
    const char *name;
    bool reopened;       // the table's rows were committed by an earlier open
    bool oneTransaction; // the inserts share one commit
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class RowLink : public ::testing::TestWithParam<Case> {};

TEST_P(RowLink, AnInsertReadsNoRowsOfTheListBeforeTheLast)
{
    TempDir dir;
    const std::string path = dir.file("t.db");
    auto db = makeAppDatabase();
    ASSERT_TRUE(db->open("t", path.c_str()));
    ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
    const oid_t table = createTestTable(*db);
    for (uint32_t v = 0; v < tableRows; v++)
        appendTestRecord(*db, table, v);
    db->commit();
    if (GetParam().reopened) {
        db->close();
        ASSERT_TRUE(db->open("t", path.c_str()));
    }

    // The rows the inserts read, not those a commit reads of the metatable.
    uint64_t rowsRead = 0;
    for (uint32_t i = 0; i < inserts; i++) {
        ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
        const uint64_t before = dbRowWalk::stepsTaken;
        appendTestRecord(*db, table, tableRows + i);
        rowsRead += dbRowWalk::stepsTaken - before;
        if (!GetParam().oneTransaction)
            db->commit();
    }
    db->commit();
    // A walk of the list at every insert reads the whole table each time.
    EXPECT_LE(rowsRead, inserts) << "rows read by " << inserts << " inserts";

    ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
    const std::vector<uint32_t> values = testTableValues(*db, table);
    db->commit();
    ASSERT_EQ(values.size(), tableRows + inserts);
    for (uint32_t v = 0; v < values.size(); v++)
        ASSERT_EQ(values[v], v) << "row " << v;
    db->close();
}

INSTANTIATE_TEST_SUITE_P(Inserts, RowLink,
                         ::testing::Values(Case{"EachCommitted", false, false}, Case{"InOneTransaction", false, true},
                                           Case{"AfterReopening", true, false}),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
