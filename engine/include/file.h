#pragma once
// The database file mapped into memory whole.

#include <cstddef>
#include <cstdint>
#include <string>

class dbMappedFile {
public:
    // How much of the address space is reserved for one file: the largest
    // file the format allows, so the view never moves when the file grows.
    static constexpr uint64_t reservedSize = uint64_t(1) << 32;

    dbMappedFile() = default;
    ~dbMappedFile() { close(); }
    dbMappedFile(const dbMappedFile &) = delete;
    dbMappedFile &operator=(const dbMappedFile &) = delete;

    // Results are 0 or an errno value.
    int open(const char *fileName, const char *mappingName, bool readonly, size_t initSize);
    int flush();
    // Writes bytes at a file position; the view shows them at once, but its
    // page is not dirtied through the mapping, so the next flush need not
    // write-protect it again (a TLB flush).
    int store(size_t offset, const void *data, size_t size);
    // Notes a range that the caller fills through the view. A flush that
    // finds at least bulkFlushBytes noted first drops the view's page-table
    // entries over the noted span (the pages stay in the page cache, still
    // to be written), so the write-back need not write-protect the pages one
    // by one, a TLB flush each; the next access maps them again.
    void noteFilled(size_t offset, size_t size)
    {
        filledLow = offset < filledLow ? offset : filledLow;
        filledHigh = offset + size > filledHigh ? offset + size : filledHigh;
        filledBytes += size;
    }
    static constexpr size_t bulkFlushBytes = size_t(1) << 20;
    int setSize(size_t size, const char *mappingName, bool initialize = true);
    int close();

    // Reads the whole view in file order and maps it: for a reader of every
    // page, such as the open's checks. The file's pages are left in the page
    // cache one page per folio, so that a commit writes back only the pages
    // it changed; clean pages of the file cached in larger folios (read or
    // written by another program) are dropped and read again. For the only
    // process that has the file open.
    void readWhole();

    char *getBase() const { return base; }
    uint32_t getSize() const { return mmapSize; }
    const std::string &getMappingName() const { return mappingName; }
    bool isOpen() const { return fd >= 0; }
    // Whether the open file is the one of that device and inode.
    bool isFile(uint64_t device, uint64_t inode) const;

    // Test doubles, set before open.
    // The view is private and only flush() writes it to the file, so a
    // process that ends without flushing leaves what the last flush wrote,
    // as a power cut would.
    void setKeepOnlyFlushed(bool on) { keepOnlyFlushed = on; }
    // Every growth maps the file at a fresh address, so callers' relocation
    // of pointers into the view is exercised.
    void setMoveOnGrowth(bool on) { moveOnGrowth = on; }
    // Called before every flush with its ordinal (from 1) in this process;
    // a crash test ends the process there, a failure test returns an error
    // number that the flush then reports as its own.
    static int (*flushHook)(unsigned flushNo);
    // Called before every store with its place in the file; a failure test
    // returns an error number that the store then reports as its own.
    static int (*storeHook)(size_t offset, size_t size);
    // Called with the folder of a file that open has just created, before
    // the folder is synced; a failure test returns an error number.
    static int (*folderSyncHook)(const std::string &folder);

private:
    int mapView(size_t size, char *at);
    // Starts reading a range of the file into the page cache, without waiting.
    void readAhead(uint64_t pos, uint64_t length);
    // Maps a range of the view in one call, waiting for what is still being
    // read, so that reading it whole takes no fault per page.
    void prefault(uint64_t pos, uint64_t length);
    // Whether pages of the file are cached in folios of more than one page.
    bool cachedInLargeFolios();

    int fd = -1;
    std::string mappingName;
    char *reservation = nullptr;
    char *base = nullptr;
    uint32_t mmapSize = 0;
    bool readonly = false;
    bool keepOnlyFlushed = false;
    bool moveOnGrowth = false;
    size_t filledLow = SIZE_MAX, filledHigh = 0, filledBytes = 0;
    static unsigned flushCount;
};
