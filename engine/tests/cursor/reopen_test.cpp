#include "cursor_fixture.h"

namespace stockora::test {
namespace {

using ReopenTest = CursorTest;

// What a thread remembers of a file's row lists belongs to that open only: the
// same database object opened on another file, with the same number of commits,
// must not judge ids by the first file's lists.
TEST_F(ReopenTest, RowListsOfAnEarlierOpenAreNotTrusted)
{
    insert(1);
    oid_t second = insert(2);
    db->commit();
    {
        dbCursor<Row> c;
        ASSERT_NE(c.goTo(dbReference<Row>(second)), nullptr);
    }
    db->commit();
    db->close();

    ASSERT_TRUE(db->open("d", dir.file("d.db").c_str()));
    bindTables(*db, {dbTableOf<Row>(), dbTableOf<Other>()});
    insertOther(7);
    oid_t first = insert(3);
    db->commit();
    ASSERT_EQ(first, second); // the same id, now the first of its list
    dbCursor<Row> c;
    Row *row = c.goTo(dbReference<Row>(first));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->no, 3);
    db->commit();
}

} // namespace
} // namespace stockora::test
