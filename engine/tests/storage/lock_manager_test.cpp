// The lock manager alone, between real processes: whatever state a process
// is killed in, its share is taken off once and nobody waits for ever; a
// live holder keeps its lock however long it holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <sys/mman.h>

#include "child_processes.h"
#include "database.h"
#include "temp_dir.h"

using namespace stockora::test;

namespace {

constexpr unsigned checkMs = 20;

enum : int { ok = 0, noGo = 2, wrongState = 3 };

class LockManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        void *p = mmap(nullptr, sizeof(dbMonitor), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        monitor = static_cast<dbMonitor *>(p);
        ASSERT_TRUE(observer.create(monitor, true));
        attach(observer, observerElection);
        void *g = mmap(nullptr, sizeof(GrantOrder), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(g, MAP_FAILED);
        grants = new (g) GrantOrder{};
    }
    void TearDown() override
    {
        if (!HasFailure()) {
            EXPECT_EQ(monitor->nReaders, 0);
            EXPECT_EQ(monitor->nWriters, 0);
            EXPECT_EQ(monitor->nWaitReaders, 0);
            EXPECT_EQ(monitor->nWaitWriters, 0);
            EXPECT_EQ(monitor->waitForUpgrade, 0);
        }
        observer.detach();
        munmap(monitor, sizeof(dbMonitor));
        munmap(grants, sizeof(GrantOrder));
    }
    // A process with a lock manager of its own on the shared monitor; it
    // says 'o' once attached and runs body.
    pid_t spawn(const std::function<int(dbLockManager &)> &body)
    {
        return children.spawn([this, body] {
            dbLockManager locks;
            dbInitMutex election;
            if (!locks.open(monitor, true))
                return 1;
            attach(locks, election);
            locks.setCheckInterval(checkMs);
            toParent.send('o');
            return body(locks);
        });
    }
    // Attaches the way an open does: a slot claimed under the file's election.
    int attach(dbLockManager &locks, dbInitMutex &election)
    {
        election.initialize(path.c_str(), true);
        int slot = locks.attach(election, true);
        election.done();
        return slot;
    }
    void expect(char c) { ASSERT_EQ(toParent.receive(), c); }
    // Counts the monitor shows once every process has had its say.
    bool settlesTo(int readers, int writers, int waitReaders, int waitWriters)
    {
        return waitUntil([&] {
            return monitor->nReaders == readers && monitor->nWriters == writers &&
                   monitor->nWaitReaders == waitReaders && monitor->nWaitWriters == waitWriters;
        });
    }
    // A process that takes the write lock, says 'w', releases it when told
    // 'r' and says 'R'.
    pid_t spawnWriter(const Pipe &go)
    {
        return spawn([this, &go](dbLockManager &locks) {
            int e = -1;
            if (!locks.lockWrite(e, dbCurrentThreadId()))
                return int(wrongState);
            toParent.send('w');
            if (go.receive() != 'r')
                return int(noGo);
            locks.release(e);
            toParent.send('R');
            return int(ok);
        });
    }
    // A process that waits for a lock and, once it has it, says 'g' and
    // releases it; it reports whether a dead writer's changes were to be
    // dropped when it got the lock.
    pid_t spawnTaker(bool write, bool expectRecovery = false)
    {
        return spawn([this, write, expectRecovery](dbLockManager &locks) {
            int e = -1;
            bool recovering = false;
            if (write)
                locks.lockWrite(e, dbCurrentThreadId());
            else
                recovering = locks.lockShared(e, dbCurrentThreadId());
            locks.section().enter();
            bool needed = locks.recoveryNeeded();
            if (needed)
                locks.recoveryDone();
            if (recovering)
                locks.writeToShared(e);
            locks.section().leave();
            toParent.send('g');
            locks.release(e);
            return needed == expectRecovery ? int(ok) : int(wrongState);
        });
    }

    // Who got the write lock, in order, as every process sees it.
    struct GrantOrder {
        int next;
        char who[8];
    };
    void noteGrant(char who) { grants->who[grants->next++] = who; }
    // Takes the write lock, notes it, holds it a little and releases it.
    void takeAndNote(dbLockManager &locks, char who)
    {
        int e = -1;
        locks.lockWrite(e, dbCurrentThreadId());
        noteGrant(who);
        usleep(50000);
        locks.release(e);
    }
    std::string grantOrder() const { return std::string(grants->who, grants->next); }

    TempDir dir;
    std::string path = dir.file("db");
    GrantOrder *grants = nullptr;
    dbMonitor *monitor = nullptr;
    dbInitMutex observerElection;
    dbLockManager observer; // attached and idle, like any other open
    Pipe toParent, toFirst, toSecond;
    Processes children;
};

// A reader killed while it waited is granted nothing that outlives it: the
// write lock comes back and later readers are counted right.
TEST_F(LockManager, ReaderKilledWhileWaiting)
{
    pid_t writer = spawnWriter(toFirst);
    expect('o');
    expect('w');
    pid_t reader = spawnTaker(false);
    expect('o');
    ASSERT_TRUE(settlesTo(0, 1, 1, 0));
    ASSERT_EQ(children.killAndWait(reader), 128 + SIGKILL);
    toFirst.send('r');
    expect('R');
    EXPECT_EQ(children.wait(writer), ok);

    pid_t next = spawnTaker(true);
    expect('o');
    expect('g');
    EXPECT_EQ(children.wait(next), ok);
    pid_t lateReader = spawnTaker(false);
    expect('o');
    expect('g');
    EXPECT_EQ(children.wait(lateReader), ok);
}

// A writer killed while it waited: the release hands it the lock, and it is
// taken back from it, with the state it left, by the next one to wait.
TEST_F(LockManager, WriterKilledWhileWaiting)
{
    pid_t holder = spawn([this](dbLockManager &locks) {
        int e = -1;
        locks.lockWrite(e, dbCurrentThreadId());
        toParent.send('w');
        if (toFirst.receive() != 'r')
            return int(noGo);
        locks.release(e);
        locks.lockShared(e, dbCurrentThreadId()); // the next read of the releaser
        toParent.send('S');
        locks.release(e);
        return int(ok);
    });
    expect('o');
    expect('w');
    pid_t waiter = spawnTaker(true);
    expect('o');
    ASSERT_TRUE(settlesTo(0, 1, 0, 1));
    ASSERT_EQ(children.killAndWait(waiter), 128 + SIGKILL);
    toFirst.send('r');
    expect('S');
    EXPECT_EQ(children.wait(holder), ok);
}

// The grantee is stopped, so the lock handed to it is never taken up; it
// dies holding it, and the next writer gets it, told to drop its changes.
TEST_F(LockManager, GranteeKilledBeforeItWakes)
{
    pid_t holder = spawnWriter(toFirst);
    expect('o');
    expect('w');
    pid_t grantee = spawnTaker(true);
    expect('o');
    ASSERT_TRUE(settlesTo(0, 1, 0, 1));
    // Stopped outside the section: a stopped process inside it holds up
    // everybody, as a live holder may.
    pthread_mutex_t *section = &monitor->locks.section.mutex;
    for (int tries = 0;; tries++) {
        ASSERT_LT(tries, 1000);
        kill(grantee, SIGSTOP);
        int status = 0;
        ASSERT_EQ(waitpid(grantee, &status, WUNTRACED), grantee);
        if (pthread_mutex_trylock(section) == 0) {
            pthread_mutex_unlock(section);
            break;
        }
        kill(grantee, SIGCONT);
        usleep(1000);
    }
    toFirst.send('r');
    expect('R');
    EXPECT_TRUE(waitUntil([&] { return monitor->writerId == grantee; }));
    ASSERT_EQ(children.killAndWait(grantee), 128 + SIGKILL);
    pid_t next = spawnTaker(true, true);
    expect('o');
    expect('g');
    EXPECT_EQ(children.wait(next), ok);
    EXPECT_EQ(children.wait(holder), ok);
}

// Killed inside the section itself: the next to enter repairs the counts.
TEST_F(LockManager, KilledInsideTheSection)
{
    pid_t dying = spawn([this](dbLockManager &locks) {
        int e = -1;
        locks.lockShared(e, dbCurrentThreadId());
        locks.section().enter();
        toParent.send('s');
        pause();
        return int(ok);
    });
    expect('o');
    expect('s');
    ASSERT_EQ(children.killAndWait(dying), 128 + SIGKILL);
    pid_t next = spawnTaker(true);
    expect('o');
    expect('g');
    EXPECT_EQ(children.wait(next), ok);
}

// The holder of the mutator section dies: the next waiter gets it and
// drops the changes left behind.
TEST_F(LockManager, MutatorHolderKilled)
{
    pid_t dying = spawn([this](dbLockManager &locks) {
        int e = -1;
        locks.lockMutator(e, dbCurrentThreadId());
        toParent.send('m');
        pause();
        return int(ok);
    });
    expect('o');
    expect('m');
    pid_t next = spawn([this](dbLockManager &locks) {
        int e = -1;
        locks.lockMutator(e, dbCurrentThreadId());
        locks.section().enter();
        bool needed = locks.recoveryNeeded();
        locks.recoveryDone();
        locks.section().leave();
        locks.release(e);
        return needed ? int(ok) : int(wrongState);
    });
    expect('o');
    ASSERT_EQ(children.killAndWait(dying), 128 + SIGKILL);
    EXPECT_EQ(children.wait(next), ok);
}

// A dead committer, after its downgrade, holds only a shared lock; the reader
// that comes next drops its changes under the write lock, before anyone reads.
TEST_F(LockManager, CommitterKilledAfterItsDowngrade)
{
    pid_t committer = spawn([this](dbLockManager &locks) {
        int e = -1;
        locks.lockWrite(e, dbCurrentThreadId());
        locks.section().enter();
        locks.downgrade(e);
        locks.section().leave();
        toParent.send('c');
        pause();
        return int(ok);
    });
    expect('o');
    expect('c');
    EXPECT_EQ(monitor->commitInProgress, 1);
    ASSERT_EQ(children.killAndWait(committer), 128 + SIGKILL);
    pid_t reader = spawn([this](dbLockManager &locks) {
        int e = -1;
        bool recovering = locks.lockShared(e, dbCurrentThreadId());
        locks.section().enter();
        bool ok1 = recovering && locks.recoveryNeeded() && monitor->nReaders == 0 && monitor->nWriters == 1;
        locks.recoveryDone();
        locks.writeToShared(e);
        bool ok2 = monitor->nReaders == 1 && monitor->nWriters == 0;
        locks.section().leave();
        locks.release(e);
        return ok1 && ok2 ? int(ok) : int(wrongState);
    });
    expect('o');
    EXPECT_EQ(children.wait(reader), ok);
    EXPECT_EQ(monitor->commitInProgress, 0);
}

// A released lock goes to the writer that already waited, never back to
// the releaser that asks again at once.
TEST_F(LockManager, ReleaserDoesNotTakeTheLockBack)
{
    pid_t first = spawn([&](dbLockManager &locks) {
        int e = -1;
        locks.lockWrite(e, dbCurrentThreadId());
        noteGrant('A');
        toParent.send('w');
        if (toFirst.receive() != 'r')
            return int(noGo);
        locks.release(e);
        takeAndNote(locks, 'A');
        return int(ok);
    });
    expect('o');
    expect('w');
    pid_t second = spawn([&](dbLockManager &locks) {
        takeAndNote(locks, 'B');
        return int(ok);
    });
    expect('o');
    ASSERT_TRUE(settlesTo(0, 1, 0, 1));
    toFirst.send('r');
    EXPECT_EQ(children.wait(first), ok);
    EXPECT_EQ(children.wait(second), ok);
    EXPECT_EQ(grantOrder(), "ABA");
}

// Writers that wait while the write lock is held get it in the order they
// queued, whatever their presence slots: the later one here has the lower.
TEST_F(LockManager, WaitersAreGrantedInTheOrderTheyQueued)
{
    pid_t holder = spawnWriter(toFirst); // slot 1
    expect('o');
    expect('w');
    pid_t filler = spawn([this](dbLockManager &) { return toSecond.receive() == 'q' ? int(ok) : int(noGo); });
    expect('o'); // slot 2
    auto waiter = [&](char who, int slot) {
        return spawn([&, who, slot](dbLockManager &locks) {
            if (locks.slot() != slot)
                return int(wrongState);
            takeAndNote(locks, who);
            return int(ok);
        });
    };
    pid_t early = waiter('A', 3);
    expect('o');
    ASSERT_TRUE(settlesTo(0, 1, 0, 1));
    toSecond.send('q');
    EXPECT_EQ(children.wait(filler), ok);
    pid_t late = waiter('B', 2); // the slot the filler left
    expect('o');
    ASSERT_TRUE(settlesTo(0, 1, 0, 2));
    toFirst.send('r');
    expect('R');
    EXPECT_EQ(children.wait(holder), ok);
    EXPECT_EQ(children.wait(early), ok);
    EXPECT_EQ(children.wait(late), ok);
    EXPECT_EQ(grantOrder(), "AB");
}

// A live holder is never given up, however many check intervals pass.
TEST_F(LockManager, LiveHolderKeepsItsLock)
{
    pid_t holder = spawnWriter(toFirst);
    expect('o');
    expect('w');
    uint32_t recoveries = monitor->lastRecoveryTime;
    pid_t waiter = spawnTaker(true);
    expect('o');
    EXPECT_EQ(toParent.receive(int(20 * checkMs)), 0);
    EXPECT_EQ(monitor->lastRecoveryTime, recoveries);
    toFirst.send('r');
    std::string said = {toParent.receive(), toParent.receive()}; // in either order
    std::sort(said.begin(), said.end());
    EXPECT_EQ(said, "Rg");
    EXPECT_EQ(children.wait(holder), ok);
    EXPECT_EQ(children.wait(waiter), ok);
}

// Opens of the file tell one another apart through their presence slots.
TEST_F(LockManager, OthersAttachedComesFromThePresenceSlots)
{
    EXPECT_FALSE(observer.othersAttached());
    pid_t other = spawn([this](dbLockManager &) {
        return toFirst.receive() == 'q' ? int(ok) : int(noGo);
    });
    expect('o');
    EXPECT_TRUE(observer.othersAttached());
    toFirst.send('q');
    EXPECT_EQ(children.wait(other), ok);
    EXPECT_FALSE(observer.othersAttached());
}

// A concurrent-update open needs the mutator section its initialiser made.
TEST(LockManagerModes, MutatorOnlyWhereItWasMade)
{
    dbMonitor *m = new dbMonitor{};
    dbLockManager first, second, third;
    ASSERT_TRUE(first.create(m, false));
    EXPECT_TRUE(second.open(m, false));
    EXPECT_FALSE(third.open(m, true));
    delete m;
}

} // namespace
