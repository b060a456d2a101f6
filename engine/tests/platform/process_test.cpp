// The POSIX layer shared by two processes (forked before anything is opened).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <new>
#include <poll.h>
#include <vector>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sync.h"
#include "temp_dir.h"

using stockora::test::TempDir;

namespace {

std::string uniqueName(const char *suffix)
{
    return "/stockora-test-" + std::to_string(getpid()) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + suffix;
}

// Runs `child` in a forked process; returns its exit status.
template <class F>
pid_t spawn(F child)
{
    pid_t pid = fork();
    if (pid == 0) {
        int rc = child();
        _exit(rc);
    }
    return pid;
}

// As waitExit, but a process still running after ms is killed: -1.
int waitExitWithin(pid_t pid, int ms)
{
    for (int waited = 0; waited < ms; waited += 5) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        usleep(5000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

int waitExit(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(TwoProcesses, NamedSemaphore)
{
    std::string ping = uniqueName(".ping"), pong = uniqueName(".pong");
    pid_t pid = spawn([&] {
        dbSemaphore in, out;
        if (!in.create(ping.c_str(), 0) || !out.create(pong.c_str(), 0))
            return 1;
        if (!in.wait(10000))
            return 2;
        out.signal();
        return 0;
    });
    dbSemaphore in, out;
    ASSERT_TRUE(in.create(pong.c_str(), 0));
    ASSERT_TRUE(out.create(ping.c_str(), 0));
    out.signal();
    EXPECT_TRUE(in.wait(10000));
    EXPECT_EQ(waitExit(pid), 0);
    dbSemaphore::remove(ping.c_str());
    dbSemaphore::remove(pong.c_str());
}

// A named event's waiters killed while they wait, again and again, hold up
// no later signal, and a live waiter is still woken by it.
TEST(TwoProcesses, NamedEventWaitersKilledWhileWaitingHoldUpNothing)
{
    std::string name = uniqueName(".event");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    auto waiter = [&](unsigned msec, int exitWhenSignalled) {
        return spawn([&, msec, exitWhenSignalled] {
            dbEvent e;
            if (!e.create(name.c_str(), false))
                return 1;
            char c = 'w';
            (void)!write(ready[1], &c, 1);
            while (!e.wait(msec)) {
            }
            return exitWhenSignalled;
        });
    };
    dbEvent signaller; // keeps the event and resets it between the rounds
    ASSERT_TRUE(signaller.create(name.c_str(), false));
    for (int round = 0; round < 5; round++) {
        std::vector<pid_t> doomed;
        for (unsigned msec : {5u, 50u, dbWaitForever})
            doomed.push_back(waiter(msec, 0));
        char c;
        for (size_t i = 0; i < doomed.size(); i++)
            ASSERT_EQ(read(ready[0], &c, 1), 1);
        usleep(20000); // inside their waits
        for (pid_t pid : doomed) {
            kill(pid, SIGKILL);
            EXPECT_EQ(waitExit(pid), 128 + SIGKILL);
        }
        pid_t live = waiter(dbWaitForever, 7);
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        pid_t signalling = spawn([&] { // returns, whatever the dead left
            dbEvent e;
            if (!e.create(name.c_str(), false))
                return 1;
            e.signal();
            return 0;
        });
        EXPECT_EQ(waitExitWithin(signalling, 10000), 0);
        EXPECT_EQ(waitExitWithin(live, 10000), 7);
        signaller.reset();
    }
    dbEvent::remove(name.c_str());
    close(ready[0]);
    close(ready[1]);
}

// Shared state of the section tests: anonymous shared memory, made before the fork.
struct SectionShared {
    dbSharedSectionState state;
    long value;
    int repairs;
};

SectionShared *mapSectionShared()
{
    void *p = mmap(nullptr, sizeof(SectionShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : new (p) SectionShared{};
}

TEST(TwoProcesses, SharedCriticalSection)
{
    SectionShared *s = mapSectionShared();
    ASSERT_NE(s, nullptr);
    dbSharedCriticalSection cs;
    ASSERT_TRUE(cs.create(&s->state));
    auto work = [](dbSharedCriticalSection &section, SectionShared *sh) {
        for (int i = 0; i < 20000; i++) {
            section.enter();
            long v = sh->value;
            sh->value = v + 1;
            section.leave();
        }
    };
    pid_t pid = spawn([&] {
        dbSharedCriticalSection section;
        if (!section.open(&s->state))
            return 2;
        work(section, s);
        return 0;
    });
    work(cs, s);
    EXPECT_EQ(waitExit(pid), 0);
    EXPECT_EQ(s->value, 40000);
    munmap(s, sizeof *s);
}

// A process killed inside the section, or while it waits in it, holds up
// nobody: the next to enter repairs once and goes on, and a notify still
// reaches the live waiters.
TEST(TwoProcesses, KilledHolderOrWaiterBlocksNothing)
{
    SectionShared *s = mapSectionShared();
    ASSERT_NE(s, nullptr);
    dbSharedCriticalSection cs;
    ASSERT_TRUE(cs.create(&s->state));
    cs.setRepair([](void *arg) { static_cast<SectionShared *>(arg)->repairs++; }, s);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    auto dieInside = [&](bool waiting) {
        return spawn([&, waiting] {
            dbSharedCriticalSection section;
            if (!section.open(&s->state))
                return 2;
            section.enter();
            char c = 1;
            if (write(ready[1], &c, 1) != 1)
                return 4;
            if (waiting) {
                while (true)
                    section.wait(dbWaitForever);
            }
            pause();
            return 0;
        });
    };
    for (bool waiting : {true, false}) {
        SCOPED_TRACE(waiting ? "waiter" : "holder");
        pid_t pid = dieInside(waiting);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        if (waiting) {
            // It is asleep once we get in.
            cs.enter();
            cs.leave();
        }
        kill(pid, SIGKILL);
        EXPECT_EQ(waitExit(pid), 128 + SIGKILL);
    }
    cs.enter();
    EXPECT_EQ(s->repairs, 1);
    s->value = 0;
    cs.leave();

    pid_t waiter = spawn([&] {
        dbSharedCriticalSection section;
        if (!section.open(&s->state))
            return 2;
        section.enter();
        char c = 1;
        if (write(ready[1], &c, 1) != 1)
            return 4;
        while (s->value == 0)
            section.wait(dbWaitForever);
        section.leave();
        return 0;
    });
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    cs.enter();
    s->value = 1;
    cs.notifyAll();
    cs.leave();
    EXPECT_EQ(waitExit(waiter), 0);
    close(ready[0]);
    close(ready[1]);
    munmap(s, sizeof *s);
}

TEST(TwoProcesses, InitializerElection)
{
    TempDir dir;
    std::string path = dir.file("db");
    dbInitMutex first;
    ASSERT_EQ(first.initialize(path.c_str(), true), 2);
    first.done();
    pid_t pid = spawn([&] {
        dbInitMutex m;
        int rc = m.initialize(path.c_str());
        return rc == 1 && m.othersAttached() ? 0 : 10 + rc;
    });
    EXPECT_EQ(waitExit(pid), 0);
    EXPECT_FALSE(first.othersAttached());
    first.close();
    dbInitMutex again;
    EXPECT_EQ(again.initialize(path.c_str()), 2);
}

// The election and the presence are the file's: a process that reaches it
// through a symbolic or a hard link finds the first one attached, and waits
// for its election.
TEST(TwoProcesses, InitializerElectionWhateverPathReachesTheFile)
{
    TempDir dir;
    std::string path = dir.file("db");
    dbInitMutex first;
    ASSERT_EQ(first.initialize(path.c_str(), true), 2); // holds the election
    std::filesystem::create_symlink(path, dir.path() / "link");
    std::filesystem::create_hard_link(path, dir.path() / "hard");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::vector<pid_t> pids;
    for (const char *name : {"link", "hard"}) {
        std::string other = dir.file(name);
        pids.push_back(spawn([&, other] {
            dbInitMutex m;
            int rc = m.initialize(other.c_str()); // only once the first is done
            char c = (char)rc;
            (void)!write(ready[1], &c, 1);
            return rc == 1 && m.device() == first.device() && m.inode() == first.inode() ? 0 : 10 + rc;
        }));
    }
    pollfd p{ready[0], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 200), 0); // both wait for the election
    first.done();
    for (pid_t pid : pids)
        EXPECT_EQ(waitExit(pid), 0);
    close(ready[0]);
    close(ready[1]);
}

// A process killed while it initialises holds up no later start.
TEST(TwoProcesses, KilledInitialiserBlocksNothing)
{
    TempDir dir;
    std::string path = dir.file("db");
    SectionShared *s = mapSectionShared();
    ASSERT_NE(s, nullptr);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = spawn([&] {
        dbInitMutex m;
        if (m.initialize(path.c_str(), true) != 2) // holds the election, never done
            return 1;
        dbSharedCriticalSection cs;
        if (!cs.create(&s->state))
            return 3;
        cs.enter(); // and dies inside
        char c = 1;
        if (write(ready[1], &c, 1) != 1)
            return 4;
        pause();
        return 0;
    });
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    kill(pid, SIGKILL);
    EXPECT_EQ(waitExit(pid), 128 + SIGKILL);
    close(ready[0]);
    close(ready[1]);

    // The next start is the initialiser at once and makes the section afresh.
    dbInitMutex m;
    EXPECT_EQ(m.initialize(path.c_str()), 2);
    memset((void *)s, 0, sizeof *s);
    dbSharedCriticalSection cs;
    ASSERT_TRUE(cs.create(&s->state));
    cs.enter();
    cs.leave();
    m.done();
    munmap(s, sizeof *s);
}

} // namespace
