#pragma once
// The page cache as a test meets it: the bytes this process has dirtied, a
// file dropped from the cache or read whole as another program would.

#include <string>

namespace stockora::test {

// Bytes this process has dirtied in the page cache so far, by write or
// through a mapping (write_bytes of /proc/self/io); -1 where that is missing.
double writtenBytes();

// Bytes this process has had read from the storage so far (read_bytes of
// /proc/self/io, read-ahead included); -1 where that is missing.
double readBytes();

// Whether the kernel says which cached pages are dirty (cachestat, Linux 6.5).
bool kernelTellsDirtyPages();

// Writes the file back and drops it from the page cache, as after a reboot.
void dropFromPageCache(const std::string &path);

// Reads the file whole with read(), as `cat FILE > /dev/null` does.
void readWholeFile(const std::string &path);

// Writes a copy of the file with write() and renames it over the file, as a
// program that copies or restores it does; its pages stay in the cache.
bool rewriteFile(const std::string &path);

// The pages of the file in the page cache.
long cachedPages(const std::string &path);

// The bytes a store through a shared mapping dirties, per page stored into:
// `pages` pages spread over the file each get a byte stored over itself, then
// the file is synced. About one page each where the file's cached pages are
// single pages, a whole folio each where they sit in large ones.
double bytesDirtiedPerStoredPage(const std::string &path, int pages);

} // namespace stockora::test
