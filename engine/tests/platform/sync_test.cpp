// The POSIX layer: locks, semaphores, events, shared memory, thread slots,
// threads and the pool, within one process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <new>
#include <random>
#include <sys/mman.h>
#include <thread>
#include <vector>

#include "child_processes.h"
#include "sync.h"

using stockora::test::Pipe;
using stockora::test::Processes;

namespace {

std::string uniqueName(const char *suffix)
{
    // A leading slash, the process id and a steady-clock tick count make each name distinct from
    // those of other runs, so a test never opens a named object left over by another run.
    return "/stockora-test-" + std::to_string(getpid()) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + suffix;
}

TEST(Mutex, RecursiveAndInertAfterDestruction)
{
    // The object is built in raw storage that outlives it, so its methods can still be called on
    // valid memory after the destructor has run.
    alignas(dbMutex) unsigned char storage[sizeof(dbMutex)];
    dbMutex *m = new (storage) dbMutex;
    m->lock();
    // Locking a second time on the same thread must not deadlock, because the mutex is recursive;
    // the two unlocks balance the two locks.
    m->lock();
    m->unlock();
    m->unlock();
    {
        dbCriticalSection cs(*m);
    }
    m->~dbMutex();
    // Once destroyed, the mutex reports that it is not initialized, and lock and unlock return
    // without doing anything.
    EXPECT_FALSE(m->isInitialized());
    m->lock(); // does nothing
    m->unlock();
}

TEST(Semaphore, CountsSignalsAndTimesOut)
{
    dbSemaphore s;
    ASSERT_TRUE(s.create(nullptr, 0));
    // `signal(0)` adds nothing to the count, so the wait with a zero time-out fails at once.
    s.signal(0);
    EXPECT_FALSE(s.wait(0));
    // Two signals pay for exactly two waits; the third wait must run out its 30 ms.
    s.signal(2);
    EXPECT_TRUE(s.wait(0));
    EXPECT_TRUE(s.wait(10));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.wait(30));
    // The 25 ms lower bound leaves slack for timer granularity below the 30 ms asked for.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(25));
}

TEST(Semaphore, NamedIsSharedBetweenHandles)
{
    std::string name = uniqueName(".s");
    dbSemaphore a, b;
    ASSERT_TRUE(a.create(name.c_str(), 1));
    // The second create finds the existing semaphore and leaves its count alone: b takes the 1
    // that a set up, and a then finds nothing.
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
    // The thread cannot signal until it gets `m`, so unless the wait releases the mutex both
    // threads block for good. When the wait returns, `m` is held again, which is why it is
    // unlocked after.
    s.waitWhileUnlocking(m);
    EXPECT_TRUE(tookMutex);
    m.unlock();
    t.join();
}

TEST(Event, ManualReset)
{
    // The same steps run once on an unnamed event and once on a named one.
    for (bool named : {false, true}) {
        SCOPED_TRACE(named);
        std::string name = uniqueName(".e");
        dbEvent e;
        ASSERT_TRUE(e.create(named ? name.c_str() : nullptr, false));
        EXPECT_FALSE(e.wait(0));
        EXPECT_FALSE(e.wait(20));
        e.signal();
        EXPECT_TRUE(e.wait(0));
        // A manual-reset event stays signalled after a wait succeeds, so even an unlimited wait
        // returns at once.
        EXPECT_TRUE(e.wait(dbWaitForever)); // stays signalled
        e.reset();
        EXPECT_FALSE(e.wait(0));
        std::thread t([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            e.signal();
        });
        // The 5 s limit is far above the 20 ms delay, so a slow scheduler does not fail the test,
        // while a lost signal still does.
        EXPECT_TRUE(e.wait(5000));
        t.join();
        if (named) {
            dbEvent other;
            ASSERT_TRUE(other.create(name.c_str(), false));
            // The event is still signalled from the thread, so a second handle opened by name
            // seeing it proves both handles reach one event.
            EXPECT_TRUE(other.wait(0)); // the same event
            dbEvent::remove(name.c_str());
        }
    }
}

// Signal and reset in rounds: the waiter waits without a time limit, resets
// and counts; the signaller signals as soon as it sees the count, after a
// pause of a random few hundred instructions, so that its signals land all
// over the waiter's way from its look at the flag into its sleep. Not one
// may be lost there: the rounds end, within a bound that is no timing.
struct SignalRounds {
    // `done` is the last round the waiter completed, written only by the waiter. Both fields are
    // atomics because the struct is also placed in memory shared with a child process.
    std::atomic<uint32_t> done{0};
    std::atomic<uint32_t> stop{0};
    static constexpr uint32_t rounds = 20000;

    void waitAll(dbEvent &e)
    {
        // `stop` is checked only between waits, so a waiter already asleep needs one more signal
        // before it can see it.
        for (uint32_t i = 0; i < rounds && stop.load() == 0; i++) {
            e.wait(dbWaitForever);
            // The reset comes before `done` is published. The signaller sends round i+1 only after
            // seeing i, so that signal can never be erased by this reset.
            e.reset();
            done.store(i + 1);
        }
    }
    // The round whose signal was lost, or 0 when none was.
    uint32_t signalAll(dbEvent &e)
    {
        // A fixed seed makes the pattern of pauses the same on every run.
        std::mt19937 random(12345);
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (uint32_t i = 1; i <= rounds; i++) {
            for (uint32_t spin = random() % 400; spin != 0; spin--)
                std::atomic_signal_fence(std::memory_order_seq_cst); // kept, not folded away
            e.signal();
            // If round 7's signal is lost, the waiter sleeps with `done` stuck at 6, this loop
            // spins until the 30 s bound, and 7 is returned.
            while (done.load() != i) {
                if (std::chrono::steady_clock::now() > bound)
                    return i;
            }
        }
        return 0;
    }
};

TEST(Event, NoSignalIsLostToAWaiterWithoutTimeLimit)
{
    {
        SCOPED_TRACE("a thread waits");
        dbEvent e;
        ASSERT_TRUE(e.create(nullptr, false));
        SignalRounds r;
        std::atomic<bool> ended{false};
        std::thread waiter([&] {
            r.waitAll(e);
            ended = true;
        });
        const uint32_t lost = r.signalAll(e);
        EXPECT_EQ(lost, 0u) << "the signal of round " << lost << " was lost";
        r.stop = 1;
        // Signals are repeated every millisecond until the waiter leaves, so a waiter stuck after
        // a lost signal still wakes, sees `stop` and returns.
        while (!ended) { // a waiter that missed one sleeps until the next
            e.signal();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        waiter.join();
    }
    {
        SCOPED_TRACE("another process waits");
        const std::string name = uniqueName(".e");
        dbEvent e;
        ASSERT_TRUE(e.create(name.c_str(), false));
        // A shared anonymous mapping gives parent and child the same counters.
        void *p = mmap(nullptr, sizeof(SignalRounds), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        SignalRounds *r = new (p) SignalRounds;
        Processes children;
        pid_t waiter = children.spawn([&] {
            dbEvent mine; // the child's own handle on the named event
            if (!mine.create(name.c_str(), false))
                return 1;
            r->waitAll(mine);
            return 0;
        });
        const uint32_t lost = r->signalAll(e);
        EXPECT_EQ(lost, 0u) << "the signal of round " << lost << " was lost";
        // When a round was lost, the child may be asleep for good, so it is waited for only when
        // every signal arrived.
        if (lost == 0) {
            EXPECT_EQ(children.wait(waiter), 0);
        }
        dbEvent::remove(name.c_str());
        munmap(p, sizeof(SignalRounds));
    }
}

TEST(SharedMemory, SameNameSameBytes)
{
    std::string name = uniqueName(".m");
    dbSharedMemory a, b;
    ASSERT_TRUE(a.open(name.c_str(), 8192));
    ASSERT_TRUE(b.open(name.c_str(), 8192));
    // A fresh segment reads as zero; a write through one handle is seen through the other.
    EXPECT_EQ(a.get()[100], 0);
    a.get()[100] = 42;
    EXPECT_EQ(b.get()[100], 42);
    dbSharedMemory::remove(name.c_str());
}

TEST(SharedCriticalSection, OpensOnlyAMadeState)
{
    dbSharedSectionState state{};
    dbSharedCriticalSection a, b;
    // A zeroed state that nobody has created cannot be opened.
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
            // The read and the write are separate steps, so without exclusion some increments
            // would be lost and the total would fall below 2 × 20000.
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
    // With nobody to notify it, the wait returns false once its 50 ms have passed, and 45 ms is
    // the bound checked, allowing for timer slack.
    EXPECT_FALSE(cs.wait(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    cs.leave();

    bool flag = false;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The setter can enter while the main thread sits in `wait`, so waiting must release the
        // section.
        cs.enter();
        flag = true;
        cs.notifyAll();
        cs.leave();
    });
    cs.enter();
    // The loop goes on waiting until `flag` is set, so a wake-up before the setter has run ends
    // nothing early.
    while (!flag)
        cs.wait(dbWaitForever);
    cs.leave();
    setter.join();
}

// A process that waits in the section without a time limit while the
// section's holder is killed is woken by the next enter, which repairs the
// section; nobody notifies it otherwise.
TEST(SharedCriticalSection, WaiterIsWokenWhenTheSectionOfAKilledHolderIsRepaired)
{
    // The state lives in a shared mapping so that both children use the same section as the
    // parent.
    void *p = mmap(nullptr, sizeof(dbSharedSectionState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    auto *state = new (p) dbSharedSectionState{};
    dbSharedCriticalSection cs;
    ASSERT_TRUE(cs.create(state));
    Pipe toParent, toHolder;
    Processes children;
    pid_t waiter = children.spawn([&] {
        dbSharedCriticalSection mine;
        if (!mine.open(state))
            return 1;
        mine.enter();
        mine.wait(dbWaitForever);
        mine.leave();
        toParent.send('w');
        return 0;
    });
    // The holder is started only once the waiter is counted as sleeping, so the kill happens while
    // the waiter is inside its wait.
    ASSERT_TRUE(stockora::test::waitUntil([&] { return __atomic_load_n(&state->sleepers, __ATOMIC_SEQ_CST) == 1; }));
    pid_t holder = children.spawn([&] {
        dbSharedCriticalSection mine;
        if (!mine.open(state) || toHolder.receive() != 'g')
            return 1;
        mine.enter();
        toParent.send('h');
        // The holder keeps the section until it is killed.
        pause();
        return 0;
    });
    toHolder.send('g');
    ASSERT_EQ(toParent.receive(), 'h');
    // The expected status is 128 plus the signal number, for a child ended by SIGKILL.
    ASSERT_EQ(children.killAndWait(holder), 128 + SIGKILL);
    bool repaired = false;
    // The callback sets `repaired` when the next enter finds the section of a dead holder and
    // repairs it.
    cs.setRepair([](void *arg) { *static_cast<bool *>(arg) = true; }, &repaired);
    cs.enter();
    cs.leave();
    EXPECT_TRUE(repaired);
    // Anything other than 'w' within 30 s means the repair did not wake the sleeping waiter.
    if (toParent.receive(30000) == 'w')
        EXPECT_EQ(children.wait(waiter), 0);
    else
        ADD_FAILURE() << "the waiter still sleeps";
    munmap(p, sizeof(dbSharedSectionState));
}

TEST(ThreadContext, OneSlotPerThread)
{
    dbThreadContext<int> slot;
    int mine = 1, theirs = 2;
    EXPECT_EQ(slot.get(), nullptr);
    slot.set(&mine);
    // `seen` starts at the main thread's value, so it changes to null only if the new thread
    // really finds its slot empty.
    int *seen = &mine;
    std::thread t([&] {
        seen = slot.get();
        slot.set(&theirs);
    });
    t.join();
    EXPECT_EQ(seen, nullptr);
    // The set made in the other thread leaves the main thread's slot as it was.
    EXPECT_EQ(slot.get(), &mine);
}

TEST(Thread, CreateAndJoin)
{
    std::atomic<int> value{0};
    dbThread t;
    t.create([](void *arg) { static_cast<std::atomic<int> *>(arg)->store(5); }, &value);
    t.join();
    EXPECT_EQ(value, 5);
    // Once joined, the thread no longer counts as started.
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
    // After `join`, thread a returned to the free list, so the next create is handed the same
    // thread.
    EXPECT_EQ(a, b); // the idle thread came back from the free list
    dbPooledThread *c = pool.create(job, &sum);
    // b has not been joined yet, so c needs a thread of its own.
    EXPECT_NE(b, c);
    pool.join(b);
    pool.join(c);
    EXPECT_EQ(sum, 3);
}

TEST(SystemError, KnownAndUnknownCodes)
{
    char buf[256];
    // The result is the buffer passed in, filled with the system's message or a fallback for codes
    // it does not know.
    EXPECT_STREQ(formatSystemError(ENOENT, buf, sizeof buf), "No such file or directory");
    EXPECT_STREQ(formatSystemError(987654, buf, sizeof buf), "unknown error code 987654");
    char small[10];
    // A 10-byte buffer holds 9 characters and the terminator, so the fallback is cut to "unknown
    // e".
    EXPECT_STREQ(formatSystemError(987654, small, sizeof small), "unknown e");
}

} // namespace
