// The POSIX layer: locks, semaphores, events, shared memory, thread slots,
// threads and the pool, within one process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "sync.h"

namespace {

std::string uniqueName(const char *suffix)
{
    return "/stockora-test-" + std::to_string(getpid()) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + suffix;
}

TEST(Mutex, RecursiveAndInertAfterDestruction)
{
    alignas(dbMutex) unsigned char storage[sizeof(dbMutex)];
    dbMutex *m = new (storage) dbMutex;
    m->lock();
    m->lock();
    m->unlock();
    m->unlock();
    {
        dbCriticalSection cs(*m);
    }
    m->~dbMutex();
    EXPECT_FALSE(m->isInitialized());
    m->lock(); // does nothing
    m->unlock();
}

TEST(Semaphore, CountsSignalsAndTimesOut)
{
    dbSemaphore s;
    ASSERT_TRUE(s.create(nullptr, 0));
    s.signal(0);
    EXPECT_FALSE(s.wait(0));
    s.signal(2);
    EXPECT_TRUE(s.wait(0));
    EXPECT_TRUE(s.wait(10));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.wait(30));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(25));
}

TEST(Semaphore, NamedIsSharedBetweenHandles)
{
    std::string name = uniqueName(".s");
    dbSemaphore a, b;
    ASSERT_TRUE(a.create(name.c_str(), 1));
    ASSERT_TRUE(b.create(name.c_str(), 0)); // opens the existing one
    EXPECT_TRUE(b.wait(0));
    EXPECT_FALSE(a.wait(0));
    a.signal();
    EXPECT_TRUE(b.wait(0));
    dbSemaphore::remove(name.c_str());
}

TEST(Semaphore, WaitWhileUnlockingReleasesTheMutex)
{
    dbSemaphore s;
    ASSERT_TRUE(s.create());
    dbMutex m;
    std::atomic<bool> tookMutex{false};
    m.lock();
    std::thread t([&] {
        dbCriticalSection cs(m);
        tookMutex = true;
        s.signal();
    });
    s.waitWhileUnlocking(m);
    EXPECT_TRUE(tookMutex);
    m.unlock();
    t.join();
}

TEST(Event, ManualReset)
{
    for (bool named : {false, true}) {
        SCOPED_TRACE(named);
        std::string name = uniqueName(".e");
        dbEvent e;
        ASSERT_TRUE(e.create(named ? name.c_str() : nullptr, false));
        EXPECT_FALSE(e.wait(0));
        EXPECT_FALSE(e.wait(20));
        e.signal();
        EXPECT_TRUE(e.wait(0));
        EXPECT_TRUE(e.wait(dbWaitForever)); // stays signalled
        e.reset();
        EXPECT_FALSE(e.wait(0));
        std::thread t([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            e.signal();
        });
        EXPECT_TRUE(e.wait(5000));
        t.join();
        if (named) {
            dbEvent other;
            ASSERT_TRUE(other.create(name.c_str(), false));
            EXPECT_TRUE(other.wait(0)); // the same event
            dbEvent::remove(name.c_str());
        }
    }
}

TEST(SharedMemory, SameNameSameBytes)
{
    std::string name = uniqueName(".m");
    dbSharedMemory a, b;
    ASSERT_TRUE(a.open(name.c_str(), 8192));
    ASSERT_TRUE(b.open(name.c_str(), 8192));
    EXPECT_EQ(a.get()[100], 0);
    a.get()[100] = 42;
    EXPECT_EQ(b.get()[100], 42);
    dbSharedMemory::remove(name.c_str());
}

TEST(SharedCriticalSection, OpensOnlyAMadeState)
{
    dbSharedSectionState state{};
    dbSharedCriticalSection a, b;
    EXPECT_FALSE(b.open(&state));
    ASSERT_TRUE(a.create(&state));
    ASSERT_TRUE(b.open(&state));
    b.enter();
    b.leave();
}

TEST(SharedCriticalSection, ExcludesThreads)
{
    dbSharedSectionState state{};
    dbSharedCriticalSection a, b;
    ASSERT_TRUE(a.create(&state));
    ASSERT_TRUE(b.open(&state));
    long shared = 0;
    auto work = [&](dbSharedCriticalSection &cs) {
        for (int i = 0; i < 20000; i++) {
            cs.enter();
            long v = shared;
            shared = v + 1;
            cs.leave();
        }
    };
    std::thread t1(work, std::ref(a)), t2(work, std::ref(b));
    t1.join();
    t2.join();
    EXPECT_EQ(shared, 40000);
}

// A waiter sees every change made before notifyAll, and a wait with
// nobody to notify ends at its time-out.
TEST(SharedCriticalSection, WaitEndsAtNotifyOrTimeout)
{
    dbSharedSectionState state{};
    dbSharedCriticalSection cs;
    ASSERT_TRUE(cs.create(&state));
    cs.enter();
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(cs.wait(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    cs.leave();

    bool flag = false;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cs.enter();
        flag = true;
        cs.notifyAll();
        cs.leave();
    });
    cs.enter();
    while (!flag)
        cs.wait(dbWaitForever);
    cs.leave();
    setter.join();
}

TEST(ThreadContext, OneSlotPerThread)
{
    dbThreadContext<int> slot;
    int mine = 1, theirs = 2;
    EXPECT_EQ(slot.get(), nullptr);
    slot.set(&mine);
    int *seen = &mine;
    std::thread t([&] {
        seen = slot.get();
        slot.set(&theirs);
    });
    t.join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(slot.get(), &mine);
}

TEST(Thread, CreateAndJoin)
{
    std::atomic<int> value{0};
    dbThread t;
    t.create([](void *arg) { static_cast<std::atomic<int> *>(arg)->store(5); }, &value);
    t.join();
    EXPECT_EQ(value, 5);
    EXPECT_FALSE(t.isStarted());
}

TEST(ThreadPool, RunsJobsAndReusesThreads)
{
    dbThreadPool pool;
    std::atomic<int> sum{0};
    auto job = [](void *arg) { static_cast<std::atomic<int> *>(arg)->fetch_add(1); };
    dbPooledThread *a = pool.create(job, &sum);
    pool.join(a);
    dbPooledThread *b = pool.create(job, &sum);
    EXPECT_EQ(a, b); // the idle thread came back from the free list
    dbPooledThread *c = pool.create(job, &sum);
    EXPECT_NE(b, c);
    pool.join(b);
    pool.join(c);
    EXPECT_EQ(sum, 3);
}

TEST(SystemError, KnownAndUnknownCodes)
{
    char buf[256];
    EXPECT_STREQ(formatSystemError(ENOENT, buf, sizeof buf), "No such file or directory");
    EXPECT_STREQ(formatSystemError(987654, buf, sizeof buf), "unknown error code 987654");
    char small[10];
    EXPECT_STREQ(formatSystemError(987654, small, sizeof small), "unknown e");
}

} // namespace
