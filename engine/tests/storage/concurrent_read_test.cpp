// A process that reads the committed state (concurrent-read mode) beside a
// read-write writer: what it reads in one transaction stays as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "child_processes.h"

#include "counter_log.h"
#include "database.h"
#include "db_checker.h"
#include "db_fixture.h"
#include "storage/crash_points.h"

using namespace stockora::test;
using namespace std::chrono_literals;

namespace {

Pipe *toReader;

class ConcurrentRead : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CounterLog::createFile(path, log, 1)); }
    TempDir dir;
    std::string path = dir.file("t.db");
    CounterLog log;
    Pipe a;
    Processes children;
};

// The reader comes while a commit has given up its write lock and is still
// writing: it reads the state before that commit or after it, never a mix,
// and the same state twice.
TEST_F(ConcurrentRead, ReaderComingDuringACommitSeesOneState)
{
    toReader = &a;
    pid_t writer = children.spawn([this] {
        auto db = makeAppDatabase();
        if (!db->open("t", path.c_str(), 500))
            return 1;
        dbCrashPoint = [](const char *name) {
            if (std::string(name) == "commit.afterFirstFlush") {
                toReader->send('c'); // inside the commit, after the downgrade
                std::this_thread::sleep_for(300ms);
            }
        };
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        log.increment(*db, 1, 2);
        db->commit();
        dbCrashPoint = nullptr;
        toReader->send('d');
        db->close();
        return 0;
    });
    ASSERT_EQ(toReader->receive(), 'c');
    dbDatabase reader(dbDatabase::dbConcurrentRead, 1048576, 4194304, 65536, 1);
    ASSERT_TRUE(reader.open("t", path.c_str(), 500));
    ASSERT_TRUE(reader.beginTransaction(dbDatabase::dbSharedLock));
    LogSummary first = summarize(reader, log);
    EXPECT_EQ(first.problems, "");
    ASSERT_EQ(toReader->receive(), 'd'); // the commit has ended
    EXPECT_EQ(log.counter(reader), first.counter);
    EXPECT_EQ(summarize(reader, log).problems, "");
    reader.commit();
    EXPECT_EQ(children.wait(writer), 0);
    reader.close();
}

} // namespace
