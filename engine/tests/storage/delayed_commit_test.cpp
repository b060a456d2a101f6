// Commits handed to the delayed-commit thread: in one process and in several,
// with and without a process killed on the way.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <thread>

#include "child_processes.h"
#include "counter_log.h"
#include "database.h"
#include "db_checker.h"
#include "db_fixture.h"

using namespace stockora::test;
using namespace std::chrono_literals;

namespace {

constexpr unsigned lockTimeout = 500;
constexpr unsigned commitDelay = 1;

class DelayedCommit : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CounterLog::createFile(path, log)); }

    // Increments with a commit each; returns false on a failed open.
    bool increments(dbDatabase &db, uint32_t process, uint32_t from, uint32_t n)
    {
        for (uint32_t seq = from; seq < from + n; seq++) {
            if (!db.beginTransaction(dbDatabase::dbExclusiveLock))
                return false;
            log.increment(db, process, seq);
            db.commit();
        }
        return true;
    }

    // A child that opens with a commit delay and increments; its exit code
    // says how it went.
    pid_t spawnWriter(uint32_t process, uint32_t from, uint32_t n)
    {
        return children.spawn([=, this] {
            auto db = makeAppDatabase();
            if (!db->open("t", path.c_str(), lockTimeout, commitDelay))
                return 2;
            if (!increments(*db, process, from, n))
                return 3;
            db->close();
            return 0;
        });
    }

    // The file as a fresh process finds it: sound, the log consistent.
    LogSummary reopenAndSummarize()
    {
        auto db = makeAppDatabase();
        EXPECT_TRUE(db->open("t", path.c_str()));
        db->beginTransaction(dbDatabase::dbSharedLock);
        LogSummary s = summarize(*db, log);
        EXPECT_EQ(checkDatabase(*db), "");
        db->commit();
        db->close();
        EXPECT_EQ(checkDatabaseFile(path), "");
        EXPECT_EQ(s.problems, "");
        return s;
    }

    TempDir dir;
    std::string path = dir.file("t.db");
    CounterLog log;
    Processes children;
};

TEST_F(DelayedCommit, OneProcessKeepsEveryIncrement)
{
    {
        auto db = makeAppDatabase();
        ASSERT_TRUE(db->open("t", path.c_str(), lockTimeout, commitDelay));
        ASSERT_TRUE(increments(*db, 1, 1, 400));
        // Read back in the same open: the last transaction continues the
        // delayed one or follows it, and sees everything either way.
        db->beginTransaction(dbDatabase::dbSharedLock);
        LogSummary s = summarize(*db, log);
        EXPECT_EQ(s.counter, 400u);
        EXPECT_EQ(s.problems, "");
        db->commit();
        db->close();
    }
    LogSummary s = reopenAndSummarize();
    EXPECT_EQ(s.counter, 400u);
    EXPECT_EQ(s.lastSequence[1], 400u);
}

// The thread's next transaction starts while the commit thread is committing
// its last one, and again while that commit only waits for its delay.
TEST_F(DelayedCommit, NextTransactionDuringTheDelayedCommit)
{
    auto db = makeAppDatabase();
    ASSERT_TRUE(db->open("t", path.c_str(), lockTimeout, commitDelay));
    std::mt19937 random(7);
    for (uint32_t seq = 1; seq <= 60; seq++) {
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        log.increment(*db, 1, seq);
        db->commit();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        // A reader in the same thread sees its own commit at once.
        db->beginTransaction(dbDatabase::dbSharedLock);
        EXPECT_EQ(log.counter(*db), seq);
        db->commit();
    }
    db->close();
    EXPECT_EQ(reopenAndSummarize().counter, 60u);
}

// Close hands the last delayed commit to the commit thread and waits for it.
TEST_F(DelayedCommit, CloseCommitsWhatIsDelayed)
{
    auto db = makeAppDatabase();
    ASSERT_TRUE(db->open("t", path.c_str(), lockTimeout, commitDelay));
    ASSERT_TRUE(increments(*db, 1, 1, 1));
    EXPECT_EQ(db->sharedMonitor()->nWriters, 1); // held until the delay runs out
    auto start = std::chrono::steady_clock::now();
    db->close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_EQ(reopenAndSummarize().counter, 1u);
}

// A rollback right after a commit rolls back nothing that commit returned from.
TEST_F(DelayedCommit, RollbackKeepsWhatWasCommitted)
{
    auto db = makeAppDatabase();
    ASSERT_TRUE(db->open("t", path.c_str(), lockTimeout, commitDelay));
    ASSERT_TRUE(increments(*db, 1, 1, 2));
    db->rollback();
    db->beginTransaction(dbDatabase::dbSharedLock);
    EXPECT_EQ(log.counter(*db), 2u);
    db->commit();
    db->close();
    EXPECT_EQ(reopenAndSummarize().counter, 2u);
}

TEST_F(DelayedCommit, SeveralProcessesKeepEveryIncrement)
{
    constexpr uint32_t processes = 4, each = 150;
    std::vector<pid_t> pids;
    for (uint32_t p = 1; p <= processes; p++)
        pids.push_back(spawnWriter(p, 1, each));
    for (pid_t pid : pids)
        EXPECT_EQ(children.wait(pid), 0);
    LogSummary s = reopenAndSummarize();
    EXPECT_EQ(s.counter, processes * each);
    for (uint32_t p = 1; p <= processes; p++)
        EXPECT_EQ(s.lastSequence[p], each);
}

// A killed process loses at most what it committed since its delayed commit
// last ran; what the file keeps is whole and sound.
TEST_F(DelayedCommit, KilledProcessesLeaveASoundFile)
{
    constexpr uint32_t processes = 3, each = 200;
    std::mt19937 random(11);
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE(round);
        std::map<uint32_t, uint32_t> from;
        {
            LogSummary s = reopenAndSummarize();
            for (uint32_t p = 1; p <= processes + 1; p++)
                from[p] = s.lastSequence[p] + 1;
        }
        std::vector<pid_t> pids;
        for (uint32_t p = 1; p <= processes; p++)
            pids.push_back(spawnWriter(p, from[p], each));
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 200));
        pid_t victim = pids[random() % processes];
        kill(victim, SIGKILL);
        for (pid_t pid : pids) {
            int rc = children.wait(pid);
            EXPECT_TRUE(rc == 0 || (pid == victim && rc == 128 + SIGKILL)) << rc;
        }
    }
    // One process alone, killed while its own delayed commit waits.
    LogSummary before = reopenAndSummarize();
    pid_t pid = spawnWriter(processes + 1, 1, 1u << 30);
    std::this_thread::sleep_for(300ms);
    kill(pid, SIGKILL);
    EXPECT_EQ(children.wait(pid), 128 + SIGKILL);
    LogSummary after = reopenAndSummarize();
    EXPECT_GE(after.counter, before.counter);
}

} // namespace
