// Locks of a process that died are taken over by one waiter; those of a
// process that is alive, however slow, never are. Every case runs real
// processes; the holder dies by SIGKILL.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "child_open.h"
#include "child_processes.h"
#include "database.h"
#include "db_checker.h"
#include "db_fixture.h"
#include "orvaneDatabase.h"
#include "storage/crash_points.h"

using namespace stockora::test;
using namespace std::chrono_literals;

namespace {

constexpr unsigned lockTimeout = 500;  // ms, as the waiters give it to open

// Exit codes of the children.
enum : int { ok = 0, openFailed = 1, noGo = 2, sawDeadChanges = 3, lostCommitted = 4, notOwner = 5 };

const uint32_t deadValue = 99; // written by a holder that is then killed

const char *stopAt = nullptr;
const Pipe *stopReport = nullptr;

class Takeover : public ::testing::Test {
protected:
    // A committed table holding 1 and 2, the observer's own open of it
    // (alive and idle throughout, like any other attached process).
    void SetUp() override
    {
        auto db = makeAppDatabase();
        ASSERT_TRUE(db->open("t", path.c_str(), lockTimeout));
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        table = createTestTable(*db);
        appendTestRecord(*db, table, 1);
        appendTestRecord(*db, table, 2);
        db->commit();
        db->close();
    }
    // A child's open: says 'o' to the parent once open, then waits for `go`
    // on `from`. Null, with the child's exit code in `failed`, where either
    // fails.
    std::unique_ptr<dbDatabase> openAndAwait(const Pipe &from, char go, int &failed,
                                             dbDatabase::dbAccessType type = dbDatabase::dbReadWrite)
    {
        return stockora::test::openAndAwait(path, lockTimeout, type, toParent, from, go, failed);
    }
    void openObserver()
    {
        observer = makeAppDatabase();
        ASSERT_TRUE(observer->open("t", path.c_str(), lockTimeout));
        monitor = observer->sharedMonitor();
    }
    // The table's values after every child has ended, and the monitor left
    // with no lock held or awaited.
    std::vector<uint32_t> finalValues()
    {
        if (HasFailure()) { // the lock may never come
            (void)observer.release(); // never touched again, not even to close
            return {};
        }
        EXPECT_EQ(monitor->nWriters, 0);
        EXPECT_EQ(monitor->nReaders, 0);
        EXPECT_EQ(monitor->nWaitWriters, 0);
        EXPECT_EQ(monitor->nWaitReaders, 0);
        EXPECT_EQ(monitor->waitForUpgrade, 0);
        EXPECT_TRUE(observer->beginTransaction(dbDatabase::dbSharedLock));
        std::vector<uint32_t> values = testTableValues(*observer, table);
        observer->commit();
        observer->close();
        EXPECT_EQ(checkDatabaseFile(path), "");
        return values;
    }

    // A process that takes the write lock when told, writes deadValue
    // without committing, reports its presence slot and waits to be killed.
    pid_t spawnDoomedWriter()
    {
        return children.spawn([this] {
            int failed = ok;
            auto db = openAndAwait(toHolder, 'w', failed);
            if (db == nullptr)
                return failed;
            db->beginTransaction(dbDatabase::dbExclusiveLock);
            appendTestRecord(*db, table, deadValue);
            toParent.send(char('A' + db->presenceSlot));
            pause();
            return int(ok);
        });
    }
    // A process that, when told, takes the write lock, appends 5 and
    // commits, saying 'c' to the parent and waiting to be killed at the
    // crash point named.
    pid_t spawnStoppedCommitter(const char *point)
    {
        return children.spawn([this, point] {
            int failed = ok;
            auto db = openAndAwait(toHolder, 'w', failed);
            if (db == nullptr)
                return failed;
            db->beginTransaction(dbDatabase::dbExclusiveLock);
            appendTestRecord(*db, table, 5);
            stopAtCrashPoint(point, toParent);
            db->commit();
            return int(ok);
        });
    }
    // A process that, when told, takes the lock of the kind given, checks
    // that it sees every committed value and no dead one, and as a writer
    // appends its own value and commits.
    pid_t spawnWaiter(bool writer, uint32_t value, const Pipe *holdClose = nullptr)
    {
        return children.spawn([this, writer, value, holdClose] {
            int failed = ok;
            auto db = openAndAwait(toWaiters, 'g', failed);
            if (db == nullptr)
                return failed;
            db->beginTransaction(writer ? dbDatabase::dbExclusiveLock : dbDatabase::dbSharedLock);
            std::vector<uint32_t> seen = testTableValues(*db, table);
            if (std::find(seen.begin(), seen.end(), deadValue) != seen.end())
                return int(sawDeadChanges);
            if (seen.size() < 2 || seen[0] != 1 || seen[1] != 2)
                return int(lostCommitted);
            if (writer) {
                if (db->sharedMonitor()->writerId != dbCurrentThreadId())
                    return int(notOwner);
                appendTestRecord(*db, table, value);
            }
            db->commit();
            if (holdClose != nullptr && holdClose->receive() != 'q') // keeps its slot till then
                return int(noGo);
            db->close();
            return int(ok);
        });
    }
    void expectOpened(int n)
    {
        for (int i = 0; i < n; i++)
            ASSERT_EQ(toParent.receive(), 'o');
    }
    void releaseWaiters(int n)
    {
        for (int i = 0; i < n; i++)
            toWaiters.send('g');
    }

    TempDir dir;
    std::string path = dir.file("t.db");
    oid_t table = 0;
    Pipe toParent, toHolder, toWaiters, toBystander;
    Processes children;
    std::unique_ptr<dbDatabase> observer;
    dbMonitor *monitor = nullptr;
};

// ---- a killed writer

struct WaitersCase {
    const char *name;
    int writers;
    int readers;
    bool lateOpener; // a process opens after the kill and takes the dead holder's slot
};

void PrintTo(const WaitersCase &c, std::ostream *os) { *os << c.name; }

class KilledWriter : public Takeover, public ::testing::WithParamInterface<WaitersCase> {};

TEST_P(KilledWriter, OneWaiterTakesOverAndTheOthersFollowInTurn)
{
    const WaitersCase &c = GetParam();
    pid_t holder = spawnDoomedWriter();
    std::vector<pid_t> waiters;
    // Waiters keep their slots until the late opener has taken the dead one.
    const Pipe *holdClose = c.lateOpener ? &toBystander : nullptr;
    for (int i = 0; i < c.writers; i++)
        waiters.push_back(spawnWaiter(true, 10 + i, holdClose));
    for (int i = 0; i < c.readers; i++)
        waiters.push_back(spawnWaiter(false, 0, holdClose));
    expectOpened(1 + c.writers + c.readers);
    openObserver();

    toHolder.send('w');
    char holderSlot = toParent.receive();
    ASSERT_GE(holderSlot, 'A');
    releaseWaiters(c.writers + c.readers);
    ASSERT_TRUE(waitUntil([&] {
        return monitor->nWaitWriters == c.writers && monitor->nWaitReaders == c.readers;
    }));
    ASSERT_EQ(children.killAndWait(holder), 128 + SIGKILL);

    if (c.lateOpener) {
        pid_t late = children.spawn([this] {
            auto db = makeAppDatabase();
            if (!db->open("t", path.c_str(), lockTimeout)) // waits for the lock too
                return int(openFailed);
            toParent.send(char('A' + db->presenceSlot));
            db->close();
            return int(ok);
        });
        EXPECT_EQ(toParent.receive(), holderSlot); // the dead holder's slot, taken again
        EXPECT_EQ(children.wait(late), ok);
        for (size_t i = 0; i < waiters.size(); i++)
            toBystander.send('q');
    }
    for (pid_t pid : waiters)
        EXPECT_EQ(children.wait(pid), ok);

    std::vector<uint32_t> values = finalValues();
    std::vector<uint32_t> expected = {1, 2};
    for (int i = 0; i < c.writers; i++)
        expected.push_back(10 + i);
    std::sort(values.begin() + std::min<size_t>(2, values.size()), values.end());
    EXPECT_EQ(values, expected);
}

INSTANTIATE_TEST_SUITE_P(Waiters, KilledWriter,
                         ::testing::Values(WaitersCase{"oneWriter", 1, 0, false},
                                           WaitersCase{"twoWriters", 2, 0, false},
                                           WaitersCase{"threeWriters", 3, 0, false},
                                           WaitersCase{"twoReaders", 0, 2, false},
                                           WaitersCase{"readersAndWriters", 2, 2, false},
                                           WaitersCase{"lateOpenerTakesTheSlot", 2, 0, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- a slow holder that is alive

TEST_F(Takeover, SlowLiveWriterKeepsItsLockPastManyTimeouts)
{
    pid_t holder = children.spawn([this] {
        int failed = ok;
        auto db = openAndAwait(toHolder, 'w', failed);
        if (db == nullptr)
            return failed;
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        appendTestRecord(*db, table, 3);
        toParent.send('h');
        if (toHolder.receive() != 's')
            return int(noGo);
        usleep(4 * lockTimeout * 1000); // several time-outs of every waiter
        if (db->sharedMonitor()->writerId != dbCurrentThreadId())
            return int(notOwner);
        db->commit(); // stops the process if the lock had been revoked
        db->close();
        return int(ok);
    });
    pid_t w1 = spawnWaiter(true, 10), w2 = spawnWaiter(true, 11);
    expectOpened(3);
    openObserver();
    toHolder.send('w');
    ASSERT_EQ(toParent.receive(), 'h');
    releaseWaiters(2);
    ASSERT_TRUE(waitUntil([&] { return monitor->nWaitWriters == 2; }));
    uint32_t recoveries = monitor->lastRecoveryTime;
    toHolder.send('s');

    EXPECT_EQ(children.wait(holder), ok);
    EXPECT_EQ(children.wait(w1), ok);
    EXPECT_EQ(children.wait(w2), ok);
    EXPECT_EQ(monitor->lastRecoveryTime, recoveries); // nothing was taken over
    std::vector<uint32_t> values = finalValues();
    ASSERT_EQ(values.size(), 5u);
    EXPECT_EQ(values[2], 3u); // the waiters came only after the holder's commit
    std::sort(values.begin() + 3, values.end());
    EXPECT_EQ(values, (std::vector<uint32_t>{1, 2, 3, 10, 11}));
}

// ---- a killed reader

// A process that takes a shared lock when told, says so and waits to be killed.
class KilledReader : public Takeover {
protected:
    pid_t spawnDoomedReader()
    {
        return children.spawn([this] {
            int failed = ok;
            auto db = openAndAwait(toHolder, 'r', failed);
            if (db == nullptr)
                return failed;
            db->beginTransaction(dbDatabase::dbSharedLock);
            toParent.send('R');
            pause();
            return int(ok);
        });
    }
    // Another attached process that does nothing until it is let go.
    pid_t spawnBystander()
    {
        return children.spawn([this] {
            int failed = ok;
            auto db = openAndAwait(toBystander, 'q', failed);
            if (db == nullptr)
                return failed;
            db->close();
            return int(ok);
        });
    }
    void letBystanderGo(pid_t pid)
    {
        toBystander.send('q');
        EXPECT_EQ(children.wait(pid), ok);
    }
    // The observer, this process, runs f on a thread of its own.
    std::thread attached(std::function<void()> f)
    {
        return std::thread([this, f] {
            observer->attachThread();
            f();
            observer->detachThread();
        });
    }
};

TEST_F(KilledReader, WriterOfAnotherProcessGetsTheLock)
{
    pid_t reader = spawnDoomedReader();
    pid_t writer = spawnWaiter(true, 10);
    expectOpened(2);
    openObserver();
    toHolder.send('r');
    ASSERT_EQ(toParent.receive(), 'R');
    releaseWaiters(1);
    ASSERT_TRUE(waitUntil([&] { return monitor->nWaitWriters == 1; }));
    ASSERT_EQ(children.killAndWait(reader), 128 + SIGKILL);
    EXPECT_EQ(children.wait(writer), ok);
    EXPECT_EQ(finalValues(), (std::vector<uint32_t>{1, 2, 10}));
}

TEST_F(KilledReader, UpgraderGetsTheLock)
{
    pid_t reader = spawnDoomedReader();
    pid_t bystander = spawnBystander();
    expectOpened(2);
    openObserver();
    toHolder.send('r');
    ASSERT_EQ(toParent.receive(), 'R');
    ASSERT_TRUE(observer->beginTransaction(dbDatabase::dbSharedLock));
    ASSERT_EQ(monitor->nReaders, 2);
    ASSERT_EQ(children.killAndWait(reader), 128 + SIGKILL);
    ASSERT_TRUE(observer->beginTransaction(dbDatabase::dbExclusiveLock));
    EXPECT_EQ(monitor->writerId, dbCurrentThreadId());
    appendTestRecord(*observer, table, 10);
    observer->commit();
    letBystanderGo(bystander);
    EXPECT_EQ(finalValues(), (std::vector<uint32_t>{1, 2, 10}));
}

// The dead reader's lock is dropped; the one a thread of the waiter's own
// process holds stays until that thread ends its transaction.
TEST_F(KilledReader, LiveReaderOfTheWaitersOwnProcessKeepsItsLock)
{
    pid_t reader = spawnDoomedReader();
    pid_t bystander = spawnBystander();
    expectOpened(2);
    openObserver();
    toHolder.send('r');
    ASSERT_EQ(toParent.receive(), 'R');
    ASSERT_TRUE(observer->beginTransaction(dbDatabase::dbSharedLock)); // this thread reads on
    ASSERT_EQ(children.killAndWait(reader), 128 + SIGKILL);

    std::atomic<bool> got{false};
    std::thread writer = attached([&] {
        observer->beginTransaction(dbDatabase::dbExclusiveLock);
        got = true;
        appendTestRecord(*observer, table, 10);
        observer->commit();
    });
    // The dead reader's count goes after one time-out; ours stays.
    EXPECT_TRUE(waitUntil([&] { return monitor->nReaders == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * lockTimeout));
    EXPECT_FALSE(got);
    EXPECT_EQ(monitor->nReaders, 1);
    EXPECT_EQ(monitor->nWaitWriters, 1);
    observer->commit();
    writer.join();
    EXPECT_TRUE(got);
    letBystanderGo(bystander);
    EXPECT_EQ(finalValues(), (std::vector<uint32_t>{1, 2, 10}));
}

// ---- a writer killed inside its commit

struct CommitCase {
    const char *name;
    const char *point;
    bool durable; // the flip had happened: the change stays
};

void PrintTo(const CommitCase &c, std::ostream *os) { *os << c.name; }

class KilledCommitter : public Takeover, public ::testing::WithParamInterface<CommitCase> {};

TEST_P(KilledCommitter, NextWriterKeepsWhatTheFlipMadeDurable)
{
    pid_t committer = spawnStoppedCommitter(GetParam().point);
    expectOpened(1);
    openObserver();
    toHolder.send('w');
    ASSERT_EQ(toParent.receive(), 'c');
    ASSERT_EQ(children.killAndWait(committer), 128 + SIGKILL);

    ASSERT_TRUE(observer->beginTransaction(dbDatabase::dbExclusiveLock));
    EXPECT_EQ(monitor->commitInProgress, 0);
    std::vector<uint32_t> expected = {1, 2};
    if (GetParam().durable)
        expected.push_back(5);
    EXPECT_EQ(testTableValues(*observer, table), expected);
    appendTestRecord(*observer, table, 6);
    observer->commit(); // commits: nothing is left marked in progress
    expected.push_back(6);
    EXPECT_EQ(finalValues(), expected);
    if (HasFailure())
        return;

    auto db = makeAppDatabase();
    ASSERT_TRUE(db->open("t", path.c_str()));
    ASSERT_TRUE(db->beginTransaction(dbDatabase::dbSharedLock));
    EXPECT_EQ(testTableValues(*db, table), expected);
    db->commit();
    db->close();
}

INSTANTIATE_TEST_SUITE_P(Points, KilledCommitter,
                         ::testing::Values(CommitCase{"beforeTheDowngrade", "commit.start", false},
                                           CommitCase{"beforeTheFlip", "commit.beforeFirstFlush", false},
                                           CommitCase{"afterTheFlip", "commit.afterFlip", true},
                                           CommitCase{"afterTheSecondFlush", "commit.afterSecondFlush", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A reader killed while it waits for its shared lock leaves no share and no
// wake-up behind: the next reader waits for the writer like any other and
// sees every commit.
TEST_F(KilledReader, WhileWaitingLeavesNothingBehind)
{
    pid_t writer = children.spawn([this] {
        int failed = ok;
        auto db = openAndAwait(toHolder, 'w', failed);
        if (db == nullptr)
            return failed;
        for (uint32_t value : {3u, 4u}) {
            db->beginTransaction(dbDatabase::dbExclusiveLock);
            appendTestRecord(*db, table, value);
            toParent.send('h');
            if (toHolder.receive() != 'c')
                return int(noGo);
            db->commit();
        }
        db->close();
        return int(ok);
    });
    pid_t doomed = children.spawn([this] {
        int failed = ok;
        auto db = openAndAwait(toBystander, 'r', failed);
        if (db == nullptr)
            return failed;
        db->beginTransaction(dbDatabase::dbSharedLock);
        pause();
        return int(ok);
    });
    pid_t reader = children.spawn([this] {
        int failed = ok;
        auto db = openAndAwait(toWaiters, 'g', failed);
        if (db == nullptr)
            return failed;
        db->beginTransaction(dbDatabase::dbSharedLock);
        std::vector<uint32_t> seen = testTableValues(*db, table);
        db->commit();
        db->close();
        return seen == std::vector<uint32_t>{1, 2, 3, 4} ? int(ok) : int(lostCommitted);
    });
    expectOpened(3);
    openObserver();
    toHolder.send('w');
    ASSERT_EQ(toParent.receive(), 'h');
    toBystander.send('r');
    ASSERT_TRUE(waitUntil([&] { return monitor->nWaitReaders == 1; }));
    ASSERT_EQ(children.killAndWait(doomed), 128 + SIGKILL);
    toHolder.send('c');
    ASSERT_EQ(toParent.receive(), 'h'); // holds the write lock again
    releaseWaiters(1);
    usleep(2 * lockTimeout * 1000); // the reader waits behind the writer meanwhile
    toHolder.send('c');
    EXPECT_EQ(children.wait(reader), ok);
    EXPECT_EQ(children.wait(writer), ok);
    EXPECT_EQ(finalValues(), (std::vector<uint32_t>{1, 2, 3, 4}));
}

// ---- killed inside the monitor's section, while waiting, or inside a commit

// A committer killed inside the monitor's section (at its flip) holds up
// nobody, new opens included.
TEST_F(Takeover, CommitterKilledInsideTheSection)
{
    pid_t committer = spawnStoppedCommitter("commit.flip");
    expectOpened(1);
    openObserver();
    toHolder.send('w');
    ASSERT_EQ(toParent.receive(), 'c');
    ASSERT_EQ(children.killAndWait(committer), 128 + SIGKILL);
    pid_t late = children.spawn([this] { return appendAndCommit(path, table, 6, lockTimeout); });
    EXPECT_EQ(children.wait(late), ok);
    EXPECT_EQ(finalValues(), (std::vector<uint32_t>{1, 2, 6}));
}

// A writer killed while it waits for the write lock: the holder commits and
// its next transaction starts, with no time-out as with a short one.
class KilledWaitingWriter : public Takeover, public ::testing::WithParamInterface<unsigned> {};

TEST_P(KilledWaitingWriter, HolderGoesOn)
{
    const unsigned timeout = GetParam();
    pid_t holder = children.spawn([this, timeout] {
        auto db = makeAppDatabase();
        if (!db->open("t", path.c_str(), timeout))
            return int(openFailed);
        toParent.send('o');
        if (toHolder.receive() != 'w')
            return int(noGo);
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        appendTestRecord(*db, table, 3);
        toParent.send('h');
        if (toHolder.receive() != 'c')
            return int(noGo);
        db->commit();
        db->beginTransaction(dbDatabase::dbSharedLock);
        std::vector<uint32_t> seen = testTableValues(*db, table);
        db->commit();
        toParent.send('d');
        db->close();
        return seen == std::vector<uint32_t>{1, 2, 3} ? int(ok) : int(lostCommitted);
    });
    expectOpened(1);
    openObserver();
    toHolder.send('w');
    ASSERT_EQ(toParent.receive(), 'h');
    pid_t waiter = children.spawn([this, timeout] {
        auto db = makeAppDatabase();
        db->open("t", path.c_str(), timeout); // waits for the write lock inside
        return int(ok);
    });
    ASSERT_TRUE(waitUntil([&] { return monitor->nWaitWriters == 1; }));
    ASSERT_EQ(children.killAndWait(waiter), 128 + SIGKILL);
    toHolder.send('c');
    EXPECT_EQ(toParent.receive(), 'd');
    EXPECT_EQ(children.wait(holder), ok);
    EXPECT_EQ(finalValues(), (std::vector<uint32_t>{1, 2, 3}));
}

INSTANTIATE_TEST_SUITE_P(Timeouts, KilledWaitingWriter, ::testing::Values(dbWaitForever, 200u),
                         [](const auto &info) {
                             return info.param == dbWaitForever ? std::string("unlimited") : std::string("short");
                         });

// A writer that holds the lock long, again and again, lets the writer that
// waits in between: the lock it gives up goes to the waiter, not back to it.
TEST_F(Takeover, SlowHolderLetsTheWaiterInBetween)
{
    pid_t slow = children.spawn([this] {
        int failed = ok;
        auto db = openAndAwait(toHolder, 'w', failed);
        if (db == nullptr)
            return failed;
        for (uint32_t i = 0; i < 3; i++) {
            db->beginTransaction(dbDatabase::dbExclusiveLock);
            appendTestRecord(*db, table, 100 + i);
            if (i == 0)
                toParent.send('h');
            usleep(3 * lockTimeout * 1000 / 2);
            db->commit();
        }
        db->close();
        return int(ok);
    });
    pid_t other = spawnWaiter(true, 200);
    expectOpened(2);
    openObserver();
    toHolder.send('w');
    ASSERT_EQ(toParent.receive(), 'h');
    releaseWaiters(1);
    EXPECT_EQ(children.wait(other), ok);
    EXPECT_EQ(children.wait(slow), ok);
    EXPECT_EQ(finalValues(), (std::vector<uint32_t>{1, 2, 100, 200, 101, 102}));
}

// A writer killed inside its commit while the others only read and close:
// the file stays dirty, so the next open recovers it instead of refusing it.
class KilledCommitterThenClose : public Takeover, public ::testing::WithParamInterface<CommitCase> {};

TEST_P(KilledCommitterThenClose, FileStaysDirtyUntilRecovered)
{
    pid_t committer = spawnStoppedCommitter(GetParam().point);
    pid_t reader = children.spawn([this] {
        int failed = ok;
        auto db = openAndAwait(toWaiters, 'g', failed);
        if (db == nullptr)
            return failed;
        db->beginTransaction(dbDatabase::dbSharedLock);
        std::vector<uint32_t> seen = testTableValues(*db, table);
        db->commit();
        db->close();
        return seen.size() >= 2 && seen[0] == 1 && seen[1] == 2 ? int(ok) : int(lostCommitted);
    });
    expectOpened(2);
    openObserver();
    toHolder.send('w');
    ASSERT_EQ(toParent.receive(), 'c');
    ASSERT_EQ(children.killAndWait(committer), 128 + SIGKILL);
    releaseWaiters(1);
    EXPECT_EQ(children.wait(reader), ok);
    observer->close();
    observer.reset();

    OpenErrorRecorder db;
    ASSERT_TRUE(db.open("t", path.c_str())) << (db.messages.empty() ? "" : db.messages[0]);
    ASSERT_TRUE(db.beginTransaction(dbDatabase::dbSharedLock));
    std::vector<uint32_t> expected = {1, 2};
    if (GetParam().durable)
        expected.push_back(5);
    EXPECT_EQ(testTableValues(db, table), expected);
    db.commit();
    db.close();
    EXPECT_EQ(checkDatabaseFile(path), "");
}

INSTANTIATE_TEST_SUITE_P(Points, KilledCommitterThenClose,
                         ::testing::Values(CommitCase{"beforeTheDowngrade", "commit.start", false},
                                           CommitCase{"beforeTheFlip", "commit.beforeFirstFlush", false},
                                           CommitCase{"afterTheFlip", "commit.afterFlip", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the concurrent-update mode

// Its first open made the mutator section; a process killed inside a
// transaction leaves it to the next, which never sees the dead changes, and
// a close by another process meanwhile leaves the file dirty.
TEST_F(Takeover, ConcurrentUpdateWriterKilledInsideItsTransaction)
{
    auto first = makeAppDatabase(dbDatabase::dbConcurrentUpdate);
    ASSERT_TRUE(first->open("t", path.c_str(), lockTimeout));
    pid_t writer = children.spawn([this] {
        auto db = makeAppDatabase(dbDatabase::dbConcurrentUpdate);
        if (!db->open("t", path.c_str(), lockTimeout))
            return int(openFailed);
        toParent.send('o');
        if (toHolder.receive() != 'w')
            return int(noGo);
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        appendTestRecord(*db, table, deadValue);
        toParent.send('m');
        pause();
        return int(ok);
    });
    pid_t closer = children.spawn([this] {
        int failed = ok;
        auto db = makeAppDatabase(dbDatabase::dbConcurrentUpdate);
        if (!db->open("t", path.c_str(), lockTimeout))
            return int(openFailed);
        toParent.send('o');
        if (toWaiters.receive() != 'g')
            failed = noGo;
        db->close();
        return failed;
    });
    expectOpened(2);
    toHolder.send('w');
    ASSERT_EQ(toParent.receive(), 'm');
    releaseWaiters(1);
    EXPECT_EQ(children.wait(closer), ok);
    ASSERT_EQ(children.killAndWait(writer), 128 + SIGKILL);

    ASSERT_TRUE(first->beginTransaction(dbDatabase::dbExclusiveLock));
    EXPECT_EQ(testTableValues(*first, table), (std::vector<uint32_t>{1, 2}));
    first->commit();
    // The fresh open finds the file as the program leaves it, never closed;
    // the first open closes only after it, taking the shared objects along.
    pid_t fresh = children.spawn([this] {
        OpenErrorRecorder db(dbDatabase::dbConcurrentUpdate);
        if (!db.open("t", path.c_str()))
            return int(openFailed);
        db.beginTransaction(dbDatabase::dbSharedLock);
        bool same = testTableValues(db, table) == std::vector<uint32_t>{1, 2};
        db.commit();
        db.close();
        return same ? int(ok) : int(sawDeadChanges);
    });
    EXPECT_EQ(children.wait(fresh), ok);
    first->close();
}

// ---- readers of the committed root (concurrent-read mode)

void reportAndGoOn(const char *name)
{
    if (stopAt != nullptr && strcmp(name, stopAt) == 0) {
        stopReport->send('c');
        usleep(3 * lockTimeout * 1000 / 5);
    }
}

// A concurrent reader that begins while a read-write commit writes waits for
// its end: what it reads then stays as it is for its whole transaction.
TEST_F(Takeover, ConcurrentReaderBeginningInsideACommitSeesOneState)
{
    pid_t committer = children.spawn([this] {
        int failed = ok;
        auto db = openAndAwait(toHolder, 'w', failed);
        if (db == nullptr)
            return failed;
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        appendTestRecord(*db, table, 5);
        stopAt = "commit.afterFirstFlush";
        stopReport = &toParent;
        dbCrashPoint = reportAndGoOn;
        db->commit();
        toParent.send('d');
        db->close();
        return int(ok);
    });
    expectOpened(1);
    auto reader = makeAppDatabase(dbDatabase::dbConcurrentRead);
    ASSERT_TRUE(reader->open("t", path.c_str(), lockTimeout));
    toHolder.send('w');
    ASSERT_EQ(toParent.receive(), 'c');
    ASSERT_TRUE(reader->beginTransaction(dbDatabase::dbSharedLock));
    std::vector<uint32_t> first = testTableValues(*reader, table);
    ASSERT_EQ(toParent.receive(), 'd');
    EXPECT_EQ(testTableValues(*reader, table), first);
    EXPECT_EQ(first, (std::vector<uint32_t>{1, 2, 5}));
    reader->commit();
    EXPECT_EQ(children.wait(committer), ok);
    reader->close();
    EXPECT_EQ(checkDatabaseFile(path), "");
}

// A concurrent-update writer dies inside its commit before the flip: a
// concurrent reader reads the root the file has committed, which the
// recovery by the next writer leaves alone.
TEST_F(Takeover, ConcurrentReaderAfterAConcurrentUpdateWriterDied)
{
    pid_t writer = children.spawn([this] {
        int failed = ok;
        auto db = openAndAwait(toHolder, 'w', failed, dbDatabase::dbConcurrentUpdate);
        if (db == nullptr)
            return failed;
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        appendTestRecord(*db, table, deadValue);
        stopAtCrashPoint("commit.beforeFirstFlush", toParent);
        db->commit();
        return int(ok);
    });
    expectOpened(1); // the first open, which makes the mutator section
    pid_t next = children.spawn([this] {
        int failed = ok;
        auto db = makeAppDatabase(dbDatabase::dbConcurrentUpdate);
        if (!db->open("t", path.c_str(), lockTimeout))
            return int(openFailed);
        toParent.send('o');
        if (toWaiters.receive() != 'g')
            return int(noGo);
        db->beginTransaction(dbDatabase::dbExclusiveLock); // drops the dead changes
        if (testTableValues(*db, table) != std::vector<uint32_t>{1, 2})
            failed = sawDeadChanges;
        appendTestRecord(*db, table, 6);
        toParent.send('r');
        db->commit(); // once the reader has ended
        db->close();
        return failed;
    });
    expectOpened(1);
    auto reader = makeAppDatabase(dbDatabase::dbConcurrentRead);
    ASSERT_TRUE(reader->open("t", path.c_str(), lockTimeout));
    toHolder.send('w');
    ASSERT_EQ(toParent.receive(), 'c');
    ASSERT_EQ(children.killAndWait(writer), 128 + SIGKILL);
    ASSERT_TRUE(reader->beginTransaction(dbDatabase::dbSharedLock));
    std::vector<uint32_t> first = testTableValues(*reader, table);
    EXPECT_EQ(first, (std::vector<uint32_t>{1, 2}));
    releaseWaiters(1);
    EXPECT_EQ(toParent.receive(), 'r');
    EXPECT_EQ(testTableValues(*reader, table), first);
    reader->commit();
    EXPECT_EQ(children.wait(next), ok);
    ASSERT_TRUE(reader->beginTransaction(dbDatabase::dbSharedLock));
    EXPECT_EQ(testTableValues(*reader, table), (std::vector<uint32_t>{1, 2, 6}));
    reader->commit();
    reader->close();
}

// A read-only open, which cannot drop a dead writer's changes, reads the
// committed state until somebody has.
TEST_F(Takeover, ReadOnlyReaderAfterAWriterDied)
{
    pid_t holder = spawnDoomedWriter();
    expectOpened(1);
    auto reader = makeAppDatabase(dbDatabase::dbReadOnly);
    ASSERT_TRUE(reader->open("t", path.c_str(), lockTimeout));
    toHolder.send('w');
    ASSERT_GE(toParent.receive(), 'A');
    ASSERT_EQ(children.killAndWait(holder), 128 + SIGKILL);
    ASSERT_TRUE(reader->beginTransaction(dbDatabase::dbSharedLock));
    EXPECT_EQ(testTableValues(*reader, table), (std::vector<uint32_t>{1, 2}));
    reader->commit();
    openObserver(); // may write, so it drops the dead changes
    EXPECT_EQ(finalValues(), (std::vector<uint32_t>{1, 2}));
    ASSERT_TRUE(reader->beginTransaction(dbDatabase::dbSharedLock));
    EXPECT_EQ(testTableValues(*reader, table), (std::vector<uint32_t>{1, 2}));
    reader->commit();
    reader->close();
}

// ---- read-only opens, which cannot drop a dead writer's changes

// Read-only readers after a writer killed holding the write lock: the
// first finds it dead and reads the committed state; a second is let in
// beside it, not kept waiting for a recovery that only a writer makes.
TEST_F(Takeover, SecondReadOnlyReaderIsLetInBesideTheFirst)
{
    pid_t holder = spawnDoomedWriter();
    auto reader = [&](const Pipe &from) {
        return children.spawn([this, &from] {
            int failed = ok;
            auto db = openAndAwait(from, 'g', failed, dbDatabase::dbReadOnly);
            if (db == nullptr)
                return failed;
            db->beginTransaction(dbDatabase::dbSharedLock);
            std::vector<uint32_t> seen = testTableValues(*db, table);
            toParent.send('r');
            if (from.receive() != 'e') // reads on meanwhile
                return int(noGo);
            db->commit();
            db->close();
            return seen == std::vector<uint32_t>{1, 2} ? int(ok) : int(sawDeadChanges);
        });
    };
    pid_t first = reader(toWaiters), second = reader(toBystander);
    expectOpened(3);
    toHolder.send('w');
    ASSERT_GE(toParent.receive(), 'A');
    ASSERT_EQ(children.killAndWait(holder), 128 + SIGKILL);
    toWaiters.send('g');
    ASSERT_EQ(toParent.receive(), 'r');
    toBystander.send('g');
    EXPECT_EQ(toParent.receive(), 'r'); // while the first still reads
    toWaiters.send('e');
    toBystander.send('e');
    EXPECT_EQ(children.wait(first), ok);
    EXPECT_EQ(children.wait(second), ok);
    openObserver(); // may write, so it drops the dead changes
    EXPECT_EQ(finalValues(), (std::vector<uint32_t>{1, 2}));
}

// A writer killed inside its transaction is noticed by a read-only waiter;
// then the last writable open closes without having begun a transaction.
// Nobody dropped the dead changes, so the file stays dirty and the next open
// recovers it to the committed rows.
TEST_F(Takeover, CloseAfterAReadOnlyReaderFoundAWriterDeadLeavesTheFileDirty)
{
    pid_t holder = spawnDoomedWriter();
    pid_t idle = children.spawn([this] {
        int failed = ok;
        auto db = openAndAwait(toBystander, 'q', failed); // begins nothing
        if (db == nullptr)
            return failed;
        db->close();
        return int(ok);
    });
    pid_t reader = children.spawn([this] {
        int failed = ok;
        auto db = openAndAwait(toWaiters, 'g', failed, dbDatabase::dbReadOnly);
        if (db == nullptr)
            return failed;
        db->beginTransaction(dbDatabase::dbSharedLock); // waits for the holder, then finds it dead
        std::vector<uint32_t> seen = testTableValues(*db, table);
        db->commit();
        db->close();
        return seen == std::vector<uint32_t>{1, 2} ? int(ok) : int(sawDeadChanges);
    });
    expectOpened(3);
    toHolder.send('w');
    ASSERT_GE(toParent.receive(), 'A');
    toWaiters.send('g');
    ASSERT_EQ(children.killAndWait(holder), 128 + SIGKILL);
    EXPECT_EQ(children.wait(reader), ok);
    toBystander.send('q');
    EXPECT_EQ(children.wait(idle), ok);
    EXPECT_EQ(((const dbFileHeader *)readFile(path).data())->dirty, 1u);

    OpenErrorRecorder db;
    ASSERT_TRUE(db.open("t", path.c_str())) << (db.messages.empty() ? "" : db.messages[0]);
    ASSERT_TRUE(db.beginTransaction(dbDatabase::dbSharedLock));
    EXPECT_EQ(testTableValues(db, table), (std::vector<uint32_t>{1, 2}));
    db.commit();
    db.close();
    EXPECT_EQ(checkDatabaseFile(path), "");
}

// A process killed while idle holds no lock, and nobody waits for it; it
// stops counting among the users once another process has waited for a lock.
TEST_F(Takeover, UserCountLeavesOutAProcessKilledIdleOnceAnotherWaited)
{
    pid_t idle = children.spawn([this] {
        int failed = ok;
        auto db = openAndAwait(toBystander, 'q', failed);
        return db == nullptr ? failed : int(ok);
    });
    pid_t waiter = spawnWaiter(true, 10);
    expectOpened(2);
    orvaneDatabase counted;
    ASSERT_TRUE(counted.open("t", path.c_str(), lockTimeout));
    EXPECT_EQ(counted.userCount(), 3);
    ASSERT_TRUE(counted.beginTransaction(dbDatabase::dbExclusiveLock));
    ASSERT_EQ(children.killAndWait(idle), 128 + SIGKILL);
    releaseWaiters(1);
    EXPECT_TRUE(waitUntil([&] { return counted.userCount() == 2; }, 10000));
    EXPECT_EQ(counted.sharedMonitor()->nWaitWriters, 1); // still waiting: the count came from its wait
    counted.commit();
    EXPECT_EQ(children.wait(waiter), ok);
    EXPECT_EQ(counted.userCount(), 1);
    counted.close();
}

// ---- access modes and a second process

TEST_F(Takeover, ConcurrentUpdateOpenAfterAnotherModeFails)
{
    openObserver();
    OpenErrorRecorder db(dbDatabase::dbConcurrentUpdate);
    EXPECT_FALSE(db.open("t", path.c_str(), lockTimeout));
    EXPECT_EQ(db.messages, (std::vector<std::string>{"Failed to open shared semaphore"}));
    EXPECT_EQ(finalValues(), (std::vector<uint32_t>{1, 2}));
}

// A single-user open finds the other process from its presence slot, at once,
// whatever lock that process holds.
TEST_F(Takeover, SingleUserOpenRefusedAtOnceWhileAnotherHoldsTheWriteLock)
{
    pid_t holder = spawnDoomedWriter();
    expectOpened(1);
    toHolder.send('w');
    ASSERT_GE(toParent.receive(), 'A');
    pid_t second = children.spawn([this] {
        OpenErrorRecorder db;
        db.setSingleUser(true);
        if (db.open("t", path.c_str()))
            return int(ok);
        return db.openRefusedAsShared() ? int(openFailed) : int(noGo);
    });
    EXPECT_EQ(children.wait(second, 10000), openFailed);
    ASSERT_EQ(children.killAndWait(holder), 128 + SIGKILL);
    OpenErrorRecorder alone;
    alone.setSingleUser(true);
    EXPECT_TRUE(alone.open("t", path.c_str()));
    EXPECT_FALSE(alone.openRefusedAsShared());
    alone.close();
}

} // namespace
