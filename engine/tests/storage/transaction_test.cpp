// Shadow-index commit and rollback within one process.
#include <gtest/gtest.h>

#include <cstring>

#include "database.h"
#include "db_checker.h"
#include "db_fixture.h"

using namespace stockora::test;

namespace {

// Fixture: every test starts from a freshly opened file whose one test table holds three committed
// records with the values 1, 2 and 3, and ends by closing the database and checking the file on
// disk.
class Transactions : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = makeAppDatabase();
        ASSERT_TRUE(db->open("t", path.c_str()));
        write();
        table = createTestTable(*db);
        // records keeps the three oids in append order, so records[i] holds the value i + 1.
        for (uint32_t v : {1u, 2u, 3u})
            records.push_back(appendTestRecord(*db, table, v));
        db->commit();
    }
    void TearDown() override
    {
        // DelayedCommit closes the database itself, so close is called only while it is still
        // open.
        if (db->isOpen())
            db->close();
        // The checker reports problems as text; an empty string means it found none.
        EXPECT_EQ(checkDatabaseFile(path), "");
    }
    void write() { ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock)); }
    // Leaves the shared transaction open; each test ends it with the commit that follows the call.
    std::vector<uint32_t> values()
    {
        db->beginTransaction(dbDatabase::dbSharedLock);
        return testTableValues(*db, table);
    }
    // Reads the 4 bytes at offset 12 of the object, where these tests keep a record's value,
    // through the process's current view, so inside a write transaction it shows the uncommitted
    // change.
    uint32_t value(oid_t id)
    {
        uint32_t v;
        memcpy(&v, db->getObject(id) + 12, 4);
        return v;
    }

    // dir is declared before path so that it exists when path is initialised from it.
    TempDir dir;
    std::string path = dir.file("t.db");
    std::unique_ptr<dbDatabase> db;
    oid_t table = 0;
    std::vector<oid_t> records;
};

TEST_F(Transactions, CommitWithoutChangesWritesNothing)
{
    std::string before = readFile(path);
    int commits = db->sharedMonitor()->commitCount;
    EXPECT_EQ(values(), (std::vector<uint32_t>{1, 2, 3}));
    // Ends the shared transaction that values() began; with nothing modified it must neither write
    // the file nor count a commit.
    db->commit();
    EXPECT_TRUE(readFile(path) == before); // unchanged
    EXPECT_EQ(db->sharedMonitor()->commitCount, commits);
    // Even an empty commit gives up this thread's read access and the shared reader count.
    EXPECT_EQ(db->getThreadContext()->readAccess, 0);
    EXPECT_EQ(db->sharedMonitor()->nReaders, 0);
}

TEST_F(Transactions, CommitFlipsTheRootAndCopiesChangedPages)
{
    // committedRoot is 0 or 1; the commit must switch it to the other one, e.g. 0 becomes 1.
    uint32_t root = db->fileHeader()->committedRoot;
    write();
    uint32_t nine = 9;
    memcpy(db->getObjectForUpdate(records[1]) + 12, &nine, 4);
    db->commit();
    const dbFileHeader *h = db->fileHeader();
    EXPECT_EQ(h->committedRoot, 1 - root);
    EXPECT_EQ(h->dirty, 1u); // only close clears it
    // Both index copies agree again after the commit.
    const offs_t *a = (const offs_t *)(db->baseAddress() + h->root[0].index);
    const offs_t *b = (const offs_t *)(db->baseAddress() + h->root[1].index);
    // indexUsed entries of 4 bytes each are compared.
    EXPECT_EQ(memcmp(a, b, h->root[0].indexUsed * 4), 0);
    EXPECT_EQ(values(), (std::vector<uint32_t>{1, 9, 3}));
    db->commit();
    EXPECT_EQ(checkDatabase(*db), "");
}

TEST_F(Transactions, RollbackRestoresTheCommittedVersion)
{
    write();
    offs_t committedPos = db->getPos(records[0]);
    uint32_t seven = 7;
    memcpy(db->getObjectForUpdate(records[0]) + 12, &seven, 4);
    // Updating moves the record to a new position, leaving the committed copy where it was for the
    // rollback.
    EXPECT_NE(db->getPos(records[0]), committedPos);
    EXPECT_EQ(value(records[0]), 7u);
    db->rollback();
    EXPECT_EQ(values(), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(db->getPos(records[0]), committedPos);
    db->commit();
    EXPECT_EQ(checkDatabase(*db), ""); // the discarded copy left no trace
}

TEST_F(Transactions, RollbackOfAppendsRepairsTheChain)
{
    write();
    // Appending 4 and 5 links them after records[2], the committed last record.
    appendTestRecord(*db, table, 4);
    appendTestRecord(*db, table, 5);
    // The committed last record's next was written in place.
    EXPECT_NE(((const dbRecord *)db->getObject(records[2]))->next, 0u);
    db->rollback();
    // Rollback undoes that in-place write, so records[2] ends the chain again.
    EXPECT_EQ(((const dbRecord *)db->getObject(records[2]))->next, 0u);
    EXPECT_EQ(values(), (std::vector<uint32_t>{1, 2, 3}));
    db->commit();
}

TEST_F(Transactions, RollbackOfANewTableRepairsTheMetatableChain)
{
    write();
    oid_t other = createTestTable(*db);
    appendTestRecord(*db, other, 1);
    db->rollback();
    // The test table is again the last in the metatable chain.
    EXPECT_EQ(((const dbRecord *)db->getObject(table))->next, 0u);
    EXPECT_GE(other, db->getCurrentIndexSize()); // its id is no longer handed out
    db->commit();
}

TEST_F(Transactions, SecondRollbackDoesNothing)
{
    write();
    appendTestRecord(*db, table, 4);
    db->rollback();
    EXPECT_FALSE(db->isModified());
    int commits = db->sharedMonitor()->commitCount;
    db->rollback();
    // A second rollback must not count a commit.
    EXPECT_EQ(db->sharedMonitor()->commitCount, commits);
    EXPECT_EQ(values(), (std::vector<uint32_t>{1, 2, 3}));
    db->commit();
}

TEST_F(Transactions, RollbackWithoutPriorTransactionRefreshesTheView)
{
    // With nobody counted as user (during open) rollback keeps no lock but
    // must still point this process at the committed index.
    write();
    appendTestRecord(*db, table, 4);
    db->rollback();
    EXPECT_EQ(db->getCurrentIndexSize(), db->fileHeader()->root[db->fileHeader()->committedRoot].indexUsed);
    // The working index is the area of the root that is not committed.
    EXPECT_EQ(db->currIndex,
              (offs_t *)(db->baseAddress() + db->fileHeader()->root[1 - db->fileHeader()->committedRoot].index));
    db->commit();
}

TEST_F(Transactions, CommitAfterIndexGrowth)
{
    write();
    const dbFileHeader *h = db->fileHeader();
    uint32_t c = h->committedRoot;
    oid_t capacity = h->root[1 - c].indexSize;
    // Appends until more ids are in use than the working index holds, which forces it to grow; the
    // test expects it to double, e.g. 1024 to 2048.
    while (db->getCurrentIndexSize() <= capacity)
        appendTestRecord(*db, table, 8);
    // The header is fetched again to read it as it stands after the appends.
    h = db->fileHeader();
    EXPECT_EQ(h->root[1 - c].indexSize, 2 * capacity);
    offs_t grownIndex = h->root[1 - c].index;
    db->commit();
    h = db->fileHeader();
    // The new working index went to the area allocated by the commit and
    // holds a whole copy.
    EXPECT_EQ(h->committedRoot, 1 - c);
    EXPECT_EQ(h->root[1 - c].index, grownIndex);
    EXPECT_EQ(h->root[c].index, h->root[1 - c].shadowIndex);
    EXPECT_EQ(h->root[c].indexSize, 2 * capacity);
    EXPECT_EQ(h->root[c].shadowIndex, grownIndex);
    const offs_t *a = (const offs_t *)(db->baseAddress() + h->root[0].index);
    const offs_t *b = (const offs_t *)(db->baseAddress() + h->root[1].index);
    EXPECT_EQ(memcmp(a, b, h->root[c].indexUsed * 4), 0);
    EXPECT_EQ(checkDatabase(*db), "");
    // And the next transaction works on it.
    write();
    appendTestRecord(*db, table, 9);
    db->commit();
    EXPECT_EQ(values().back(), 9u);
    db->commit();
    EXPECT_EQ(checkDatabase(*db), "");
}

TEST_F(Transactions, RollbackAfterIndexGrowth)
{
    write();
    oid_t capacity = db->fileHeader()->root[1 - db->fileHeader()->committedRoot].indexSize;
    while (db->getCurrentIndexSize() <= capacity)
        appendTestRecord(*db, table, 8);
    db->rollback();
    EXPECT_EQ(values(), (std::vector<uint32_t>{1, 2, 3}));
    db->commit();
    EXPECT_EQ(checkDatabase(*db), "");
    write();
    appendTestRecord(*db, table, 4);
    db->commit();
    EXPECT_EQ(values(), (std::vector<uint32_t>{1, 2, 3, 4}));
    db->commit();
}

TEST_F(Transactions, ManyCommitsStaySound)
{
    // i % 7 == 3 holds for i = 3, 10, 17, 24, 31, 38 and 45, so 7 of the 50 transactions roll back
    // and 43 appends remain: 3 + 50 - 7 = 46 values.
    for (int i = 0; i < 50; i++) {
        write();
        appendTestRecord(*db, table, 100 + i);
        uint32_t v = i;
        // Each transaction also rewrites one of the three original records in turn; a rollback
        // discards both changes.
        memcpy(db->getObjectForUpdate(records[i % 3]) + 12, &v, 4);
        if (i % 7 == 3)
            db->rollback();
        else
            db->commit();
    }
    EXPECT_EQ(checkDatabase(*db), "");
    auto v = values();
    db->commit();
    EXPECT_EQ(v.size(), 3u + 50 - 7);
}

TEST_F(Transactions, PrecommitKeepsTheWorkForTheNextCommit)
{
    write();
    appendTestRecord(*db, table, 4);
    // precommit gives up write access but keeps the changes in this process.
    db->precommit();
    EXPECT_EQ(db->getThreadContext()->writeAccess, 0);
    EXPECT_TRUE(db->isModified());
    db->commit(); // commit count unchanged since the precommit: it commits
    EXPECT_FALSE(db->isModified());
    EXPECT_EQ(values(), (std::vector<uint32_t>{1, 2, 3, 4}));
    db->commit();
}

TEST_F(Transactions, DelayedCommit)
{
    db->close();
    db = makeAppDatabase();
    // Reopened with a wait-forever time-out and a further argument of 1; this open is what lets
    // commit() below be delayed.
    ASSERT_TRUE(db->open("t", path.c_str(), dbWaitForever, 1));
    write();
    appendTestRecord(*db, table, 4);
    db->commit(); // handed to the commit thread
    EXPECT_TRUE(db->getThreadContext()->commitDelayed);
    // Starting a transaction cancels the delay and goes on with the changes.
    write();
    EXPECT_FALSE(db->getThreadContext()->commitDelayed);
    appendTestRecord(*db, table, 5);
    db->commit();
    // Waits up to 300 × 10 ms = 3 s for the delayed commit to finish.
    for (int i = 0; i < 300 && db->getThreadContext()->commitDelayed; i++)
        usleep(10000);
    EXPECT_FALSE(db->getThreadContext()->commitDelayed);
    EXPECT_FALSE(db->isModified());
    EXPECT_EQ(values(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    db->commit();
    db->close(); // stops the commit thread
}

} // namespace
