/*
 * Opens a database only from a working folder whose file system is not in a fixed list of network
 * and optical types, with the file name defaulting to the database name plus ".ovd", then hands
 * the open to dbDatabase. orvaneBuffer copies strings into a chain of heap blocks it owns and
 * frees them all on destruction. Each copy stays at its address for the buffer's lifetime, and
 * null or empty input all share one static empty string.
 */
#include "orvaneDatabase.h"

#include <cstdlib>
#include <cstring>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

orvaneDatabase::orvaneDatabase(dbAccessType type, size_t dbInitSize, size_t dbExtensionQuantum,
                               size_t dbInitIndexSize, int nThreads)
    : dbDatabase(type, dbInitSize, dbExtensionQuantum, dbInitIndexSize, nThreads)
{
}

orvaneDatabase::~orvaneDatabase() = default;

bool orvaneDatabase::isSuitableFolder(const char *folder)
{
    struct statfs fs;
    // A path that does not exist or can not be queried counts as unsuitable, just like a refused
    // file system.
    if (statfs(folder, &fs) != 0)
        return false;
    return !isRefusedFileSystemType((unsigned long)fs.f_type);
}

bool orvaneDatabase::isRefusedFileSystemType(unsigned long type)
{
    // Network and optical file systems; everything else is a local disk,
    // removable medium or RAM disk.
    static const unsigned long refused[] = {
        NFS_SUPER_MAGIC, SMB_SUPER_MAGIC, 0xFF534D42 /* CIFS */, 0xFE534D42 /* SMB2 */,
        V9FS_MAGIC,      AFS_SUPER_MAGIC, 0x5346414F /* OpenAFS */, CEPH_SUPER_MAGIC,
        ISOFS_SUPER_MAGIC, 0x15013346 /* UDF */, CODA_SUPER_MAGIC, 0x6B414653 /* kAFS */,
    };
    for (unsigned long magic : refused) {
        if (type == magic)
            return true;
    }
    return false;
}

bool orvaneDatabase::open(const char *dbName, const char *fName, unsigned waitLockTimeoutMsec,
                          unsigned commitDelaySec)
{
    // The working folder is checked only while no folder has been set; once recorded, later opens
    // skip the check.
    if (dataFolder.empty()) {
        // With a null buffer and size 0 getcwd allocates the string itself, so it is freed right
        // after the copy.
        char *cwd = getcwd(nullptr, 0);
        if (cwd == nullptr)
            return false;
        std::string folder = cwd;
        free(cwd);
        if (!isSuitableFolder(folder.c_str()))
            return false;
        dataFolder = folder;
    }
    orvDatabaseName = dbName;
    // Without an explicit file name, a database named "stock" opens "stock.ovd".
    std::string file = fName != nullptr ? std::string(fName) : orvDatabaseName + ".ovd";
    return dbDatabase::open(dbName, file.c_str(), waitLockTimeoutMsec, commitDelaySec);
}

int orvaneDatabase::userCount() const
{
    // Without a monitor, for instance before any open, no users are counted.
    return monitor != nullptr ? monitor->users : 0;
}

static char emptyText[1] = {0};

orvaneBuffer::orvaneBuffer() : used(0)
{
    // The chain starts with one 512-byte block; used is the offset of the next free byte in
    // current.
    first = current = new OrvBlock{new char[512], 512, nullptr};
}

orvaneBuffer::~orvaneBuffer()
{
    OrvBlock *b = first;
    while (b != nullptr) {
        OrvBlock *next = b->next;
        delete[] b->data;
        delete b;
        b = next;
    }
}

const char *orvaneBuffer::put(const char *text)
{
    if (text == nullptr || *text == '\0')
        return emptyText;
    uint32_t n = (uint32_t)strlen(text);
    // The test is strict, so at least one byte beyond the copy and its terminator must fit: with
    // size 512 and used 500, an 11-character string needs 500 + 11 + 1 < 512 and moves on.
    while (!(used + n + 1 < current->size)) {
        if (current->next != nullptr) {
            used = 0;
            current = current->next;
        } else {
            // The copy lands at the same offset in the new block.
            uint32_t size = used + n + 2;
            OrvBlock *b = new OrvBlock{new char[size], size, nullptr};
            current->next = b;
            current = b;
        }
    }
    char *copy = current->data + used;
    memcpy(copy, text, n + 1);
    used += n + 1;
    return copy;
}
