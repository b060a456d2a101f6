/*
 * Process-wide slots hold test replacements for the clock, the free-space probe and the process
 * end; each call uses its slot when one is set and the system otherwise.
 */
#include "backup/backup_seams.h"

#include "backup/backup_rules.h"

#include <cstdio>
#include <cstdlib>

namespace stockora::backup {

Clock &clockSlot()
{
    static Clock slot;
    return slot;
}

FreeSpaceProbe &freeSpaceSlot()
{
    static FreeSpaceProbe slot;
    return slot;
}

ProcessEnd &processEndSlot()
{
    static ProcessEnd slot;
    return slot;
}

std::time_t currentTime()
{
    return clockSlot() ? clockSlot()() : std::time(nullptr);
}

std::optional<std::uint64_t> freeSpaceOf(const QString &fileName)
{
    return freeSpaceSlot() ? freeSpaceSlot()(fileName) : freeBytesOf(fileName);
}

void endProcess(int exitCode)
{
    if (processEndSlot()) {
        processEndSlot()(exitCode);
        return;
    }
    // Streams are flushed by hand because _Exit runs no exit handlers and flushes nothing.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

} // namespace stockora::backup
