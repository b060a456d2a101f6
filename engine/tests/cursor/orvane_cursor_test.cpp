// The positional cursor: row numbers kept by its own moves, and seek.
#include "cursor_fixture.h"

#include "orvaneCursor.h"

using namespace stockora::test;

namespace {

using Positional = CursorTest;

// Positions count from 0. Three next calls reach 3. A next from the last row fails and keeps 4.
// prev gives 3, and first returns to 0.
TEST_F(Positional, NextAndPrevCountRows)
{
    insertMany(5);
    db->commit();
    Row buf{};
    orvaneAnyCursor c(*dbTableOf<Row>(), dbCursorViewOnly, &buf);
    EXPECT_EQ(c.select(), 5u);
    EXPECT_EQ(c.position(), 0u);
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(c.next());
    EXPECT_EQ(c.position(), 3u);
    c.next();
    EXPECT_FALSE(c.next());
    EXPECT_EQ(c.position(), 4u);
    EXPECT_TRUE(c.prev());
    EXPECT_EQ(c.position(), 3u);
    EXPECT_TRUE(c.first());
    EXPECT_EQ(c.position(), 0u);
    db->commit();
}

// seek(1500) among 2000 ids lands in the second segment at 1500 - 1024 = 476. next from there
// counts on to 1501. A seek past the end fails and keeps currId but leaves no current segment, so
// both next and prev then fail.
TEST_F(Positional, SeekInASelectionCountsAcrossSegments)
{
    std::vector<oid_t> ids = insertMany(2000);
    Row buf{};
    orvaneAnyCursor c(*dbTableOf<Row>(), dbCursorViewOnly, &buf);
    selectIds(c, ids);
    ASSERT_TRUE(c.seek(1500));
    EXPECT_EQ(c.position(), 1500u);
    EXPECT_EQ(c.selection.currSegment, c.selection.firstSegment->next);
    EXPECT_EQ(c.selection.segmentPos, 476u); // the 477th id of the second segment
    EXPECT_EQ(c.currId, ids[1500]);
    ASSERT_TRUE(c.next());
    EXPECT_EQ(c.position(), 1501u);
    EXPECT_EQ(c.currId, ids[1501]);
    ASSERT_TRUE(c.seek(3));
    EXPECT_EQ(c.currId, ids[3]);
    oid_t before = c.currId;
    EXPECT_FALSE(c.seek(2000));
    EXPECT_EQ(c.currId, before); // stays, but with no current segment
    EXPECT_FALSE(c.next());
    EXPECT_FALSE(c.prev());
    db->commit();
}

// In whole-table mode, seek steps along the row list from the current record, forward or back.
// Past the end it stops on the last row, which is at position 7.
TEST_F(Positional, SeekInTheWholeTableStepsFromWhereItStands)
{
    std::vector<oid_t> ids = insertMany(8);
    db->commit();
    Row buf{};
    orvaneAnyCursor c(*dbTableOf<Row>(), dbCursorViewOnly, &buf);
    c.select();
    ASSERT_TRUE(c.seek(5));
    EXPECT_EQ(c.currId, ids[5]);
    ASSERT_TRUE(c.seek(2));
    EXPECT_EQ(c.currId, ids[2]);
    EXPECT_EQ(c.position(), 2u);
    EXPECT_FALSE(c.seek(12)); // beyond the end: on the last record
    EXPECT_EQ(c.currId, ids[7]);
    EXPECT_EQ(c.position(), 7u);
    db->commit();
}

// With no ids there is nothing to seek to, and an empty table selected whole fails the same way.
TEST_F(Positional, SeekInAnEmptySelectionFails)
{
    Row buf{};
    orvaneAnyCursor c(*dbTableOf<Row>(), dbCursorViewOnly, &buf);
    selectIds(c, {});
    EXPECT_FALSE(c.seek(0));
    EXPECT_FALSE(c.seek(7));
    EXPECT_EQ(c.select(), 0u);
    EXPECT_FALSE(c.seek(1));
    db->commit();
}

} // namespace
