// Record insertion, update and removal: row lists, copy-on-write, rollback,
// and the file's consistency after every commit.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bind_tables.h"
#include "class.h"
#include "cursor.h"
#include "database.h"
#include "db_checker.h"
#include "db_fixture.h"

using namespace stockora::test;

// Tests for how records are inserted, updated and removed, in a one-table database of Crate rows.
// Each test writes through dbDatabase directly: insertRecord, update, remove, reallocateRecord,
// freeInternalObject and emptyTable. It then reads the table's row list back by raw offsets into
// the table record, and follows each record's prev and next links. After a commit, checkDatabase
// must return an empty report. After a commit or rollback, a test calls lock() again before it
// reads or writes the file further.
struct Crate {
    int32_t no;
    char const *label;
    double weight;
    dbArray<int32_t> codes;
};

DB_TABLE(Crate, DB_FIELD(no), DB_FIELD(label), DB_FIELD(weight), DB_FIELD(codes))

namespace {

// Copies the value out with memcpy, so it can be read at any byte offset within the raw record
// without alignment or aliasing limits.
template<class T>
T at(const char *p, size_t offs)
{
    T v;
    std::memcpy(&v, p + offs, sizeof v);
    return v;
}

class Records : public ::testing::Test {
protected:
    // Each test gets a fresh file inside its own TempDir, with the Crate table bound before the
    // body runs.
    void SetUp() override
    {
        ASSERT_TRUE(db->open("r", dir.file("r.db").c_str()));
        bindTables(*db, {table});
    }
    void TearDown() override
    {
        // Some tests end with a commit or rollback and others do not, so the close only happens
        // while the database is still open.
        if (db->isOpen())
            db->close();
    }

    // Weight is derived as no * 0.5, so insert(3, ...) stores 1.5. The returned id is the handle
    // the other helpers and the database calls take.
    oid_t insert(int32_t no, const char *label, std::vector<int32_t> codes = {})
    {
        Crate c{};
        c.no = no;
        c.label = label;
        c.weight = no * 0.5;
        c.codes.assign(codes.data(), codes.size());
        dbAnyReference ref;
        db->insertRecord(table, &ref, &c);
        return ref.objectId();
    }
    // The table's own descriptor record, whose first row, last row and row count are read at the
    // tableFirstRow, tableLastRow and tableRows offsets.
    const char *row() { return db->getObject(table->tableId); }
    oid_t firstRow() { return at<oid_t>(row(), tableFirstRow); }
    oid_t lastRow() { return at<oid_t>(row(), tableLastRow); }
    int32_t nRows() { return at<int32_t>(row(), tableRows); }
    Crate fetch(oid_t id)
    {
        Crate c{};
        dbFieldDescriptor::fetchRecordFields(table->columns, (uint8_t *)&c, (const uint8_t *)db->getObject(id));
        return c;
    }
    // Walks the list from the first row through each record's next link until it reaches id 0, and
    // yields the numbers in list order.
    std::vector<int32_t> scan()
    {
        std::vector<int32_t> out;
        for (oid_t id = firstRow(); id != 0; id = ((const dbRecord *)db->getObject(id))->next)
            out.push_back(fetch(id).no);
        return out;
    }
    void commitAndCheck()
    {
        db->commit();
        // An empty string from checkDatabase is what every test takes as a consistent file.
        EXPECT_EQ(checkDatabase(*db), "");
    }

    TempDir dir;
    std::unique_ptr<dbDatabase> db = makeAppDatabase();
    dbTableDescriptor *table = dbTableOf<Crate>();
};

TEST_F(Records, InsertLinksTheRowList)
{
    // A single row is both the first and the last row of the table.
    oid_t a = insert(1, "one", {7, 8});
    EXPECT_EQ(firstRow(), a);
    EXPECT_EQ(lastRow(), a);
    EXPECT_EQ(nRows(), 1);
    oid_t b = insert(2, "two");
    EXPECT_EQ(((const dbRecord *)db->getObject(a))->next, b);
    EXPECT_EQ(((const dbRecord *)db->getObject(b))->prev, a);
    EXPECT_EQ(lastRow(), b);
    EXPECT_EQ(nRows(), 2);
    Crate c = fetch(a);
    EXPECT_STREQ(c.label, "one");
    ASSERT_EQ(c.codes.length(), 2u);
    EXPECT_EQ(c.codes[1], 8);
    commitAndCheck();
}

TEST_F(Records, RemoveJoinsNeighboursAndEmptiesTheList)
{
    oid_t a = insert(1, "a"), b = insert(2, "b"), c = insert(3, "c");
    commitAndCheck();
    // Removing b from a committed list must join a and c directly.
    db->lock();
    db->remove(table, b);
    EXPECT_EQ(scan(), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(((const dbRecord *)db->getObject(c))->prev, a);
    EXPECT_EQ(nRows(), 2);
    commitAndCheck();
    db->lock();
    db->remove(table, a);
    db->remove(table, c);
    EXPECT_EQ(firstRow(), 0u);
    EXPECT_EQ(lastRow(), 0u);
    EXPECT_EQ(nRows(), 0);
    commitAndCheck();
    // After the commit the removed record's handle carries the free marker in its position.
    EXPECT_EQ(db->getPos(b) & dbFreeHandleMarker, dbFreeHandleMarker);
}

TEST_F(Records, RemoveOfARecordOfThisTransactionFreesItAtOnce)
{
    insert(1, "a");
    oid_t b = insert(2, "bb");
    // b is removed in the same transaction that inserted it, before any commit.
    db->remove(table, b);
    EXPECT_EQ(scan(), (std::vector<int32_t>{1}));
    commitAndCheck();
}

TEST_F(Records, UpdateOfACommittedRecordMovesItThenRewritesInPlace)
{
    oid_t a = insert(1, "same");
    commitAndCheck();
    db->lock();
    offs_t committedPos = db->getPos(a);
    Crate c = fetch(a);
    c.no = 10;
    db->update(a, table, &c);
    offs_t firstPos = db->getPos(a);
    // The first change to a committed record moves it to a transaction copy even when its size is
    // unchanged, so the committed image survives for rollback.
    EXPECT_NE(firstPos, committedPos); // copied for the transaction though the size is equal
    c = fetch(a);
    EXPECT_STREQ(c.label, "same"); // read from the image it is rewritten over
    c.no = 11;
    // The record is already this transaction's copy, so an update of equal size reuses firstPos.
    db->update(a, table, &c);
    EXPECT_EQ(db->getPos(a), firstPos);
    c = fetch(a);
    EXPECT_EQ(c.no, 11);
    EXPECT_STREQ(c.label, "same");
    commitAndCheck();
    EXPECT_EQ(fetch(a).no, 11);
}

TEST_F(Records, UpdateThatGrowsOrShrinksKeepsTheRowList)
{
    oid_t a = insert(1, "a"), b = insert(2, "b"), c = insert(3, "c");
    commitAndCheck();
    db->lock();
    Crate r = fetch(b);
    // A 300-character label and 50 codes grow the record well past its committed size.
    std::string longer(300, 'x');
    r.label = longer.c_str();
    std::vector<int32_t> codes(50, 4);
    r.codes.assign(codes.data(), codes.size());
    db->update(b, table, &r);
    r = fetch(b);
    EXPECT_EQ(std::string(r.label), longer);
    EXPECT_EQ(r.codes.length(), 50u);
    r.label = "short";
    r.codes.clear();
    db->update(b, table, &r); // uncommitted now: moves because the size differs
    // Each move must keep b's place between a and c in both directions of the list.
    EXPECT_EQ(scan(), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(((const dbRecord *)db->getObject(a))->next, b);
    EXPECT_EQ(((const dbRecord *)db->getObject(c))->prev, b);
    commitAndCheck();
    EXPECT_STREQ(fetch(b).label, "short");
}

TEST_F(Records, InsertThenRollbackEndsAtTheLastCommittedRecord)
{
    insert(1, "a");
    oid_t b = insert(2, "b");
    commitAndCheck();
    insert(3, "c");
    insert(4, "d");
    // Rolling back discards c and d, so b must again be the last row with no next one.
    db->rollback();
    db->lock();
    EXPECT_EQ(lastRow(), b);
    EXPECT_EQ(((const dbRecord *)db->getObject(b))->next, 0u);
    EXPECT_EQ(scan(), (std::vector<int32_t>{1, 2}));
    // This rollback only ends the read transaction begun by lock(), before the file is checked.
    db->rollback();
    EXPECT_EQ(checkDatabase(*db), "");
}

TEST_F(Records, UpdateAndRemoveRolledBackLeaveTheCommittedState)
{
    oid_t a = insert(1, "a"), b = insert(2, "b");
    commitAndCheck();
    db->lock();
    Crate r = fetch(a);
    r.label = "changed and longer";
    // A longer label forces the update to move the record before the removal in the same
    // transaction.
    db->update(a, table, &r);
    db->remove(table, b);
    db->rollback();
    db->lock();
    EXPECT_EQ(scan(), (std::vector<int32_t>{1, 2}));
    EXPECT_STREQ(fetch(a).label, "a");
    db->rollback();
    EXPECT_EQ(checkDatabase(*db), "");
}

TEST_F(Records, ReallocateRecordKeepsTheLinksAndMovesOnlyWhenNeeded)
{
    oid_t a = insert(1, "a"), b = insert(2, "b"), c = insert(3, "c");
    commitAndCheck();
    db->lock();
    uint32_t size = ((const dbRecord *)db->getObject(b))->size;
    offs_t committed = db->getPos(b);
    // The first reallocation copies the committed record even at the same size. A second one at
    // that size stays in place, and a growth of 64 bytes moves it again.
    db->reallocateRecord(b, size);
    offs_t copy = db->getPos(b);
    EXPECT_NE(copy, committed);
    db->reallocateRecord(b, size);
    EXPECT_EQ(db->getPos(b), copy);
    char *p = db->reallocateRecord(b, size + 64);
    EXPECT_NE(db->getPos(b), copy);
    // The returned pointer is the new image: its size is updated and its prev and next links are
    // carried over.
    const dbRecord *rec = (const dbRecord *)p;
    EXPECT_EQ(rec->size, size + 64);
    EXPECT_EQ(rec->prev, a);
    EXPECT_EQ(rec->next, c);
    db->rollback();
    EXPECT_EQ(checkDatabase(*db), "");
}

TEST_F(Records, FreeInternalObjectReleasesItsSpace)
{
    db->lock();
    oid_t id = db->allocateId();
    // A raw internal object: a fresh id whose position is an allocation of the T-tree node size
    // with the node marker or'ed into it.
    db->setPos(id, db->allocate(dbInternalObjectSize[dbTtreeNodeMarker]) | dbTtreeNodeMarker);
    commitAndCheck();
    db->lock();
    db->freeInternalObject(id); // committed: released at commit
    commitAndCheck();
    db->lock();
    oid_t fresh = db->allocateId();
    // Allocated and freed in one transaction, unlike the T-tree node above, which was committed
    // first.
    db->setPos(fresh, db->allocate(dbInternalObjectSize[dbHashTableItemMarker]) | dbHashTableItemMarker);
    db->freeInternalObject(fresh); // of this transaction: released at once
    commitAndCheck();
}

TEST_F(Records, EmptyTableFreesEveryRecord)
{
    for (int i = 0; i < 20; i++)
        insert(i, "x");
    commitAndCheck();
    // The uncommitted row 99 must be freed by emptyTable along with the 20 committed ones.
    insert(99, "new");
    db->emptyTable(table);
    EXPECT_EQ(nRows(), 0);
    EXPECT_EQ(firstRow(), 0u);
    commitAndCheck();
    // The emptied table must accept new rows with a fresh list.
    insert(5, "again");
    EXPECT_EQ(scan(), (std::vector<int32_t>{5}));
    commitAndCheck();
}

// Random inserts, updates and removes against a map, committed or rolled back,
// with the file checked after each commit.
TEST_F(Records, RandomChangesAgreeWithAModel)
{
    // A fixed seed makes every run replay the same sequence of changes.
    std::mt19937 rng(20261215);
    std::map<oid_t, std::string> committed, model;
    std::vector<int32_t> codes(40, 1);
    for (int round = 0; round < 30; round++) {
        for (int op = 0; op < 25; op++) {
            int kind = rng() % 3;
            // An empty model forces an insert, since an update or removal needs an existing id to
            // pick.
            if (kind == 0 || model.empty()) {
                // Labels are 0 to 199 copies of one lowercase letter, and each record gets 0 to 39
                // codes.
                std::string label(rng() % 200, char('a' + rng() % 26));
                Crate c{};
                c.no = (int32_t)rng();
                c.label = label.c_str();
                c.codes.assign(codes.data(), rng() % codes.size());
                dbAnyReference ref;
                db->insertRecord(table, &ref, &c);
                model[ref.objectId()] = label;
            } else {
                auto it = model.begin();
                std::advance(it, rng() % model.size());
                if (kind == 1) {
                    std::string label(rng() % 200, char('a' + rng() % 26));
                    Crate c = fetch(it->first);
                    c.label = label.c_str();
                    db->update(it->first, table, &c);
                    it->second = label;
                } else {
                    db->remove(table, it->first);
                    model.erase(it);
                }
            }
        }
        // About one round in four is rolled back, and the model is reset to the last committed
        // map.
        if (rng() % 4 == 0) {
            db->rollback();
            model = committed;
        } else {
            db->commit();
            committed = model;
            ASSERT_EQ(checkDatabase(*db), "") << "round " << round;
        }
        // After either outcome the stored labels, walked through the row list, must equal the
        // model exactly, and the row count must equal its size.
        db->lock();
        std::map<oid_t, std::string> stored;
        for (oid_t id = firstRow(); id != 0; id = ((const dbRecord *)db->getObject(id))->next)
            stored[id] = fetch(id).label;
        ASSERT_EQ(stored, model) << "round " << round;
        ASSERT_EQ(nRows(), (int32_t)model.size());
    }
    // Ends the read transaction opened by the last lock().
    db->commit();
}

// A damaged file may name as a table's last row an id that is no record, or
// give the last row a next one: a new record still joins the list, and no
// cursor stands on such a row (so a removal cannot leave the ends dangling).
TEST_F(Records, DamagedEndsOfTheRowList)
{
    db->lock();
    oid_t a = insert(1, "a"), b = insert(2, "b"), c = insert(3, "c");
    db->commit();
    db->lock();
    oid_t unused = 0x7FFFFF;
    // Writes an id assumed not to be a record into the table's last-row field.
    memcpy(db->getObjectForUpdate(table->tableId) + tableLastRow, &unused, sizeof unused);
    oid_t d = insert(4, "d");
    EXPECT_EQ(scan(), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(lastRow(), d);
    // The value at byte offset 8 of the new record equals c, so d was joined after the real end of
    // the list and not after the bogus id.
    EXPECT_EQ(at<oid_t>(db->getObject(d), 8), c);

    // The table ends at b, whose next still leads on to c.
    memcpy(db->getObjectForUpdate(table->tableId) + tableLastRow, &b, sizeof b);
    dbCursor<Crate> cursor(dbCursorForUpdate);
    // b is named as the last row but still has a next one, so goTo refuses to stand on it. The
    // intact row a is still reachable.
    EXPECT_EQ(cursor.goTo(dbReference<Crate>(b)), nullptr);
    ASSERT_NE(cursor.goTo(dbReference<Crate>(a)), nullptr);
    EXPECT_EQ(cursor.currentReference().objectId(), a);
    // Discards the damaged table record, so the file stays as last committed.
    db->rollback();
}

} // namespace
