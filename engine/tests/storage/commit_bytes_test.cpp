// What a durable commit writes on a large existing file, whatever brought
// the file into memory: the pages the commit changed. A page that came into
// the page cache by read() or write() sits in a large folio, and a store
// through the view dirties its whole folio: megabytes a commit.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "database.h"
#include "db_fixture.h"
#include "page_cache.h"

using namespace stockora::test;

namespace {

constexpr int measuredCommits = 16;

// A file of about 32 MiB: a test table of a thousand rows, and objects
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

} // namespace
