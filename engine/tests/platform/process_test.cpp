// The POSIX layer shared by two processes (forked before anything is opened).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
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

TEST(TwoProcesses, SharedCriticalSection)
{
    std::string shmName = uniqueName(".m"), csName = uniqueName(".cs");
    struct Shared {
        int32_t counter;
        long value;
    };
    dbSharedMemory shm;
    ASSERT_TRUE(shm.open(shmName.c_str(), sizeof(Shared)));
    Shared *s = (Shared *)shm.get();
    dbSharedCriticalSection cs;
    ASSERT_TRUE(cs.create(csName.c_str(), &s->counter));
    auto work = [](dbSharedCriticalSection &section, Shared *sh) {
        for (int i = 0; i < 20000; i++) {
            section.enter();
            long v = sh->value;
            sh->value = v + 1;
            section.leave();
        }
    };
    pid_t pid = spawn([&] {
        dbSharedMemory m;
        if (!m.open(shmName.c_str(), sizeof(Shared)))
            return 1;
        Shared *sh = (Shared *)m.get();
        dbSharedCriticalSection section;
        if (!section.open(csName.c_str(), &sh->counter))
            return 2;
        work(section, sh);
        return 0;
    });
    work(cs, s);
    EXPECT_EQ(waitExit(pid), 0);
    EXPECT_EQ(s->value, 40000);
    EXPECT_EQ(s->counter, 1);
    dbSharedMemory::remove(shmName.c_str());
    dbSharedCriticalSection::remove(csName.c_str());
}

TEST(TwoProcesses, InitializerElection)
{
    TempDir dir;
    std::string path = dir.file("db");
    dbInitMutex first;
    ASSERT_EQ(first.initialize(path.c_str()), 2);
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

TEST(TwoProcesses, KilledHolderBlocksNothing)
{
    TempDir dir;
    std::string path = dir.file("db");
    std::string shmName = uniqueName(".m"), csName = uniqueName(".cs");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = spawn([&] {
        dbInitMutex m;
        if (m.initialize(path.c_str()) != 2) // holds the election, never done
            return 1;
        dbSharedMemory shm;
        if (!shm.open(shmName.c_str(), 64))
            return 2;
        dbSharedCriticalSection cs;
        if (!cs.create(csName.c_str(), (int32_t *)shm.get()))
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

    // The next start is the initialiser at once and re-creates the section.
    dbInitMutex m;
    EXPECT_EQ(m.initialize(path.c_str()), 2);
    dbSharedCriticalSection::remove(csName.c_str());
    dbSharedMemory shm;
    ASSERT_TRUE(shm.open(shmName.c_str(), 64));
    dbSharedCriticalSection cs;
    ASSERT_TRUE(cs.create(csName.c_str(), (int32_t *)shm.get()));
    cs.enter();
    cs.leave();
    m.done();
    dbSharedMemory::remove(shmName.c_str());
    dbSharedCriticalSection::remove(csName.c_str());
}

} // namespace
