#pragma once
// The page the stress driver and its workers share (a mapped file): each
// worker announces what it is doing, so that the driver can kill it in a
// chosen state, and the driver asks a worker to hold a lock or to die at a
// crash point.

#include <atomic>
#include <cstdint>

namespace stockora::stress {

enum State : int32_t {
    Stopped,
    Opening,
    Idle,
    WaitWrite,
    HoldWrite,
    Committing,
    WaitRead,
    HoldRead,
    Closing,
    CrashPointBase = 100, // + index in crashPoints: inside commit or a file extension
};

// The engine's crash points a worker can die at.
inline constexpr const char *crashPoints[] = {
    "commit.start",     "commit.beforeFirstFlush", "commit.afterFirstFlush", "commit.flip",
    "commit.afterFlip", "commit.afterSecondFlush", "extend.beforeGrow",      "extend.afterGrow",
};
inline constexpr int crashPointCount = sizeof crashPoints / sizeof crashPoints[0];

constexpr int maxWorkers = 16;

struct WorkerSlot {
    std::atomic<int32_t> pid;
    std::atomic<int32_t> state;
    std::atomic<uint32_t> stateSince; // milliseconds of dbGetTickCount
    std::atomic<int32_t> dieAt;       // crash point index + 1; 0 for none
    std::atomic<uint32_t> lingerMs;   // how long it stays at that point before it dies
    std::atomic<int32_t> diedAt;      // the point it killed itself at, as dieAt
    std::atomic<uint32_t> diedAtTick; // and when (dbGetTickCount)
    std::atomic<uint32_t> writeGrantedAt; // when it last got the write lock
    std::atomic<uint32_t> holdMs;     // hold the next lock this long
    std::atomic<uint64_t> commits;    // acknowledged
    std::atomic<uint64_t> reads;      // checks passed
    std::atomic<uint64_t> tornReads;  // transactions whose two reads differed or that read a torn state
    std::atomic<uint32_t> maxWaitMs;  // longest lock wait
    std::atomic<int32_t> failed;
    std::atomic<int32_t> refused;     // its open was refused; the reason is in failure
    char failure[512];
};

struct Control {
    std::atomic<int32_t> stop;
    std::atomic<int32_t> writers; // slots 0 .. writers-1 write
    WorkerSlot slot[maxWorkers];
};

} // namespace stockora::stress
