#pragma once
// What the backup window asks of the system, replaceable by tests: the clock
// (for "today"), the free space of a drive, and the end of the process after a
// restore (so that a test survives it).

#include <QString>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>

namespace stockora::backup {

using Clock = std::function<std::time_t()>;
using FreeSpaceProbe = std::function<std::optional<std::uint64_t>(const QString &fileName)>;
using ProcessEnd = std::function<void(int exitCode)>;

std::time_t currentTime();
std::optional<std::uint64_t> freeSpaceOf(const QString &fileName);
// Ends the process at once (no close path, no exit backup); with a test's
// handler installed, the handler is called and this returns.
void endProcess(int exitCode);

template <typename F>
class ScopedSeam {
public:
    ScopedSeam(F &slot, F replacement) : slot_(slot), previous_(std::move(slot))
    {
        slot_ = std::move(replacement);
    }
    ~ScopedSeam() { slot_ = std::move(previous_); }
    ScopedSeam(const ScopedSeam &) = delete;
    ScopedSeam &operator=(const ScopedSeam &) = delete;

private:
    F &slot_;
    F previous_;
};

Clock &clockSlot();
FreeSpaceProbe &freeSpaceSlot();
ProcessEnd &processEndSlot();

class ScopedClock : public ScopedSeam<Clock> {
public:
    explicit ScopedClock(Clock clock) : ScopedSeam(clockSlot(), std::move(clock)) {}
};
class ScopedFreeSpace : public ScopedSeam<FreeSpaceProbe> {
public:
    explicit ScopedFreeSpace(FreeSpaceProbe probe) : ScopedSeam(freeSpaceSlot(), std::move(probe)) {}
};
class ScopedProcessEnd : public ScopedSeam<ProcessEnd> {
public:
    explicit ScopedProcessEnd(ProcessEnd end) : ScopedSeam(processEndSlot(), std::move(end)) {}
};

} // namespace stockora::backup
