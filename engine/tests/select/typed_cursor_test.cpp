// Typed cursors on the application's record types: stepping, rollback of
// inserts and updates, and arrays changed in memory before the update.
#include "../schema/app_records.h"
#include "select_fixture.h"

using namespace stockora::test;

namespace {

// Gives the tests two helpers on top of the database that SelectTest opens in a temporary folder,
// and adds no state of its own.
class TypedCursors : public SelectTest {
protected:
    // The record is inserted but not committed, so a later rollback removes it unless the caller
    // commits first.
    dbReference<PO> order(int32_t id, AppDate date)
    {
        PO o;
        o.transDate = date;
        o.id = id;
        o.siteContact = 0;
        o.remark = o.remark2 = "";
        return insert(o);
    }
    // Returns the ids in transDate order. Tests use it to see where the date index places each
    // record, and get an empty vector when no record falls in the range.
    std::vector<int32_t> numbersByDate(AppDate from, AppDate to)
    {
        dbQuery q;
        q = dbDateTime::betweenClause("transDate", from, to), "order by", dbDateTime::ascendingClause("transDate");
        dbCursor<PO> c;
        std::vector<int32_t> v;
        // select returns the match count. The cursor sits on a record only when that count is
        // positive, so the loop reads the current record before calling next.
        if (c.select(q) > 0) {
            do {
                v.push_back(c->id);
            } while (c.next() != nullptr);
        }
        return v;
    }
};

TEST_F(TypedCursors, NextAtTheEndReturnsNullAndStays)
{
    order(1, AppDate(2005, 1, 1));
    order(2, AppDate(2005, 1, 2));
    db->commit();
    dbCursor<PO> c;
    ASSERT_EQ(c.select("order by id"), 2);
    EXPECT_EQ(c->id, 1);
    PO *second = c.next();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->id, 2);
    // Calling next again at the end keeps returning null, and the cursor stays on the last record,
    // as the following check shows.
    EXPECT_EQ(c.next(), nullptr);
    EXPECT_EQ(c.next(), nullptr);
    EXPECT_EQ(c->id, 2);
    EXPECT_EQ(c.select("id = 3"), 0);
    // A select that matches nothing leaves the cursor with no current record.
    EXPECT_EQ(c.currentRecord(), nullptr);
    EXPECT_EQ(c.next(), nullptr);
    db->commit();
}

TEST_F(TypedCursors, RollbackRestoresRecordsAndTheTree)
{
    dbReference<PO> a = order(1, AppDate(2005, 1, 1));
    order(2, AppDate(2005, 1, 5));
    db->commit();
    AppDate from(2005, 1, 1), to(2005, 12, 31);
    ASSERT_EQ(numbersByDate(from, to), (std::vector<int32_t>{1, 2}));

    // Record 3 is dated 3 January, so it sorts between record 1 (1 January) and record 2 (5
    // January).
    order(3, AppDate(2005, 1, 3));
    {
        dbCursor<PO> u(dbCursorForUpdate);
        ASSERT_NE(u.goTo(a), nullptr);
        u->transDate = AppDate(2005, 2, 1); // moves in the tree
        u->id = 10;
        u.update();
    }
    // Worked through: record 3 (3 January), then record 2 (5 January), then the moved record, now
    // id 10 (1 February).
    EXPECT_EQ(numbersByDate(from, to), (std::vector<int32_t>{3, 2, 10}));
    db->rollback();
    EXPECT_EQ(numbersByDate(from, to), (std::vector<int32_t>{1, 2}));
    dbCursor<PO> c;
    // Only two records remain because the rollback also removes the uncommitted insert of record
    // 3.
    EXPECT_EQ(c.select(), 2u);
    ASSERT_NE(c.goTo(a), nullptr);
    EXPECT_EQ(c->id, 1);
    db->commit();
}

TEST_F(TypedCursors, AnArrayChangedInMemoryReachesTheFileAtUpdate)
{
    dbReference<SiteContact> first = insert(SiteContact{"Chan", "1"});
    Site s;
    s.name = "Tower";
    s.company = s.remark = "";
    s.siteContacts.append(first);
    dbReference<Site> site = insert(s);
    db->commit();

    dbReference<SiteContact> second = insert(SiteContact{"Wong", "2"});
    dbCursor<Site> u(dbCursorForUpdate);
    ASSERT_NE(u.goTo(site), nullptr);
    EXPECT_FALSE(u->siteContacts.ownsElements()); // read in place from the file
    u->siteContacts.append(second);
    EXPECT_TRUE(u->siteContacts.ownsElements());
    EXPECT_EQ(u->siteContacts.length(), 2u);

    dbReference<SiteContact> probe = second;
    dbQuery q;
    q = "exists i:(siteContacts[i]=", probe, ")";
    dbCursor<Site> reader;
    EXPECT_EQ(reader.select(q), 0); // the stored record is unchanged
    EXPECT_EQ(u->siteContacts.length(), 2u);
    u.update();
    // After update, the stored array holds the second contact, so the same query now matches the
    // site.
    EXPECT_EQ(reader.select(q), 1);
    EXPECT_EQ(reader->siteContacts.length(), 2u);
    db->commit();
}

TEST_F(TypedCursors, PositionalCursorFindsRows)
{
    dbReference<Company> a = insert(Company{"A"});
    dbReference<Company> b = insert(Company{"B"});
    db->commit();
    orvaneCursor<Company> c;
    EXPECT_EQ(c.select(), 2u);
    ASSERT_NE(c.find(b), nullptr);
    // Record b was inserted second, so find places the cursor at position 1 of the unordered
    // selection.
    EXPECT_EQ(c.position(), 1u);
    EXPECT_STREQ(c->name, "B");
    ASSERT_NE(c.seek(0), nullptr);
    EXPECT_EQ(c.currentReference(), a);
    EXPECT_EQ(c.find(dbReference<Company>()), nullptr);
    // A find of a null reference fails and leaves the cursor at its previous position.
    EXPECT_EQ(c.position(), 1u);
    EXPECT_EQ(c.select("name = 'B'"), 1);
    EXPECT_EQ(c.currentReference(), b);
    db->commit();
}

} // namespace
