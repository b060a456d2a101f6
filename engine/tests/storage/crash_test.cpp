// Crash safety: a forked child ends at a named point before, inside or after
// a commit, or during growth; the file then holds the old or the new
// committed state, never a mixture.
#include <cerrno>
#include <gtest/gtest.h>

#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "database.h"
#include "db_checker.h"
#include "db_fixture.h"
#include "storage/crash_points.h"

using namespace stockora::test;

namespace {

const std::vector<uint32_t> stateA = {1, 2, 3, 4, 5};
const std::vector<uint32_t> stateB = {101, 102, 103, 104, 105, 106, 107, 108, 109, 110};

const char *crashAt = nullptr;
bool armed = false;
unsigned flushLimit = 0;
unsigned flushesSeen = 0;

void crashPoint(const char *name)
{
    if (armed && crashAt != nullptr && strcmp(name, crashAt) == 0)
        _exit(42);
}

bool failArmedFlushes = false;

int flushHook(unsigned n)
{
    flushesSeen = n;
    if (failArmedFlushes && armed)
        return EIO;
    if (flushLimit != 0 && n == flushLimit)
        _exit(42);
    return 0;
}

// State A committed, then every record changed, five appended and a large
// object that grows the file, committed as state B. Ends without close.
void scenario(const std::string &path, bool powerCut)
{
    auto db = makeAppDatabase();
    db->file.setKeepOnlyFlushed(powerCut);
    if (!db->open("t", path.c_str()))
        _exit(1);
    db->beginTransaction(dbDatabase::dbExclusiveLock);
    oid_t table = createTestTable(*db);
    std::vector<oid_t> ids;
    for (uint32_t v : stateA)
        ids.push_back(appendTestRecord(*db, table, v));
    db->commit();

    armed = true;
    db->beginTransaction(dbDatabase::dbExclusiveLock);
    for (oid_t id : ids) {
        char *p = db->getObjectForUpdate(id);
        uint32_t v;
        memcpy(&v, p + 12, 4);
        v += 100;
        memcpy(p + 12, &v, 4);
    }
    for (uint32_t v = 106; v <= 110; v++)
        appendTestRecord(*db, table, v);
    newObject(*db, 3 * 1024 * 1024, 5);
    crashPoint("beforeCommit");
    db->commit();
    crashPoint("afterCommit");
}

int runChild(const std::string &path, bool powerCut)
{
    pid_t pid = fork();
    if (pid == 0) {
        dbCrashPoint = crashPoint;
        dbMappedFile::flushHook = flushHook;
        scenario(path, powerCut);
        _exit(powerCut ? 100 + (int)flushesSeen : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a fresh open finds: the values of the first table, or nothing.
std::vector<uint32_t> reopenAndRead(const std::string &path, std::string &problems)
{
    auto db = makeAppDatabase();
    if (!db->open("t", path.c_str())) {
        problems += "open failed\n";
        return {};
    }
    db->beginTransaction(dbDatabase::dbSharedLock);
    oid_t table = *(const oid_t *)(db->getObject(dbMetaTableId) + tableFirstRow);
    std::vector<uint32_t> values;
    if (table != 0)
        values = testTableValues(*db, table);
    db->commit();
    problems += checkDatabase(*db);
    db->close();
    return values;
}

struct CrashCase {
    const char *point;
    bool newState;
};

class CrashMatrix : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashMatrix, OldOrNewStateNeverAMix)
{
    TempDir dir;
    std::string path = dir.file("t.db");
    crashAt = GetParam().point;
    int rc = runChild(path, false);
    crashAt = nullptr;
    EXPECT_EQ(rc, strcmp(GetParam().point, "none") == 0 ? 0 : 42);
    EXPECT_EQ(checkDatabaseFile(path), ""); // the committed state of the dirty file
    std::string problems;
    std::vector<uint32_t> values = reopenAndRead(path, problems);
    EXPECT_EQ(problems, "");
    EXPECT_EQ(values, GetParam().newState ? stateB : stateA);
    EXPECT_EQ(checkDatabaseFile(path), "");
}

INSTANTIATE_TEST_SUITE_P(Points, CrashMatrix,
                         ::testing::Values(CrashCase{"extend.beforeGrow", false},
                                           CrashCase{"extend.afterGrow", false},
                                           CrashCase{"beforeCommit", false},
                                           CrashCase{"commit.start", false},
                                           CrashCase{"commit.beforeFirstFlush", false},
                                           CrashCase{"commit.afterFirstFlush", false},
                                           CrashCase{"commit.flip", false},
                                           CrashCase{"commit.afterFlip", true},
                                           CrashCase{"commit.afterSecondFlush", true},
                                           CrashCase{"afterCommit", true},
                                           CrashCase{"none", true}),
                         [](const auto &info) {
                             std::string n = info.param.point;
                             for (char &c : n)
                                 if (c == '.')
                                     c = '_';
                             return n;
                         });

// A flush that fails (a full or failing disk) stops the commit with the file
// error: the process never goes on as if the changes were saved, and the next
// open finds the state committed before.
TEST(FailedFlush, CommitStopsAndTheOldStateStays)
{
    TempDir dir;
    std::string path = dir.file("t.db");
    failArmedFlushes = true;
    int rc = runChild(path, false);
    failArmedFlushes = false;
    EXPECT_EQ(rc, -1); // ended by the file error's abort, not by a normal exit
    std::string problems;
    EXPECT_EQ(reopenAndRead(path, problems), stateA);
    EXPECT_EQ(problems, "");
    EXPECT_EQ(checkDatabaseFile(path), "");
}

// With a file that keeps only what was flushed, a power cut at each flush
// in turn leaves nothing, state A or state B.
TEST(PowerCut, AtEveryFlush)
{
    unsigned total;
    {
        TempDir dir;
        int rc = runChild(dir.file("t.db"), true);
        ASSERT_GT(rc, 100);
        total = rc - 100;
        std::string problems;
        EXPECT_EQ(reopenAndRead(dir.file("t.db"), problems), stateB);
        EXPECT_EQ(problems, "");
    }
    ASSERT_GE(total, 4u);
    bool sawA = false, sawB = false;
    for (unsigned n = 1; n <= total + 1; n++) { // total + 1: no cut at all
        SCOPED_TRACE("power cut at flush " + std::to_string(n));
        TempDir dir;
        std::string path = dir.file("t.db");
        flushLimit = n;
        EXPECT_EQ(runChild(path, true), n <= total ? 42 : 100 + (int)total);
        flushLimit = 0;
        // Either the creation never finished or the committed state is sound.
        std::string bytes = readFile(path);
        if (bytes.size() >= sizeof(dbFileHeader) && ((const dbFileHeader *)bytes.data())->initialized == 1) {
            EXPECT_EQ(checkDatabaseImage(bytes.data(), bytes.size()), "");
        }
        std::string problems;
        std::vector<uint32_t> values = reopenAndRead(path, problems);
        EXPECT_EQ(problems, "");
        EXPECT_TRUE(values.empty() || values == stateA || values == stateB) << values.size();
        sawA |= values == stateA;
        sawB |= values == stateB;
    }
    EXPECT_TRUE(sawA);
    EXPECT_TRUE(sawB);
}

} // namespace
