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

Pipe *toReader, *toWriter;

class ConcurrentRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto db = makeAppDatabase();
        ASSERT_TRUE(db->open("t", path.c_str()));
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        log = CounterLog::create(*db);
        log.increment(*db, 1, 1);
        db->commit();
        db->close();
    }
    TempDir dir;
    std::string path = dir.file("t.db");
    CounterLog log;
    Pipe a, b;
    Processes children;
};

// The reader begins while a commit has given up its write lock and is still
// writing; the commit ends while the reader reads.
TEST_F(ConcurrentRead, ReaderJoiningACommitSeesOneState)
{
    toReader = &a;
    toWriter = &b;
    pid_t writer = children.spawn([this] {
        auto db = makeAppDatabase();
        if (!db->open("t", path.c_str(), 500))
            return 1;
        dbCrashPoint = [](const char *name) {
            if (std::string(name) == "commit.afterFirstFlush") {
                toReader->send('c'); // inside the commit, after the downgrade
                toWriter->receive();
            }
        };
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        log.increment(*db, 1, 2);
        db->commit();
        dbCrashPoint = nullptr;
        toReader->send('d');
        toWriter->receive();
        db->close();
        return 0;
    });
    ASSERT_EQ(toReader->receive(), 'c');
    dbDatabase reader(dbDatabase::dbConcurrentRead, 1048576, 4194304, 65536, 1);
    ASSERT_TRUE(reader.open("t", path.c_str(), 500));
    ASSERT_TRUE(reader.beginTransaction(dbDatabase::dbSharedLock));
    uint32_t first = log.counter(reader);
    toWriter->send('g');
    ASSERT_EQ(toReader->receive(), 'd');
    EXPECT_EQ(log.counter(reader), first);
    EXPECT_EQ(summarize(reader, log).problems, "");
    reader.commit();
    toWriter->send('e');
    EXPECT_EQ(children.wait(writer), 0);
    reader.close();
}

} // namespace
