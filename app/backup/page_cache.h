#pragma once
// What archiving leaves of a file in the page cache. The program maps its
// database file, and a store through a mapping dirties the whole folio the
// page lies in; read() and write() leave the pages they bring in in large
// folios, so a commit after them would write megabytes.

#include <cstdint>

namespace stockora::backup {

// Brings a file that is read whole, in file order, into the page cache a
// page per folio: the file's own read-ahead is turned off for this reader,
// and the pages ahead of it are asked for by advice.
class PageReadAhead {
public:
    PageReadAhead(int fd, std::int64_t size);
    // Before a read at `pos`.
    void before(std::int64_t pos);

private:
    int fd_;
    std::int64_t size_;
    std::int64_t asked_ = 0; // asked for up to here
};

// Drops the pages of a file from the page cache; for a file just synced,
// whose pages are all clean (a dirty page is never dropped).
void dropSyncedPages(int fd);

} // namespace stockora::backup
