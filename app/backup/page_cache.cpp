#include "backup/page_cache.h"

#include <algorithm>
#include <fcntl.h>

namespace stockora::backup {

namespace {
// One advice reads at most the read-ahead window, so the pages ahead are
// asked for a window at a time.
constexpr std::int64_t kAdviceStep = 128 * 1024;
constexpr std::int64_t kAhead = 4 * 1024 * 1024;
} // namespace

PageReadAhead::PageReadAhead(int fd, std::int64_t size) : fd_(fd), size_(size)
{
    if (fd_ >= 0)
        posix_fadvise(fd_, 0, 0, POSIX_FADV_RANDOM);
}

void PageReadAhead::before(std::int64_t pos)
{
    if (fd_ < 0)
        return;
    const std::int64_t until = std::min(size_, pos + kAhead);
    for (asked_ = std::max(asked_, pos); asked_ < until; asked_ += kAdviceStep)
        posix_fadvise(fd_, asked_, std::min(kAdviceStep, until - asked_), POSIX_FADV_WILLNEED);
}

void dropSyncedPages(int fd)
{
    if (fd >= 0)
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

} // namespace stockora::backup
