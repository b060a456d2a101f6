// What a durable commit writes on a large existing file, whatever brought
// the file into memory: the pages the commit changed. A page that came into
// the page cache by read() or write() sits in a large folio, and a store
// through the view dirties its whole folio: megabytes a commit. And what the
// open of such a file costs in reads of the storage.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "child_processes.h"
#include "database.h"
#include "db_fixture.h"
#include "page_cache.h"

using namespace stockora::test;

namespace {

constexpr int measuredCommits = 16;

// A file of 64 MiB holding about 32 MiB: a test table of a thousand rows, and objects
// enough that read-ahead reaches its largest folios.
oid_t buildLargeFile(dbDatabase &db)
{
    EXPECT_TRUE(db.beginTransaction(dbDatabase::dbExclusiveLock));
    const oid_t table = createTestTable(db);
    for (uint32_t v = 0; v < 1000; v++)
        appendTestRecord(db, table, v);
    for (uint32_t i = 0; i < 500; i++)
        newObject(db, 64 * 1024, i);
    db.commit();
    return table;
}

// The mean bytes dirtied by single-row durable commits.
double bytesPerCommit(dbDatabase &db, oid_t table)
{
    const double before = writtenBytes();
    for (int i = 0; i < measuredCommits; i++) {
        EXPECT_TRUE(db.beginTransaction(dbDatabase::dbExclusiveLock));
        appendTestRecord(db, table, 5000 + i);
        db.commit();
    }
    return (writtenBytes() - before) / measuredCommits;
}

struct FileState {
    const char *name;
    // Puts the closed file at `path` into the state before the open.
    std::function<void(const std::string &path)> prepare;
};

void PrintTo(const FileState &state, std::ostream *os) { *os << state.name; }

class CommitBytes : public ::testing::TestWithParam<FileState> {
protected:
    void SetUp() override
    {
        if (writtenBytes() < 0)
            GTEST_SKIP() << "no write_bytes in /proc/self/io";
        auto db = makeAppDatabase();
        ASSERT_TRUE(db->open("t", path.c_str()));
        table = buildLargeFile(*db);
        // The file as the engine filled it through its view: the commit's
        // own pages, the figure every state is held to.
        ownPages = bytesPerCommit(*db, table);
        db->close();
        if (ownPages <= 0)
            GTEST_SKIP() << "this file system accounts no written bytes";
        ASSERT_LT(ownPages, 16 * 4096.0) << "a commit of one row writes more than the format's pages";
    }

    TempDir dir;
    std::string path = dir.file("large.db");
    oid_t table = 0;
    double ownPages = 0;
};

TEST_P(CommitBytes, ASingleRowCommitWritesItsOwnPages)
{
    GetParam().prepare(path);
    auto db = makeAppDatabase();
    ASSERT_TRUE(db->open("t", path.c_str()));
    const double written = bytesPerCommit(*db, table);
    db->close();
    EXPECT_LE(written, ownPages * 1.25) << "bytes per commit " << written << ", the commit's own pages " << ownPages;
}

INSTANTIATE_TEST_SUITE_P(
    States, CommitBytes,
    ::testing::Values(FileState{"OpenedCold", [](const std::string &path) { dropFromPageCache(path); }},
                      FileState{"OpenedWarm",
                                [](const std::string &path) {
                                    dropFromPageCache(path);
                                    auto db = makeAppDatabase();
                                    ASSERT_TRUE(db->open("t", path.c_str()));
                                    db->close();
                                }},
                      FileState{"AfterAnotherProgramReadIt",
                                [](const std::string &path) {
                                    dropFromPageCache(path);
                                    readWholeFile(path);
                                }},
                      FileState{"AfterAnotherProgramWroteIt",
                                [](const std::string &path) {
                                    dropFromPageCache(path);
                                    ASSERT_TRUE(rewriteFile(path));
                                }}),
    [](const ::testing::TestParamInfo<FileState> &info) { return std::string(info.param.name); });

// A writer that dies after its commit leaves the pages its commit touched
// last dirty in the page cache (the header's working root among them). The
// next open finds the file in memory: it may neither take such a page for one
// in a large folio nor read the file again.
TEST(WarmOpen, AfterAWriterDiedReadsNoPageOfTheFileAgain)
{
    if (readBytes() < 0)
        GTEST_SKIP() << "no read_bytes in /proc/self/io";
    if (!kernelTellsDirtyPages())
        GTEST_SKIP() << "this kernel has no cachestat, so a dirty page looks like one in a large folio";
    TempDir dir;
    const std::string path = dir.file("large.db");
    oid_t table = 0;
    {
        auto db = makeAppDatabase();
        ASSERT_TRUE(db->open("t", path.c_str()));
        table = buildLargeFile(*db);
        db->close();
    }
    dropFromPageCache(path);
    {
        auto db = makeAppDatabase(); // the file comes into memory as an open reads it
        ASSERT_TRUE(db->open("t", path.c_str()));
        db->close();
    }
    Processes children;
    const pid_t writer = children.spawn([&] {
        auto db = makeAppDatabase();
        if (!db->open("t", path.c_str()))
            return 1;
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        appendTestRecord(*db, table, 7000);
        db->commit();
        _exit(0); // without closing
    });
    ASSERT_EQ(children.wait(writer), 0);
    ASSERT_GT(cachedPages(path) * 4096.0, 0.9 * std::filesystem::file_size(path)) << "the file left the page cache";

    const double before = readBytes();
    auto db = makeAppDatabase();
    ASSERT_TRUE(db->open("t", path.c_str()));
    const double read = readBytes() - before;
    db->close();
    EXPECT_LT(read, 1 << 20) << "the open read " << read << " bytes of a file that was in memory";
}

// A cold open reads the file ahead of its checks, a large request at a
// time, rather than a page at a fault: the faults of its reading, counted in
// a process of its own, are far fewer than the file's pages.
TEST(ColdOpen, ReadsTheFileAheadRatherThanAPageAtAFault)
{
    TempDir dir;
    const std::string path = dir.file("large.db");
    {
        auto db = makeAppDatabase();
        ASSERT_TRUE(db->open("t", path.c_str()));
        buildLargeFile(*db);
        db->close();
    }
    dropFromPageCache(path);
    const long pages = (long)(std::filesystem::file_size(path) / (uint64_t)sysconf(_SC_PAGESIZE));
    const long stayed = cachedPages(path);
    if (stayed < 0 || stayed > pages / 10)
        GTEST_SKIP() << "this file system keeps the file in memory: " << stayed << " of its " << pages
                     << " pages stayed in the page cache";
    void *shared = mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    long *faults = static_cast<long *>(shared);
    *faults = -1;
    Processes children;
    const pid_t opener = children.spawn([&] {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        auto db = makeAppDatabase();
        if (!db->open("t", path.c_str()))
            return 1;
        getrusage(RUSAGE_SELF, &after);
        *faults = after.ru_majflt - before.ru_majflt;
        db->close();
        return 0;
    });
    ASSERT_EQ(children.wait(opener), 0);
    EXPECT_GE(*faults, 0);
    EXPECT_LT(*faults, pages / 8) << "major faults of a cold open of a file of " << pages << " pages";
    munmap(shared, sizeof(long));
}

} // namespace
