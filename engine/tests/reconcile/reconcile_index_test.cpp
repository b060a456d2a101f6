// Indices at open: declared ones are built for the records already stored,
// stored ones follow the definitions, and the declared flags stay as declared.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "db_checker.h"
#include "db_fixture.h"
#include "reconcile_support.h"

using namespace stockora::test;

namespace {

// Each test gets its own temporary directory and file path; makeFile writes the file with one
// describe function, then the test registers a second version of "Item" and reopens the file to
// see how the stored indices follow it.
class Indices : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("test.ovd");
    // makeFile fills it so that ids[0], ids[1], ids[2] carry codes 30, 10, 20, hence key order on
    // code is ids[1], ids[2], ids[0].
    std::vector<oid_t> ids; // the records of the file, in insertion order
    // Copied from the registration while the file is open, because the tests read the table's
    // definition row by this id after that registration is gone.
    oid_t itemTable = 0;

    // A file whose table "Item" holds three records with codes 30, 10, 20.
    void makeFile(dbDescribeFunction describe)
    {
        // The registration lives only inside makeFile, so it is undone before the test registers
        // its own version of the table under the same name.
        Registration item = registerTable("Item", sizeof(ItemV1), describe);
        RecordingDatabase db;
        ASSERT_TRUE(db.open("test", path.c_str()));
        itemTable = item->tableId;
        const char *names[] = {"c", "a", "b"};
        int32_t codes[] = {30, 10, 20};
        for (int i = 0; i < 3; i++) {
            ItemV1 rec{codes[i], names[i]};
            ids.push_back(storeRecord(db, *item, &rec));
        }
        // Committed before closing so that the three records and any declared indices are in the
        // file the test reopens.
        db.commit();
        db.close();
    }

    // The first stored field is code in every describe function this fixture uses, since each
    // lists code first.
    static dbFieldDescriptor *code(dbTableDescriptor &t) { return t.firstStored; }

    // Reads the tree id recorded for code in the file's definition row, so the tests can compare
    // the file with the in-memory descriptor's tTree; storedHash does the same for the hash-table
    // id.
    static oid_t storedTree(dbDatabase &db, oid_t table)
    {
        return rowWord(fieldEntry(tableRow(db, table), "code"), entryTree);
    }
    static oid_t storedHash(dbDatabase &db, oid_t table)
    {
        return rowWord(fieldEntry(tableRow(db, table), "code"), entryHash);
    }
};

// The file is written without indices, then opened with the version declaring both; the open is
// expected to build a tree and a hash index over the three existing records and record both ids in
// the definition row.
TEST_F(Indices, DeclaredIndicesAreBuiltForTheStoredRecords)
{
    makeFile(&describeV1);
    Registration item = registerTable("Item", sizeof(ItemV1), &describeV1Indexed);
    RecordingDatabase db;
    ASSERT_TRUE(db.open("test", path.c_str())) << db.lastText();
    // The reads below go through getObject, so they run inside a shared transaction that is
    // committed before the checker runs.
    db.beginTransaction(dbDatabase::dbSharedLock);
    dbFieldDescriptor *fd = code(*item);
    ASSERT_TRUE(isIndexObject(db, fd->tTree));
    ASSERT_TRUE(isIndexObject(db, fd->hashTable));
    EXPECT_EQ(storedTree(db, itemTable), fd->tTree);
    EXPECT_EQ(storedHash(db, itemTable), fd->hashTable);
    // Codes 10, 20, 30 belong to ids[1], ids[2], ids[0], so an in-order walk of the tree must
    // yield them in that order.
    EXPECT_EQ(treeIds(db, fd->tTree), (std::vector<oid_t>{ids[1], ids[2], ids[0]}));
    // Key 20 was stored only by the third record, so the hash lookup must return exactly ids[2].
    EXPECT_EQ(hashFind(db, fd, 20), std::vector<oid_t>{ids[2]});
    db.commit();
    EXPECT_EQ(checkDatabase(db), "");
    db.close();
}

// Indices stored in the file are kept when the plain version is registered, serve a record added
// afterwards, and leave no trace in the descriptor once the database is closed.
TEST_F(Indices, AStoredIndexStaysWhileTheDefinitionIsEqualAndServesNewRecords)
{
    makeFile(&describeV1Indexed);
    {
        Registration item = registerTable("Item", sizeof(ItemV1), &describeV1);
        RecordingDatabase db;
        ASSERT_TRUE(db.open("test", path.c_str()));
        dbFieldDescriptor *fd = code(*item);
        // a field keeps one stored index kind: the tree, when it has both
        EXPECT_TRUE(fd->indexFlags & IndexTree);
        EXPECT_FALSE(fd->indexFlags & IndexHash);
        EXPECT_EQ(fd->hashTable, 0u);
        ItemV1 rec{15, "d"};
        // Code 15 sorts between 10 and 20, so the tree order becomes ids[1], added, ids[2],
        // ids[0].
        oid_t added = storeRecord(db, *item, &rec);
        db.commit();
        db.beginTransaction(dbDatabase::dbSharedLock);
        EXPECT_EQ(storedTree(db, itemTable), fd->tTree);
        EXPECT_EQ(treeIds(db, fd->tTree), (std::vector<oid_t>{ids[1], added, ids[2], ids[0]}));
        EXPECT_EQ(storedHash(db, itemTable), 0u);
        db.commit();
        db.close();
        // After close the index flags taken from the file and the tree list are cleared again, so
        // the registration is back to its declared, unindexed form.
        EXPECT_FALSE(fd->indexFlags & (IndexTree | IndexHash));
        EXPECT_EQ(item->treeIndexedList, nullptr);

        // another file opened later in this process sees the declared schema
        RecordingDatabase fresh;
        // A second file created while the same registration is alive gets no stored index ids, so
        // nothing of the first file's indices has leaked into the declared schema.
        ASSERT_TRUE(fresh.open("fresh", dir.file("fresh.ovd").c_str()));
        EXPECT_FALSE(fd->indexFlags & (IndexTree | IndexHash));
        EXPECT_EQ(item->treeIndexedList, nullptr);
        EXPECT_EQ(item->hashedList, nullptr);
        fresh.beginTransaction(dbDatabase::dbSharedLock);
        EXPECT_EQ(storedTree(fresh, item->tableId), 0u);
        EXPECT_EQ(storedHash(fresh, item->tableId), 0u);
        fresh.commit();
        fresh.close();
    }
    EXPECT_EQ(checkDatabaseFile(path), "");
}

// Changing the layout to ItemAdded without keys rewrites the definition; the stored tree and hash
// of code must then be freed and cleared both in the row and in the descriptor.
TEST_F(Indices, AStoredIndexNoLongerDeclaredIsDroppedWithARewrittenDefinition)
{
    makeFile(&describeV1Indexed);
    // Captured during an equal-schema open, since the descriptor's index ids are cleared on close
    // and the later assertions need the old object ids.
    oid_t oldTree, oldHash;
    {
        Registration item = registerTable("Item", sizeof(ItemV1), &describeV1Indexed);
        RecordingDatabase db;
        ASSERT_TRUE(db.open("test", path.c_str()));
        oldTree = code(*item)->tTree;
        oldHash = code(*item)->hashTable;
        db.close();
    }
    Registration item = registerTable("Item", sizeof(ItemAdded), &describeAdded);
    RecordingDatabase db;
    ASSERT_TRUE(db.open("test", path.c_str())) << db.lastText();
    db.beginTransaction(dbDatabase::dbSharedLock);
    EXPECT_EQ(code(*item)->tTree, 0u);
    EXPECT_EQ(code(*item)->hashTable, 0u);
    EXPECT_FALSE(code(*item)->indexFlags & (IndexTree | IndexHash));
    EXPECT_EQ(storedTree(db, itemTable), 0u);
    EXPECT_EQ(storedHash(db, itemTable), 0u);
    // isIndexObject is false for a freed handle, so these prove the old index objects were
    // released, not just unlinked.
    EXPECT_FALSE(isIndexObject(db, oldTree));
    EXPECT_FALSE(isIndexObject(db, oldHash));
    db.commit();
    EXPECT_EQ(checkDatabase(db), "");
    db.close();
}

// Converting to ItemAdded while still declaring a tree on code keeps the same tree object and
// order, and frees only the hash index that is no longer declared.
TEST_F(Indices, AnIndexStillDeclaredIsCarriedOverAConversion)
{
    makeFile(&describeV1Indexed);
    oid_t oldTree, oldHash;
    {
        Registration item = registerTable("Item", sizeof(ItemV1), &describeV1Indexed);
        RecordingDatabase db;
        ASSERT_TRUE(db.open("test", path.c_str()));
        oldTree = code(*item)->tTree;
        oldHash = code(*item)->hashTable;
        db.close();
    }
    // the tree is still declared, the hash index no more
    Registration item = registerTable("Item", sizeof(ItemAdded), &describeAddedIndexed);
    RecordingDatabase db;
    ASSERT_TRUE(db.open("test", path.c_str())) << db.lastText();
    db.beginTransaction(dbDatabase::dbSharedLock);
    dbFieldDescriptor *fd = code(*item);
    EXPECT_EQ(fd->tTree, oldTree);
    EXPECT_EQ(storedTree(db, itemTable), oldTree);
    EXPECT_EQ(treeIds(db, fd->tTree), (std::vector<oid_t>{ids[1], ids[2], ids[0]}));
    EXPECT_FALSE(isIndexObject(db, oldHash));
    db.commit();
    // the converted records are still kept in order by the carried tree
    ItemAdded rec{};
    rec.code = 25;
    rec.name = "e";
    // Code 25 lands between 20 and 30, so the tree becomes ids[1], ids[2], added, ids[0].
    oid_t added = storeRecord(db, *item, &rec);
    db.commit();
    db.beginTransaction(dbDatabase::dbSharedLock);
    EXPECT_EQ(treeIds(db, fd->tTree), (std::vector<oid_t>{ids[1], ids[2], added, ids[0]}));
    db.commit();
    EXPECT_EQ(checkDatabase(db), "");
    db.close();
}

// A forked child opens the same file with a version that adds indices while the parent still holds
// it open; the child must be refused and the parent's file must stay unindexed.
TEST_F(Indices, ANewIndexWhileAnotherProcessIsAttachedIsRefused)
{
    makeFile(&describeV1);
    Registration v1 = registerTable("Item", sizeof(ItemV1), &describeV1);
    RecordingDatabase db;
    ASSERT_TRUE(db.open("test", path.c_str()));
    pid_t pid = fork();
    if (pid == 0) {
        // the plain version stays bound to the parent's database object
        Registration indexed = registerTable("Item", sizeof(ItemV1), &describeV1Indexed);
        RecordingDatabase second;
        bool opened = second.open("test", path.c_str());
        // The child reports through its exit status: 0 only when the open failed with exactly this
        // message.
        bool right = !opened && second.lastText() == "Failed to alter indices with active applications";
        // _exit ends the child here, without running the rest of the test or the process's exit
        // handlers.
        _exit(right ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    db.beginTransaction(dbDatabase::dbSharedLock);
    EXPECT_EQ(storedTree(db, itemTable), 0u);
    db.commit();
    db.close();
    EXPECT_EQ(checkDatabaseFile(path), "");
}

// emptyTable on an indexed table keeps both index objects alive but leaves them with no entries,
// so key 20 is no longer found.
TEST_F(Indices, EmptyingATableEmptiesItsIndices)
{
    makeFile(&describeV1Indexed);
    Registration item = registerTable("Item", sizeof(ItemV1), &describeV1Indexed);
    RecordingDatabase db;
    ASSERT_TRUE(db.open("test", path.c_str()));
    db.emptyTable(item.get());
    db.commit();
    db.beginTransaction(dbDatabase::dbSharedLock);
    dbFieldDescriptor *fd = code(*item);
    ASSERT_TRUE(isIndexObject(db, fd->tTree));
    EXPECT_TRUE(treeIds(db, fd->tTree).empty());
    EXPECT_TRUE(hashFind(db, fd, 20).empty());
    db.commit();
    EXPECT_EQ(checkDatabase(db), "");
    db.close();
}

} // namespace
