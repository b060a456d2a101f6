// A flush or a write of the file that fails (a failing disk) is a file error:
// nothing goes on as if it had reached the disk, and the file is never
// marked clean after one.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "database.h"
#include "db_checker.h"
#include "db_fixture.h"

using namespace stockora::test;

namespace {

// Fails the flushes from the `failFrom`-th one counted after arming.
unsigned failFrom = 0;
unsigned flushesSinceArmed = 0;

int failingFlush(unsigned)
{
    return failFrom != 0 && ++flushesSinceArmed >= failFrom ? EIO : 0;
}

void failFlushesFrom(unsigned n)
{
    failFrom = n;
    flushesSinceArmed = 0;
    dbMappedFile::flushHook = failingFlush;
}

// Fails the store of the committed-root word.
int failingFlipStore(size_t offset, size_t size)
{
    return offset <= offsetof(dbFileHeader, committedRoot) && offset + size > offsetof(dbFileHeader, committedRoot)
               ? EIO
               : 0;
}

// Counts the stores past the header, failing the `failingStore`-th one (none
// when 0): after the flip those are the copies of the new committed index
// into the next working index.
unsigned storesPastHeader = 0;
unsigned failingStore = 0;

int failingIndexCopyStore(size_t offset, size_t)
{
    if (offset < dbPageSize)
        return 0;
    return ++storesPastHeader == failingStore ? EIO : 0;
}

// A handler that reports file errors and returns, as an application's may.
class ReturningFileErrors : public dbDatabase {
public:
    ReturningFileErrors() : dbDatabase(dbReadWrite, 1048576, 4194304, 65536, 1) {}
    void handleError(dbErrorClass error, const char *msg, int arg) override
    {
        if (error != FileError) {
            dbDatabase::handleError(error, msg, arg);
            return;
        }
        fileErrors.push_back(arg);
        fprintf(stderr, "file error %d\n", arg);
    }
    std::vector<int> fileErrors;
};

class FailedWrites : public ::testing::Test {
protected:
    void TearDown() override
    {
        dbMappedFile::flushHook = nullptr;
        dbMappedFile::storeHook = nullptr;
        failFrom = 0;
    }
    // A clean file with one committed table of three records.
    void makeFile()
    {
        table = makeTestFile(path, {1, 2, 3});
        ASSERT_NE(table, 0u);
    }
    void expectCommittedValues(const std::vector<uint32_t> &expected)
    {
        auto db = makeAppDatabase();
        ASSERT_TRUE(db->open("t", path.c_str()));
        db->beginTransaction(dbDatabase::dbSharedLock);
        EXPECT_EQ(testTableValues(*db, table), expected);
        db->commit();
        EXPECT_EQ(checkDatabase(*db), "");
        db->close();
    }
    uint32_t dirtyOnDisk() { return ((const dbFileHeader *)readFile(path).data())->dirty; }

    TempDir dir;
    std::string path = dir.file("t.db");
    oid_t table = 0;
};

// The first change of a clean file marks it dirty on the disk before
// anything else is written; a failed mark stops the process.
TEST_F(FailedWrites, MarkingTheFileDirtyStops)
{
    makeFile();
    ASSERT_EQ(dirtyOnDisk(), 0u);
    EXPECT_DEATH(
        {
            auto db = makeAppDatabase();
            if (!db->open("t", path.c_str()))
                _exit(1);
            db->beginTransaction(dbDatabase::dbExclusiveLock);
            failFlushesFrom(1);
            appendTestRecord(*db, table, 4);
            _exit(0);
        },
        "Failed to write changes to the database file: Input/output error");
    expectCommittedValues({1, 2, 3});
}

// Each flush of a new file's layout: its failure stops the creation, and the
// next open makes a sound file of what was left.
TEST_F(FailedWrites, NewFileLayoutStopsAtAFailedFlush)
{
    for (unsigned n : {1u, 2u, 3u}) {
        SCOPED_TRACE("failed flush " + std::to_string(n));
        std::remove(path.c_str());
        EXPECT_DEATH(
            {
                failFlushesFrom(n);
                auto db = makeAppDatabase();
                db->open("t", path.c_str());
                _exit(0);
            },
            "Failed to write changes to the database file: Input/output error");
        auto db = makeAppDatabase();
        ASSERT_TRUE(db->open("t", path.c_str()));
        EXPECT_EQ(checkDatabase(*db), "");
        db->close();
        EXPECT_EQ(checkDatabaseFile(path), "");
    }
}

// Close flushes before it marks the file clean: after a failed flush the
// file stays dirty, and the next open recovers it.
TEST_F(FailedWrites, CloseAfterAFailedFlushLeavesTheFileDirty)
{
    makeFile();
    ReturningFileErrors db;
    ASSERT_TRUE(db.open("t", path.c_str()));
    ASSERT_TRUE(db.beginTransaction(dbDatabase::dbExclusiveLock));
    appendTestRecord(db, table, 4);
    db.commit();
    failFlushesFrom(1);
    db.close();
    dbMappedFile::flushHook = nullptr;
    EXPECT_EQ(db.fileErrors, std::vector<int>{EIO});
    EXPECT_EQ(dirtyOnDisk(), 1u);
    expectCommittedValues({1, 2, 3, 4});
    EXPECT_EQ(dirtyOnDisk(), 0u);
}

// A commit whose root flip was not written never passes for one, even when
// the handler returns: the process stops and the state before stays.
TEST_F(FailedWrites, FailedFlipStopsTheCommit)
{
    makeFile();
    EXPECT_EXIT(
        {
            ReturningFileErrors db;
            if (!db.open("t", path.c_str()))
                _exit(1);
            db.beginTransaction(dbDatabase::dbExclusiveLock);
            appendTestRecord(db, table, 4);
            dbMappedFile::storeHook = failingFlipStore;
            db.commit();
            _exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "file error 5");
    expectCommittedValues({1, 2, 3});
}

// A working index left half copied after the commit's second flush is no
// state to go on from: whichever copy fails, the process stops even when the
// handler returns, and the next open recovers the new commit, which the flip
// made durable. Both ways of copying: the changed pages (and the last,
// partial page), and the whole index after it grew past its area (the
// file's 65536 ids).
TEST_F(FailedWrites, FailedIndexCopyStopsAndTheNextOpenHasTheCommit)
{
    for (uint32_t added : {1u, 70000u}) {
        SCOPED_TRACE(std::to_string(added) + " added");
        auto commitAdded = [&](dbDatabase &db) {
            db.beginTransaction(dbDatabase::dbExclusiveLock);
            for (uint32_t v = 4; v < 4 + added; v++)
                appendTestRecord(db, table, v);
            storesPastHeader = 0;
            dbMappedFile::storeHook = failingIndexCopyStore;
            db.commit();
        };
        // How many copies the commit makes.
        std::remove(path.c_str());
        makeFile();
        {
            failingStore = 0;
            ReturningFileErrors db;
            ASSERT_TRUE(db.open("t", path.c_str()));
            commitAdded(db);
            dbMappedFile::storeHook = nullptr;
            db.close();
        }
        const unsigned copies = storesPastHeader;
        ASSERT_GE(copies, 1u);
        for (failingStore = 1; failingStore <= copies; failingStore++) {
            SCOPED_TRACE("copy " + std::to_string(failingStore) + " of " + std::to_string(copies) + " fails");
            std::remove(path.c_str());
            makeFile();
            EXPECT_EXIT(
                {
                    ReturningFileErrors db;
                    if (!db.open("t", path.c_str()))
                        _exit(1);
                    commitAdded(db);
                    _exit(0);
                },
                ::testing::KilledBySignal(SIGABRT), "file error 5");
            EXPECT_EQ(dirtyOnDisk(), 1u);
            EXPECT_EQ(checkDatabaseFile(path), "");
            std::vector<uint32_t> expected(3 + added);
            std::iota(expected.begin(), expected.end(), 1u);
            expectCommittedValues(expected);
        }
    }
}

} // namespace
