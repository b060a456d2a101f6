// Every transaction reads one committed state from its first read to its
// end: never a writer's state before its commit has flipped, never a dead
// writer's changes, and the same state when a dead writer is found or a
// writer of the concurrent-update mode changes the file meanwhile.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "child_open.h"
#include "child_processes.h"
#include "counter_log.h"
#include "database.h"
#include "db_checker.h"
#include "db_fixture.h"

using namespace stockora::test;

namespace {

enum : int { ok = 0, openFailed = 1, noGo = 2, tornRead = 3, changedView = 4, wrongState = 5 };

dbDatabase::dbAccessType accessOf(const char *mode)
{
    return strcmp(mode, "ro") == 0   ? dbDatabase::dbReadOnly
           : strcmp(mode, "cr") == 0 ? dbDatabase::dbConcurrentRead
           : strcmp(mode, "cu") == 0 ? dbDatabase::dbConcurrentUpdate
                                     : dbDatabase::dbReadWrite;
}

// A counter at 1 with its log; each increment is one commit of process 1.
class CommittedView : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CounterLog::createFile(path, log, 1)); }

    std::unique_ptr<dbDatabase> openChild(dbDatabase::dbAccessType type, const Pipe &from, char go, int &failed)
    {
        return openAndAwait(path, 200, type, toParent, from, go, failed);
    }
    // A reader that begins a transaction when told, reads the counter and
    // its log ('r'), reads them again when told and ends; its exit code
    // says whether both reads were sound, alike and of the counter expected.
    pid_t spawnReader(const char *mode, uint32_t expected)
    {
        return children.spawn([this, mode, expected] {
            int failed = ok;
            auto db = openChild(accessOf(mode), toReader, 'g', failed);
            if (db == nullptr)
                return failed;
            db->beginTransaction(dbDatabase::dbSharedLock);
            LogSummary first = summarize(*db, log);
            toParent.send('r');
            if (toReader.receive() != 'a')
                return int(noGo);
            db->beginTransaction(dbDatabase::dbSharedLock); // as every selection of the transaction does
            LogSummary second = summarize(*db, log);
            db->commit();
            db->close();
            if (!first.problems.empty() || !second.problems.empty())
                return int(tornRead);
            if (first.counter != second.counter || first.records != second.records)
                return int(changedView);
            return first.counter == expected ? int(ok) : int(wrongState);
        });
    }
    // A writer that increments once as the process given when told, and
    // stops inside its commit at the crash point given.
    pid_t spawnIncrement(const Pipe &from, uint32_t process, uint32_t sequence, const char *stopPoint = nullptr)
    {
        return children.spawn([this, &from, process, sequence, stopPoint] {
            int failed = ok;
            auto db = openChild(dbDatabase::dbReadWrite, from, 'g', failed);
            if (db == nullptr)
                return failed;
            db->beginTransaction(dbDatabase::dbExclusiveLock);
            log.increment(*db, process, sequence);
            if (stopPoint != nullptr)
                stopAtCrashPoint(stopPoint, toParent);
            db->commit();
            db->close();
            return int(ok);
        });
    }
    void expectOpened(int n)
    {
        for (int i = 0; i < n; i++)
            ASSERT_EQ(toParent.receive(), 'o');
    }
    // The counter and log a fresh transaction reads once every child ended.
    LogSummary finalState(dbDatabase &db)
    {
        EXPECT_TRUE(db.beginTransaction(dbDatabase::dbSharedLock));
        LogSummary s = summarize(db, log);
        db.commit();
        return s;
    }

    TempDir dir;
    std::string path = dir.file("t.db");
    CounterLog log;
    Pipe toParent, toCommitter, toReader, toWriter;
    Processes children;
};

struct KilledCommitCase {
    const char *name;
    const char *readerMode;
    const char *point;
    bool flipped;      // the commit is durable: the reader reads it
    bool readerJoins;  // the reader reads beside the committer before it dies
};

void PrintTo(const KilledCommitCase &c, std::ostream *os) { *os << c.name; }

class KilledInsideItsCommit : public CommittedView, public ::testing::WithParamInterface<KilledCommitCase> {};

// Writer X is killed inside its commit; reader R reads twice in one
// transaction while writer W's wait finds X dead.
TEST_P(KilledInsideItsCommit, ReaderReadsOneCommittedStateTwice)
{
    const KilledCommitCase &c = GetParam();
    pid_t committer = spawnIncrement(toCommitter, 1, 2, c.point);
    const uint32_t expected = c.flipped ? 2 : 1;
    pid_t reader = spawnReader(c.readerMode, expected);
    pid_t writer = spawnIncrement(toWriter, 3, 1);
    expectOpened(3);
    auto observer = makeAppDatabase();
    ASSERT_TRUE(observer->open("t", path.c_str(), 200));
    dbMonitor *monitor = observer->sharedMonitor();

    toCommitter.send('g');
    ASSERT_EQ(toParent.receive(), 'c');
    toReader.send('g');
    if (c.readerJoins) {
        ASSERT_EQ(toParent.receive(), 'r');
    } else { // it must not read the committer's state yet
        ASSERT_TRUE(waitUntil([&] { return monitor->nWaitReaders == 1; }));
    }
    ASSERT_EQ(children.killAndWait(committer), 128 + SIGKILL);
    if (!c.readerJoins) {
        ASSERT_EQ(toParent.receive(), 'r'); // its own wait found the committer dead
    }
    toWriter.send('g');
    if (c.readerJoins) // the writer's wait finds it dead while the reader reads
        EXPECT_TRUE(waitUntil([&] { return monitor->locks.needsRecovery != 0; }));
    else
        EXPECT_TRUE(waitUntil([&] { return monitor->nWaitWriters == 1; }));
    toReader.send('a');
    EXPECT_EQ(children.wait(reader), ok);
    EXPECT_EQ(children.wait(writer), ok);

    LogSummary s = finalState(*observer);
    EXPECT_EQ(s.problems, "");
    EXPECT_EQ(s.counter, expected + 1);
    observer->close();
    EXPECT_EQ(checkDatabaseFile(path), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KilledInsideItsCommit,
    ::testing::Values(KilledCommitCase{"readWriteReaderBeforeTheFlip", "rw", "commit.afterFirstFlush", false, false},
                      KilledCommitCase{"readWriteReaderAfterTheFlip", "rw", "commit.afterFlip", true, true},
                      KilledCommitCase{"readOnlyReaderBeforeTheFlip", "ro", "commit.afterFirstFlush", false, false},
                      KilledCommitCase{"readOnlyReaderAfterTheFlip", "ro", "commit.afterFlip", true, true},
                      KilledCommitCase{"concurrentReaderBeforeTheFlip", "cr", "commit.afterFirstFlush", false, false},
                      KilledCommitCase{"concurrentReaderAfterTheFlip", "cr", "commit.afterFlip", true, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A concurrent-read process reads the committed index while a
// concurrent-update writer, which holds no lock that keeps it out, appends
// to the same table: its two reads are the committed state, sound and alike.
TEST_F(CommittedView, ConcurrentReaderBesideAConcurrentUpdateWriter)
{
    auto first = makeAppDatabase(dbDatabase::dbConcurrentUpdate); // makes the shared state in its mode
    ASSERT_TRUE(first->open("t", path.c_str(), 200));
    pid_t writer = children.spawn([this] {
        int failed = ok;
        auto db = openChild(dbDatabase::dbConcurrentUpdate, toWriter, 'w', failed);
        if (db == nullptr)
            return failed;
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        log.increment(*db, 3, 1);
        toParent.send('m');
        if (toWriter.receive() != 'c')
            return int(noGo);
        db->commit();
        db->close();
        return int(ok);
    });
    expectOpened(1);
    auto reader = makeAppDatabase(dbDatabase::dbConcurrentRead);
    ASSERT_TRUE(reader->open("t", path.c_str(), 200));
    toWriter.send('w');
    ASSERT_EQ(toParent.receive(), 'm'); // inside its transaction, the new row linked
    ASSERT_TRUE(reader->beginTransaction(dbDatabase::dbSharedLock));
    LogSummary before = summarize(*reader, log);
    EXPECT_EQ(before.problems, "");
    EXPECT_EQ(before.counter, 1u);
    toWriter.send('c'); // its commit waits for the reader's transaction to end
    ASSERT_TRUE(reader->beginTransaction(dbDatabase::dbSharedLock));
    LogSummary again = summarize(*reader, log);
    EXPECT_EQ(again.problems, "");
    EXPECT_EQ(again.records, before.records);
    reader->commit();
    EXPECT_EQ(children.wait(writer), ok);
    LogSummary after = finalState(*reader);
    EXPECT_EQ(after.problems, "");
    EXPECT_EQ(after.counter, 2u);
    reader->close();
    first->close();
}

} // namespace
