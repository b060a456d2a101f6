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

#include "database.h"
#include "db_checker.h"
#include "db_fixture.h"
#include "storage/crash_points.h"

using namespace stockora::test;
using namespace std::chrono_literals;

namespace {

constexpr unsigned lockTimeout = 500;  // ms, as the waiters give it to open
constexpr int boundMs = 60000;         // generous: the machine is shared

// Exit codes of the children.
enum : int { ok = 0, openFailed = 1, noGo = 2, sawDeadChanges = 3, lostCommitted = 4, notOwner = 5 };

// A one-way byte channel that never waits without bound.
struct Pipe {
    int fd[2];
    Pipe() { EXPECT_EQ(pipe(fd), 0); }
    ~Pipe()
    {
        close(fd[0]);
        close(fd[1]);
    }
    void send(char c) const { (void)!write(fd[1], &c, 1); }
    char receive(int ms = boundMs) const
    {
        pollfd p{fd[0], POLLIN, 0};
        char c = 0;
        if (poll(&p, 1, ms) == 1 && read(fd[0], &c, 1) == 1)
            return c;
        return 0;
    }
};

// Forked processes of one test; whatever is still running at the end is
// killed, so a failing test never leaves one behind.
class Processes {
public:
    ~Processes()
    {
        for (pid_t pid : pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t spawn(const std::function<int()> &body)
    {
        pid_t pid = fork();
        if (pid == 0)
            _exit(body());
        pids.push_back(pid);
        return pid;
    }
    // The exit code, 128 + signal, or -1 when it did not end within the
    // bound (it is killed then, so it holds and awaits nothing any more).
    int wait(pid_t pid, int ms = boundMs)
    {
        for (int waited = 0; waited <= ms; waited += 5) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pids.erase(std::find(pids.begin(), pids.end(), pid));
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(5000);
        }
        kill(pid, SIGKILL);
        return -1;
    }
    int killAndWait(pid_t pid)
    {
        kill(pid, SIGKILL);
        return wait(pid);
    }

private:
    std::vector<pid_t> pids;
};

bool waitUntil(const std::function<bool()> &cond, int ms = boundMs)
{
    for (int waited = 0; waited < ms; waited += 2) {
        if (cond())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return cond();
}

const uint32_t deadValue = 99; // written by a holder that is then killed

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
    std::unique_ptr<dbDatabase> openAndAwait(const Pipe &from, char go, int &failed)
    {
        auto db = makeAppDatabase();
        if (!db->open("t", path.c_str(), lockTimeout)) {
            failed = openFailed;
            return nullptr;
        }
        toParent.send('o');
        if (from.receive() != go) {
            failed = noGo;
            return nullptr;
        }
        return db;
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
    // A process that, when told, takes the lock of the kind given, checks
    // that it sees every committed value and no dead one, and as a writer
    // appends its own value and commits.
    pid_t spawnWaiter(bool writer, uint32_t value)
    {
        return children.spawn([this, writer, value] {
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
    for (int i = 0; i < c.writers; i++)
        waiters.push_back(spawnWaiter(true, 10 + i));
    for (int i = 0; i < c.readers; i++)
        waiters.push_back(spawnWaiter(false, 0));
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
        EXPECT_EQ(toParent.receive(), holderSlot); // the dead holder's slot, stamped anew
        EXPECT_EQ(children.wait(late), ok);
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

const char *stopAt = nullptr;
const Pipe *stopReport = nullptr;

void stopHere(const char *name)
{
    if (stopAt != nullptr && strcmp(name, stopAt) == 0) {
        stopReport->send('c');
        pause();
    }
}

TEST_P(KilledCommitter, NextWriterKeepsWhatTheFlipMadeDurable)
{
    pid_t committer = children.spawn([this] {
        int failed = ok;
        auto db = openAndAwait(toHolder, 'w', failed);
        if (db == nullptr)
            return failed;
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        appendTestRecord(*db, table, 5);
        stopAt = GetParam().point;
        stopReport = &toParent;
        dbCrashPoint = stopHere;
        db->commit();
        return int(ok);
    });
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

} // namespace
