// Typed cursors and insert over whole tables and ids.
#include "cursor_fixture.h"

#include "orvaneCursor.h"

using namespace stockora::test;

struct Bag {
    char const *name;
    dbArray<int32_t> items;
};
// Bag holds a string and an int32 array, so tests can check when an array fetched from the file is
// copied into memory it owns.
DB_TABLE_DECLARE(Bag);
DB_TABLE(Bag, DB_FIELD(name), DB_FIELD(items))

// Two tables of one layout: a record of either passes the other's size checks.
struct Box {
    int32_t no;
};
struct Tin {
    int32_t no;
};
DB_TABLE_DECLARE(Box);
DB_TABLE_DECLARE(Tin);
DB_TABLE(Box, DB_FIELD(no))
DB_TABLE(Tin, DB_FIELD(no))

struct Loose {
    int32_t value;
};
DB_TABLE_DECLARE(Loose);
// Builds Loose's descriptor by hand under DETACHED_TABLE, so the table is never bound to a
// database and the death test can insert into it.
static dbFieldDescriptor *describeLoose()
{
    typedef Loose dbRecordType;
    return &(DB_FIELD(value));
}
static dbTableDescriptor looseTable("Loose", DETACHED_TABLE, sizeof(Loose), &describeLoose);
dbTableDescriptor *dbGetTableDescriptor(Loose const *) { return &looseTable; }

namespace {

class Typed : public CursorTest {
protected:
    void SetUp() override
    {
        CursorTest::SetUp();
        // Binds Bag for every test of the fixture, so Bag cursors and inserts work.
        bindTables(*db, {dbTableOf<Bag>()});
    }
};

TEST_F(Typed, NextStopsOnTheLastRecord)
{
    for (int i = 0; i < 3; i++)
        ::insert(Row{i, "r", 0});
    db->commit();
    dbCursor<Row> c;
    EXPECT_EQ(c.select(), 3u);
    EXPECT_EQ(c->no, 0);
    ASSERT_NE(c.next(), nullptr);
    Row *last = c.next();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->no, 2);
    // Calling next again past the end keeps returning null and does not move the cursor, as the
    // check on c->no below shows.
    EXPECT_EQ(c.next(), nullptr);
    EXPECT_EQ(c.next(), nullptr);
    EXPECT_EQ(c->no, 2);
    EXPECT_EQ(c.currentReference().objectId(), c.currId);
    // After the commit the cursor no longer holds a current record.
    db->commit();
    EXPECT_EQ(c.currentRecord(), nullptr);
}

TEST_F(Typed, GoToUpdateAndInsert)
{
    dbReference<Row> a = ::insert(Row{1, "one", 0});
    dbReference<Row> b = ::insert(Row{2, "two", 0});
    EXPECT_NE(a, b);
    // A default reference and a reference to id 0 compare equal.
    EXPECT_EQ(dbReference<Row>(), dbReference<Row>(0));
    db->commit();
    dbCursor<Row> c(dbCursorForUpdate);
    ASSERT_NE(c.goTo(b), nullptr);
    EXPECT_STREQ(c->label, "two");
    c->label = "two, changed";
    c.update();
    db->commit();
    dbCursor<Row> r;
    ASSERT_NE(r.goTo(b), nullptr);
    EXPECT_STREQ(r->label, "two, changed");
    dbCursor<Bag> wrongTable;
    // A Row id given to a Bag cursor is refused, and the cursor is left with no current record.
    EXPECT_EQ(wrongTable.goTo(dbReference<Bag>(a.objectId())), nullptr);
    EXPECT_EQ(wrongTable.currentRecord(), nullptr);
    db->commit();
    EXPECT_EQ(checkDatabase(*db), "");
}

// The thread remembers which table's list a record was found on across its
// own commits; an id another table takes once the record is gone, whether it
// went in a commit or with a rolled-back insert, is still refused.
TEST_F(Typed, AnIdTakenByAnotherTableIsNoLongerItsOldTables)
{
    // Rebinds with Box and Tin, two tables of the same layout, so only the table each record was
    // found on can tell them apart.
    bindTables(*db, {dbTableOf<Box>(), dbTableOf<Tin>()});
    // Tins until one takes `id`, and one after it.
    auto tinsUntil = [](oid_t id) {
        // Gives up after 198 inserts, returning false, if no Tin ever takes `id`.
        for (int i = 1; i < 200; i++) {
            if (::insert(Tin{i}).objectId() == id) {
                ::insert(Tin{-1});
                return true;
            }
        }
        return false;
    };
    ::insert(Tin{0}); // so that the id is not the tins' first
    ::insert(Box{1});
    dbReference<Box> gone = ::insert(Box{2});
    ::insert(Box{3});
    db->commit();
    dbCursor<Box> boxes(dbCursorForUpdate);
    ASSERT_NE(boxes.goTo(gone), nullptr);
    db->commit();
    ASSERT_NE(boxes.goTo(gone), nullptr); // still known after the commit
    boxes.remove();
    db->commit();
    ASSERT_TRUE(tinsUntil(gone.objectId()));
    db->commit();
    dbCursor<Box> stale;
    // A fresh Box cursor must refuse the id now that a Tin holds it.
    EXPECT_EQ(stale.goTo(gone), nullptr);

    dbReference<Box> rolledBack = ::insert(Box{4});
    ::insert(Box{5});
    // The Box cursor visits the record inside the transaction that the rollback then undoes, so
    // the id goes back to free.
    ASSERT_NE(boxes.goTo(rolledBack), nullptr);
    db->rollback();
    ASSERT_TRUE(tinsUntil(rolledBack.objectId()));
    db->commit();
    EXPECT_EQ(stale.goTo(rolledBack), nullptr);
    dbCursor<Tin> tins;
    // The same id is valid for a Tin cursor.
    EXPECT_NE(tins.goTo(dbReference<Tin>(rolledBack.objectId())), nullptr);
    EXPECT_EQ(checkDatabase(*db), "");
}

TEST_F(Typed, AppendingToAFetchedArrayLeavesTheFileUntilTheUpdate)
{
    Bag bag{};
    bag.name = "bag";
    for (int32_t i = 0; i < 8; i++)
        bag.items.append(i);
    dbReference<Bag> ref = ::insert(bag);
    db->commit();
    dbCursor<Bag> c(dbCursorForUpdate);
    c.goTo(ref);
    // Right after goTo the array points into the mapped file and owns no elements.
    ASSERT_FALSE(c->items.ownsElements());
    const void *mapped = c->items.base();
    c->items.append(8);
    EXPECT_TRUE(c->items.ownsElements());
    dbVarPart vp;
    // Reads the second column's stored size and offset (items, after name) straight from the
    // record's bytes, to show that the file still says 8 elements after the append.
    std::memcpy(&vp, db->getObject(ref.objectId()) + dbTableOf<Bag>()->columns->next->storedOffset, sizeof vp);
    EXPECT_EQ(vp.size, 8u);
    EXPECT_NE(c->items.base(), mapped);
    c.update();
    // Only update writes the ninth element into the file.
    EXPECT_EQ(c->items.length(), 9u);
    EXPECT_EQ(c->items[8], 8);
    db->commit();
    EXPECT_EQ(checkDatabase(*db), "");
}

TEST_F(Typed, FindGivesTheRowOfARecord)
{
    std::vector<dbReference<Row>> refs;
    for (int i = 0; i < 5; i++)
        refs.push_back(::insert(Row{i, "r", 0}));
    db->commit();
    orvaneCursor<Row> c;
    c.select();
    Row *found = c.find(refs[3]);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->no, 3);
    // find sets the position to the found row's place in the selection.
    EXPECT_EQ(c.position(), 3u);
    EXPECT_EQ(c.find(dbReference<Row>(12345)), nullptr);
    // When the id is not in the selection, find returns null and leaves the cursor on the last
    // row, 4 of rows 0 to 4.
    EXPECT_EQ(c.position(), 4u); // on the last row
    Row *second = c.seek(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->no, 1);
    EXPECT_EQ(c.next()->no, 2);
    // Seeking past the five rows returns null.
    EXPECT_EQ(c.seek(9), nullptr);
    db->commit();
    orvaneCursor<Row> empty;
    // A cursor that has never selected finds nothing.
    EXPECT_EQ(empty.find(refs[0]), nullptr);
}

using TypedDeath = Typed;

TEST_F(TypedDeath, MisuseOfTypedCursorsStops)
{
    dbCursor<Row> c;
    EXPECT_EQ(c.currentRecord(), nullptr);
    // Dereferencing a cursor that has no current record stops on its assertion.
    EXPECT_DEATH((void)c->no, "currId != 0");
    EXPECT_DEATH(::insert(Loose{1}), "db != DETACHED_TABLE");
}

} // namespace
