// Cursors: selections in segments, navigation, removal and its repositioning,
// the thread's cursor list, checked fetches.
#include "cursor_fixture.h"

#include <cstring>

// Defines the descriptors declared in the fixture; Alike below is a third table with the same
// layout.
DB_TABLE(Row, DB_FIELD(no), DB_FIELD(label), DB_FIELD(real))
DB_TABLE(Other, DB_FIELD(value))

// Laid out as Row, so only the row list tells their records apart.
struct Alike {
    int32_t no;
    char const *label;
    double real;
};
DB_TABLE(Alike, DB_FIELD(no), DB_FIELD(label), DB_FIELD(real))

using namespace stockora::test;

namespace {

using Cursors = CursorTest;

// The 1025 ids fill the first segment at 1024, and the last id opens a second segment of one.
// Navigation must cross that boundary both ways and refuse to move past either end.
TEST_F(Cursors, TheIdAfterAFullSegmentStartsASecondOne)
{
    std::vector<oid_t> ids = insertMany(1025);
    Row buf{};
    dbAnyCursor c(*dbTableOf<Row>(), dbCursorViewOnly, &buf);
    selectIds(c, ids);
    ASSERT_NE(c.selection.firstSegment, nullptr);
    EXPECT_EQ(c.selection.firstSegment->count, 1024u);
    ASSERT_NE(c.selection.firstSegment->next, nullptr);
    EXPECT_EQ(c.selection.lastSegment->count, 1u);
    EXPECT_EQ(c.selectedCount(), 1025u);
    // Starting at index 0, 1023 steps land on index 1023, the last id of the first segment.
    for (int i = 1; i < 1024; i++)
        ASSERT_TRUE(c.gotoNext());
    EXPECT_EQ(c.currId, ids[1023]);
    ASSERT_TRUE(c.gotoNext());
    EXPECT_EQ(c.currId, ids[1024]);
    EXPECT_FALSE(c.gotoNext()); // past the end: stays
    EXPECT_EQ(c.currId, ids[1024]);
    ASSERT_TRUE(c.gotoPrev());
    EXPECT_EQ(c.currId, ids[1023]);
    ASSERT_TRUE(c.fetch());
    EXPECT_EQ(buf.no, 1023);
    c.gotoFirst();
    // At the first id, gotoPrev fails and leaves currId where it was, just as gotoNext does at the
    // end.
    EXPECT_FALSE(c.gotoPrev());
    EXPECT_EQ(c.currId, ids[0]);
    db->commit();
}

// 2100 ids fill two 1024-id segments and leave 2100 - 2048 = 52 in a third. Reversing turns the
// segment chain and each segment's ids around, so the 52-id segment comes first.
TEST_F(Cursors, ReverseTurnsTheSelectionEndForEnd)
{
    std::vector<oid_t> ids = insertMany(2100);
    dbAnyCursor c(*dbTableOf<Row>(), dbCursorViewOnly, nullptr);
    selectIds(c, ids);
    c.selection.reverse();
    std::vector<oid_t> expected(ids.rbegin(), ids.rend());
    EXPECT_EQ(selected(c), expected);
    EXPECT_EQ(c.selection.firstSegment->count, 52u); // the short segment leads now
    db->commit();
}

TEST_F(Cursors, DuplicatesAreCheckedAndTheLimitStopsAdding)
{
    std::vector<oid_t> ids = insertMany(5);
    dbAnyCursor c(*dbTableOf<Row>(), dbCursorViewOnly, nullptr);
    selectIds(c, {});
    // With duplicate checking on, adding a repeated id still returns true but stores nothing, and
    // isMarked reports the id as present.
    c.checkForDuplicates();
    EXPECT_TRUE(c.addToSelection(ids[0]));
    EXPECT_TRUE(c.addToSelection(ids[0]));
    EXPECT_TRUE(c.isMarked(ids[0]));
    EXPECT_EQ(c.selectedCount(), 1u);
    // With a limit of 3 and one id stored, ids[1] makes two. ids[2] is stored but returns false
    // because the selection now holds the limit. Every later add is refused.
    c.selectionLimit = 3;
    EXPECT_TRUE(c.addToSelection(ids[1]));
    EXPECT_FALSE(c.addToSelection(ids[2])); // the third fills it
    EXPECT_TRUE(c.isLimitReached());
    EXPECT_FALSE(c.addToSelection(ids[3]));
    EXPECT_EQ(selected(c), (std::vector<oid_t>{ids[0], ids[1], ids[2]}));
    db->commit();
}

// A removal case: ids records in selection order, removeAt steps of gotoNext before remove, and
// currentAfter as the index expected to be current afterwards.
struct Removal {
    const char *name;
    int ids;
    int removeAt;
    int currentAfter; // index of the id current afterwards, -1 none
};

class SelectionRemoval : public CursorTest, public ::testing::WithParamInterface<Removal> {};

// remove deletes the current record, takes its id out of the selection, and fetches whatever id
// becomes current into buf. selectedCount keeps the number that was added.
TEST_P(SelectionRemoval, MovesToTheRecordThatFollows)
{
    const Removal &r = GetParam();
    std::vector<oid_t> ids = insertMany(r.ids);
    db->commit();
    Row buf{};
    dbAnyCursor c(*dbTableOf<Row>(), dbCursorForUpdate, &buf);
    selectIds(c, ids);
    for (int i = 0; i < r.removeAt; i++)
        ASSERT_TRUE(c.gotoNext());
    c.remove();
    if (r.currentAfter < 0) {
        // Removing the only id leaves nothing to move to, so currId becomes 0.
        EXPECT_EQ(c.currId, 0u);
    } else {
        EXPECT_EQ(c.currId, ids[r.currentAfter]);
        EXPECT_EQ(buf.no, r.currentAfter);
    }
    std::vector<oid_t> rest = ids;
    rest.erase(rest.begin() + r.removeAt);
    EXPECT_EQ(selected(c), rest);
    if (rest.empty()) {
        EXPECT_EQ(c.selection.firstSegment, nullptr);
        EXPECT_EQ(c.selection.lastSegment, nullptr);
    }
    EXPECT_EQ(c.selectedCount(), (uint32_t)r.ids); // counts what was added
    db->commit();
    // An empty report from checkDatabase is the passing result.
    EXPECT_EQ(checkDatabase(*db), "");
}

// With 1030 ids, removing index 1023, the last of the full first segment, lands on 1022 in that
// same segment. With 1025 ids, removing index 1024, alone in the second segment, empties that
// segment and lands back on 1023.
INSTANTIATE_TEST_SUITE_P(Cases, SelectionRemoval,
                         ::testing::Values(Removal{"successor", 3, 1, 2}, Removal{"lastOfSegment", 3, 2, 1},
                                           Removal{"onlyId", 1, 0, -1}, Removal{"first", 3, 0, 1},
                                           Removal{"endOfFullSegment", 1030, 1023, 1022},
                                           Removal{"onlyIdOfLastSegment", 1025, 1024, 1023}),
                         [](const auto &info) { return std::string(info.param.name); });

// Removing the first 1024 ids one at a time always lands on the next id. Once the first segment
// empties it is dropped, so the cursor stands at position 0 of what is now the first segment. The
// last two removals empty the selection completely.
TEST_F(Cursors, RemovingASegmentsLastIdMovesToTheNextSegment)
{
    std::vector<oid_t> ids = insertMany(1026);
    db->commit();
    dbAnyCursor c(*dbTableOf<Row>(), dbCursorForUpdate, nullptr);
    selectIds(c, ids);
    for (int i = 0; i < 1024; i++) {
        ASSERT_EQ(c.currId, ids[i]);
        c.remove();
    }
    EXPECT_EQ(c.currId, ids[1024]);
    EXPECT_EQ(c.selection.firstSegment, c.selection.currSegment);
    EXPECT_EQ(c.selection.segmentPos, 0u);
    c.remove();
    c.remove();
    EXPECT_EQ(c.currId, 0u);
    EXPECT_EQ(c.selection.firstSegment, nullptr);
    db->commit();
    EXPECT_EQ(checkDatabase(*db), "");
}

// Cases for a whole-table cursor, where removal follows the table's row list. firstAfter and
// lastAfter are the list's expected ends after the removal.
struct WholeRemoval {
    const char *name;
    int rows;
    int removeAt;
    int currentAfter;
    int firstAfter, lastAfter; // indices, -1 for none
};

class WholeTableRemoval : public CursorTest, public ::testing::WithParamInterface<WholeRemoval> {};

TEST_P(WholeTableRemoval, FollowsTheRowList)
{
    const WholeRemoval &r = GetParam();
    std::vector<oid_t> ids = insertMany(r.rows);
    db->commit();
    Row buf{};
    dbAnyCursor c(*dbTableOf<Row>(), dbCursorForUpdate, &buf);
    // select with no condition puts the cursor in whole-table mode and returns the table's row
    // count.
    EXPECT_EQ(c.select(), (uint32_t)r.rows);
    EXPECT_TRUE(c.wholeTable);
    for (int i = 0; i < r.removeAt; i++)
        ASSERT_TRUE(c.gotoNext());
    c.remove();
    auto id = [&](int i) { return i < 0 ? oid_t(0) : ids[i]; };
    EXPECT_EQ(c.currId, id(r.currentAfter));
    EXPECT_EQ(c.tableFirstId, id(r.firstAfter));
    EXPECT_EQ(c.tableLastId, id(r.lastAfter));
    if (r.currentAfter >= 0) {
        EXPECT_EQ(buf.no, r.currentAfter);
    }
    db->commit();
    EXPECT_EQ(checkDatabase(*db), "");
}

// Removing the middle record moves to its successor. Removing the first moves to ids[1], which
// becomes the list's first. Removing the last moves back to ids[1], which becomes the list's last.
// Removing the only record zeroes current, first and last.
INSTANTIATE_TEST_SUITE_P(Cases, WholeTableRemoval,
                         ::testing::Values(WholeRemoval{"middle", 3, 1, 2, 0, 2}, WholeRemoval{"first", 3, 0, 1, 1, 2},
                                           WholeRemoval{"last", 3, 2, 1, 0, 1},
                                           WholeRemoval{"onlyRecord", 1, 0, -1, -1, -1}),
                         [](const auto &info) { return std::string(info.param.name); });

// select fetches the first record into buf by itself, so seen starts with that record. Walking
// forward and then back must reach both ends of the row list in order.
TEST_F(Cursors, WholeTableSelectWalksTheRowList)
{
    insertMany(4);
    db->commit();
    Row buf{};
    dbAnyCursor c(*dbTableOf<Row>(), dbCursorViewOnly, &buf);
    EXPECT_EQ(c.select(), 4u);
    std::vector<int> seen{buf.no};
    while (c.gotoNext()) {
        ASSERT_TRUE(c.fetch());
        seen.push_back(buf.no);
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
    while (c.gotoPrev())
        c.fetch();
    EXPECT_EQ(buf.no, 0);
    db->commit();
    EXPECT_EQ(c.currId, 0u); // the end of the transaction forgot it
}

TEST_F(Cursors, RemoveSelectionRemovesEveryIdAndEmptiesTheCursor)
{
    std::vector<oid_t> ids = insertMany(6);
    db->commit();
    dbAnyCursor c(*dbTableOf<Row>(), dbCursorForUpdate, nullptr);
    selectIds(c, {ids[1], ids[3], ids[4]});
    // In a selection, removeSelection deletes only the selected records, so 3 of the 6 remain, and
    // it leaves the cursor with no current id and no segments.
    c.removeSelection();
    EXPECT_EQ(c.currId, 0u);
    EXPECT_EQ(c.selection.firstSegment, nullptr);
    Row buf{};
    dbAnyCursor all(*dbTableOf<Row>(), dbCursorViewOnly, &buf);
    EXPECT_EQ(all.select(), 3u);
    db->commit();
    EXPECT_EQ(checkDatabase(*db), "");
    all.select();
    dbAnyCursor w(*dbTableOf<Row>(), dbCursorForUpdate, nullptr);
    w.select();
    w.removeSelection(); // whole-table mode empties the table
    EXPECT_EQ(w.select(), 0u);
    db->commit();
    EXPECT_EQ(checkDatabase(*db), "");
}

// b deletes ids[1] while a still holds it. a's removeSelection must pass over that id, and the
// clean database check at the end shows it did.
TEST_F(Cursors, RemoveSelectionSkipsIdsAlreadyGone)
{
    std::vector<oid_t> ids = insertMany(3);
    db->commit();
    dbAnyCursor a(*dbTableOf<Row>(), dbCursorForUpdate, nullptr);
    dbAnyCursor b(*dbTableOf<Row>(), dbCursorForUpdate, nullptr);
    selectIds(a, ids);
    selectIds(b, {ids[1]});
    b.remove();
    a.removeSelection();
    db->commit();
    EXPECT_EQ(checkDatabase(*db), "");
}

// Both cursors stand on the same record. After update through writer, the reader's buffer is
// fetched again, so its label becomes the 100-character string.
TEST_F(Cursors, AnotherCursorOfTheThreadSeesAnUpdate)
{
    oid_t id = insert(1, "before");
    db->commit();
    Row w{}, r{};
    dbAnyCursor writer(*dbTableOf<Row>(), dbCursorForUpdate, &w);
    dbAnyCursor reader(*dbTableOf<Row>(), dbCursorViewOnly, &r);
    writer.select();
    reader.select();
    EXPECT_STREQ(r.label, "before");
    std::string longer(100, 'n');
    w.label = longer.c_str();
    writer.update();
    EXPECT_EQ(std::string(r.label), longer);
    // The writer's own buffer is read again from the new image.
    const char *image = db->getObject(id);
    // The label pointer falls between the start of the stored record and its recorded size, so it
    // points into the image, not at the caller's string.
    EXPECT_GE(w.label, image);
    EXPECT_LT(w.label, image + ((const dbRecord *)image)->size);
    db->commit();
}

// The reader stands on ids[0]. When writer removes that record, the reader is cleared as well.
TEST_F(Cursors, ACursorOnARemovedRecordForgetsIt)
{
    std::vector<oid_t> ids = insertMany(2);
    db->commit();
    dbAnyCursor writer(*dbTableOf<Row>(), dbCursorForUpdate, nullptr);
    Row r{};
    dbAnyCursor reader(*dbTableOf<Row>(), dbCursorViewOnly, &r);
    reader.select();
    selectIds(writer, {ids[0]});
    writer.remove();
    EXPECT_EQ(reader.currId, 0u);
    db->commit();
}

// commit unlinks every cursor of the thread and clears currId, the selection and whole-table mode.
// A rollback resets a cursor selected again afterwards in the same way.
TEST_F(Cursors, TheEndOfATransactionResetsEveryCursor)
{
    insertMany(3);
    db->commit();
    Row a{}, b{};
    dbAnyCursor c1(*dbTableOf<Row>(), dbCursorViewOnly, &a);
    dbAnyCursor c2(*dbTableOf<Row>(), dbCursorForUpdate, &b);
    c1.select();
    selectIds(c2, {c1.currId});
    ASSERT_FALSE(db->getThreadContext()->cursors.isEmpty());
    db->commit();
    EXPECT_TRUE(db->getThreadContext()->cursors.isEmpty());
    EXPECT_EQ(c1.currId, 0u);
    EXPECT_EQ(c2.currId, 0u);
    EXPECT_EQ(c2.selection.firstSegment, nullptr);
    EXPECT_FALSE(c1.wholeTable);
    c1.select();
    db->rollback();
    EXPECT_EQ(c1.currId, 0u);
}

// removeAll clears the reader even though it stood on ids[1]. A later insert that may reuse a
// freed id must not revive the reader: it stays empty and cannot move.
TEST_F(Cursors, EmptyingTheTableClearsOtherCursors)
{
    std::vector<oid_t> ids = insertMany(3);
    db->commit();
    Row r{};
    dbAnyCursor reader(*dbTableOf<Row>(), dbCursorViewOnly, &r);
    dbAnyCursor writer(*dbTableOf<Row>(), dbCursorForUpdate, nullptr);
    writer.select();
    reader.select();
    reader.gotoNext();
    writer.removeAll();
    EXPECT_EQ(reader.currId, 0u);
    oid_t reused = insert(7, "new"); // may take a freed id
    (void)reused;
    EXPECT_EQ(reader.currId, 0u);
    EXPECT_FALSE(reader.gotoNext());
    db->commit();
    EXPECT_EQ(checkDatabase(*db), "");
}

// setCurrent accepts only a live record of the Row table, which it selects as a one-id selection
// and fetches. Every id in foreign leaves the cursor empty, the count at 0 and buf untouched: a
// removed row, records of Other, same-layout Alike records, and ids that are not records.
TEST_F(Cursors, SetCurrentFetchesOnlyARecordOfTheTable)
{
    oid_t row = insert(5, "five");
    oid_t other = insertOther(1);
    oid_t gone = insert(6);
    oid_t middle = insertOther(2);
    insertOther(3);
    bindTables(*db, {dbTableOf<Alike>()});
    oid_t alike[3];
    for (oid_t &id : alike) {
        Alike a{1, "alike", 0};
        dbAnyReference ref;
        db->insertRecord(dbTableOf<Alike>(), &ref, &a);
        id = ref.objectId();
    }
    db->commit();
    Row buf{};
    dbAnyCursor c(*dbTableOf<Row>(), dbCursorForUpdate, &buf);
    c.setCurrent(row);
    EXPECT_EQ(c.currId, row);
    EXPECT_EQ(c.selectedCount(), 1u);
    EXPECT_EQ(buf.no, 5);
    EXPECT_FALSE(c.gotoNext());
    c.setCurrent(gone);
    c.remove();
    const oid_t foreign[] = {gone, other, middle, alike[0], alike[1], alike[2], dbFirstBitmapId, 0x7fffffffu};
    for (oid_t id : foreign) {
        buf.no = -1;
        c.setCurrent(id);
        EXPECT_EQ(c.currId, 0u) << id;
        EXPECT_EQ(c.selectedCount(), 0u) << id;
        EXPECT_EQ(buf.no, -1) << id;
    }
    db->commit();
    EXPECT_EQ(checkDatabase(*db), "");
}

// setCurrent must stay right while the row list changes: a new first record, a removed middle
// record, a record appended at the end, and a freed id taken by another table. After the rollback,
// ids[0] is valid again.
TEST_F(Cursors, SetCurrentStaysRightWhileTheRowListChanges)
{
    std::vector<oid_t> ids = insertMany(100);
    db->commit();
    Row buf{};
    dbAnyCursor c(*dbTableOf<Row>(), dbCursorForUpdate, &buf);
    c.setCurrent(ids[50]);
    ASSERT_EQ(c.currId, ids[50]);
    c.setCurrent(ids[0]);
    c.remove(); // the list has another first record
    c.setCurrent(ids[60]);
    EXPECT_EQ(c.currId, ids[60]);
    c.setCurrent(ids[30]);
    c.remove();
    c.setCurrent(ids[31]);
    EXPECT_EQ(c.currId, ids[31]);
    oid_t added = insert(500);
    c.setCurrent(added);
    EXPECT_EQ(c.currId, added);
    oid_t other = insertOther(4); // takes the id freed last
    c.setCurrent(other);
    EXPECT_EQ(c.currId, 0u);
    db->rollback();
    c.setCurrent(ids[0]);
    EXPECT_EQ(c.currId, ids[0]);
    for (int round = 0; round < 3; round++) {
        for (oid_t id : ids) // each walk stops where an earlier one passed
            c.setCurrent(id);
        // Each full walk over the 100 ids ends on the last record, number 99.
        EXPECT_EQ(buf.no, 99);
    }
    db->commit();
}

// gotoNext still steps onto the freed id, now an Other record. fetch refuses it, zeroes currId and
// leaves buf alone, yet the following gotoNext reaches ids[2].
TEST_F(Cursors, NavigatingOntoARemovedIdLeavesTheCursorEmpty)
{
    std::vector<oid_t> ids = insertMany(3);
    db->commit();
    Row buf{};
    dbAnyCursor reader(*dbTableOf<Row>(), dbCursorViewOnly, &buf);
    dbAnyCursor writer(*dbTableOf<Row>(), dbCursorForUpdate, nullptr);
    selectIds(reader, ids);
    selectIds(writer, {ids[1]});
    writer.remove();
    insertOther(9); // takes the freed id
    ASSERT_TRUE(reader.gotoNext());
    buf.no = -1;
    EXPECT_FALSE(reader.fetch());
    EXPECT_EQ(reader.currId, 0u);
    EXPECT_EQ(buf.no, -1);
    ASSERT_TRUE(reader.gotoNext()); // the selection itself goes on
    EXPECT_TRUE(reader.fetch());
    EXPECT_EQ(buf.no, 2);
    db->commit();
}

class MovingMapping : public CursorTest {
protected:
    // With move-on-growth set, the file's base address can change as it grows, which the next test
    // needs.
    void configure(dbDatabase &d) override { d.file.setMoveOnGrowth(true); }
};

// Inserts up to 40 records of 60000 characters until the base address moves. The fetched label
// must then point into the new mapping and still read "kept", and update must still succeed.
TEST_F(MovingMapping, FetchedStringsFollowTheMapping)
{
    insert(1, "kept");
    db->commit();
    Row buf{};
    dbAnyCursor c(*dbTableOf<Row>(), dbCursorForUpdate, &buf);
    c.select();
    const char *before = buf.label;
    char *base = db->baseAddress();
    std::string big(60000, 'b');
    for (int i = 0; i < 40 && db->baseAddress() == base; i++)
        insert(2, big.c_str());
    ASSERT_NE(db->baseAddress(), base);
    EXPECT_NE(buf.label, before);
    EXPECT_STREQ(buf.label, "kept");
    buf.no = 3;
    c.update();
    db->commit();
    EXPECT_EQ(checkDatabase(*db), "");
}

using CursorsDeath = CursorTest;

// Each misuse dies with its assertion text: update, remove or removeSelection through a view
// cursor, setCurrent with a null reference, and select on a descriptor never bound to the open
// database.
TEST_F(CursorsDeath, MisuseStopsWithTheAssertionText)
{
    insert(1);
    db->commit();
    Row buf{};
    dbAnyCursor view(*dbTableOf<Row>(), dbCursorViewOnly, &buf);
    view.select();
    EXPECT_DEATH(view.update(), "type == dbCursorForUpdate && currId != 0");
    EXPECT_DEATH(view.remove(), "type == dbCursorForUpdate && removedId != 0");
    EXPECT_DEATH(view.removeSelection(), "type == dbCursorForUpdate");
    EXPECT_DEATH(view.setCurrent(dbAnyReference(0)), "ref.oid != 0");
    db->commit();
    Other o{};
    // This descriptor borrows Other's size and describe function but is never bound, so no
    // database table stands behind its cursor.
    dbTableDescriptor unbound("Unbound", nullptr, sizeof(Other), dbTableOf<Other>()->describe);
    dbAnyCursor off(unbound, dbCursorViewOnly, &o);
    EXPECT_DEATH(off.select(), "cursor associated with online database table");
}

} // namespace
