// Locks between the threads of one process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "database.h"
#include "db_fixture.h"

using namespace stockora::test;
using namespace std::chrono_literals;

namespace {

// Each test gets one database, opened in SetUp with the current timeout, and its shared monitor,
// whose counters the tests read to see who holds a lock and who waits.
class Locking : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = makeAppDatabase();
        ASSERT_TRUE(db->open("t", dir.file("t.db").c_str(), timeout));
        monitor = db->sharedMonitor();
    }
    void TearDown() override { db->close(); }
    // Runs f on a thread attached to the database.
    std::thread attached(std::function<void()> f)
    {
        // The thread attaches before f runs and detaches after it, so f can begin and commit
        // transactions of its own.
        return std::thread([this, f] {
            db->attachThread();
            f();
            db->detachThread();
        });
    }
    static void waitFor(const std::function<bool()> &cond)
    {
        // Polls up to 5000 times at 2 ms, about ten seconds, and returns whether or not cond came
        // true, so callers check the state again afterwards.
        for (int i = 0; i < 5000 && !cond(); i++)
            std::this_thread::sleep_for(2ms);
    }

    TempDir dir;
    unsigned timeout = dbWaitForever;
    std::unique_ptr<dbDatabase> db;
    dbMonitor *monitor = nullptr;
};

TEST_F(Locking, SharedThenWriteIsAnImmediateUpgrade)
{
    ASSERT_TRUE(db->beginTransaction(dbDatabase::dbSharedLock));
    EXPECT_EQ(monitor->nReaders, 1);
    // With no other reader, the exclusive request is granted at once: the reader count drops to 0
    // as the writer count becomes 1.
    ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
    EXPECT_EQ(monitor->nReaders, 0);
    EXPECT_EQ(monitor->nWriters, 1);
    EXPECT_EQ(monitor->writerId, dbCurrentThreadId());
    EXPECT_TRUE(db->getThreadContext()->writeAccess);
    EXPECT_FALSE(db->getThreadContext()->readAccess);
    // One commit ends the upgraded transaction and frees the write lock.
    db->commit();
    EXPECT_EQ(monitor->nWriters, 0);
    EXPECT_EQ(monitor->writerId, 0);
}

TEST_F(Locking, WriterBeginningASharedTransactionKeepsItsLock)
{
    ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
    // A shared request from the thread that already writes changes nothing: the write lock stays
    // and no reader is counted.
    ASSERT_TRUE(db->beginTransaction(dbDatabase::dbSharedLock));
    EXPECT_EQ(monitor->nWriters, 1);
    EXPECT_EQ(monitor->nReaders, 0);
    EXPECT_TRUE(db->getThreadContext()->writeAccess);
    db->commit();
}

TEST_F(Locking, WritersGoFirst)
{
    std::mutex m;
    std::vector<std::string> order;
    auto note = [&](const char *what) {
        std::lock_guard<std::mutex> g(m);
        order.push_back(what);
    };
    ASSERT_TRUE(db->beginTransaction(dbDatabase::dbSharedLock)); // this thread reads
    std::thread writer = attached([&] {
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        note("writer");
        std::this_thread::sleep_for(20ms);
        db->commit();
    });
    // The writer must be queued behind this thread's shared lock before the reader starts;
    // otherwise the reader could be let in first.
    waitFor([&] { return monitor->nWaitWriters == 1; });
    ASSERT_EQ(monitor->nWaitWriters, 1);
    std::thread reader = attached([&] {
        db->beginTransaction(dbDatabase::dbSharedLock);
        note("reader");
        db->commit();
    });
    waitFor([&] { return monitor->nWaitReaders == 1; });
    EXPECT_EQ(monitor->nWaitReaders, 1); // a reader waits behind the waiting writer
    // This pause gives a wrongly admitted reader time to note itself; nothing may run while this
    // thread still reads.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(order.empty());
    db->commit(); // the first reader leaves: the writer goes next
    writer.join();
    reader.join();
    EXPECT_EQ(order, (std::vector<std::string>{"writer", "reader"}));
    EXPECT_EQ(monitor->nReaders, 0);
    EXPECT_EQ(monitor->nWriters, 0);
    EXPECT_EQ(monitor->nWaitWriters, 0);
    EXPECT_EQ(monitor->nWaitReaders, 0);
}

TEST_F(Locking, UpgradeWaitsForTheOtherReader)
{
    std::atomic<bool> upgraded{false};
    ASSERT_TRUE(db->beginTransaction(dbDatabase::dbSharedLock));
    std::thread other = attached([&] {
        db->beginTransaction(dbDatabase::dbSharedLock);
        // An exclusive request from a thread that already reads is an upgrade, and it waits while
        // this thread still holds its shared lock.
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        upgraded = true;
        db->commit();
    });
    waitFor([&] { return monitor->waitForUpgrade == 1; });
    EXPECT_EQ(monitor->waitForUpgrade, 1);
    EXPECT_FALSE(upgraded);
    db->commit();
    other.join();
    EXPECT_TRUE(upgraded);
    EXPECT_EQ(monitor->waitForUpgrade, 0);
    EXPECT_EQ(monitor->nWaitWriters, 0);
}

TEST_F(Locking, WaitingPastTheTimeoutRevokesNothingInThisProcess)
{
    // SetUp replaces db, so the open database is closed first; the reopen then uses a timeout of
    // 30.
    db->close();
    timeout = 30;
    SetUp();
    ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
    std::atomic<bool> got{false};
    std::thread other = attached([&] {
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        got = true;
        db->commit();
    });
    std::this_thread::sleep_for(150ms); // several time-outs pass
    EXPECT_FALSE(got);
    // The waiter's time-outs never take the lock from this thread, which stays the writer until
    // its own commit.
    EXPECT_EQ(monitor->writerId, dbCurrentThreadId());
    db->commit();
    other.join();
    EXPECT_TRUE(got);
}

// A shared lock of another thread outlasts any number of time-outs, for a
// waiting writer as for a waiting upgrader.
TEST_F(Locking, SharedLockOfAnotherThreadIsNotRevoked)
{
    db->close();
    timeout = 30;
    SetUp();
    for (bool upgrade : {false, true}) {
        SCOPED_TRACE(upgrade ? "upgrader" : "writer");
        ASSERT_TRUE(db->beginTransaction(dbDatabase::dbSharedLock));
        std::atomic<bool> got{false};
        std::thread other = attached([&] {
            if (upgrade)
                db->beginTransaction(dbDatabase::dbSharedLock);
            db->beginTransaction(dbDatabase::dbExclusiveLock);
            got = true;
            db->commit();
        });
        // An upgrader is counted as a waiting writer too, so the same wait serves both rounds.
        waitFor([&] { return monitor->nWaitWriters == 1; });
        std::this_thread::sleep_for(200ms); // several time-outs pass
        EXPECT_FALSE(got);
        // A waiting upgrader keeps its shared lock, so while it waits two readers are counted.
        EXPECT_EQ(monitor->nReaders, upgrade ? 2 : 1);
        EXPECT_TRUE(db->getThreadContext()->readAccess);
        db->commit();
        other.join();
        EXPECT_TRUE(got);
        EXPECT_EQ(monitor->nReaders, 0);
        EXPECT_EQ(monitor->nWaitWriters, 0);
        EXPECT_EQ(monitor->waitForUpgrade, 0);
    }
}

using LockingDeath = Locking;

TEST_F(LockingDeath, TwoUpgradersDeadlock)
{
    // Each thread holds a shared lock and asks for an exclusive one, so neither can wait for the
    // other. The death test expects the process to die with the deadlock message.
    EXPECT_DEATH(
        {
            db->beginTransaction(dbDatabase::dbSharedLock);
            std::thread other = attached([&] {
                db->beginTransaction(dbDatabase::dbSharedLock);
                db->beginTransaction(dbDatabase::dbExclusiveLock);
            });
            waitFor([&] { return monitor->waitForUpgrade == 1; });
            db->beginTransaction(dbDatabase::dbExclusiveLock);
            other.join();
        },
        "Deadlock is caused by upgrading shared locks to exclusive");
}

} // namespace
