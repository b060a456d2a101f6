// Two processes on one database: counting, locks, a killed holder.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "database.h"
#include "db_checker.h"
#include "db_fixture.h"
#include "orvaneDatabase.h"

using namespace stockora::test;

namespace {

// A one-byte message channel between parent and child.
struct Channel {
    // fd[0] is the read end and fd[1] the write end; a Channel built before fork() is inherited by
    // both processes, so each test uses one Channel per direction.
    int fd[2];
    Channel() { EXPECT_EQ(pipe(fd), 0); }
    ~Channel()
    {
        // The children leave through _exit, which skips destructors, so only the parent runs this
        // close; the kernel closes the child's copies when it exits.
        close(fd[0]);
        close(fd[1]);
    }
    void send(char c) { EXPECT_EQ(write(fd[1], &c, 1), 1); }
    char receive()
    {
        char c = 0;
        // Returns 0 on end of file or a failed read, so a caller comparing against a letter treats
        // a broken channel as a wrong message.
        return read(fd[0], &c, 1) == 1 ? c : 0;
    }
};

int waitExit(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    // A normal exit gives its status, e.g. _exit(2) gives 2; a signal gives 128 plus its number,
    // e.g. SIGKILL (9) gives 137, which the tests compare against 128 + SIGKILL.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class TwoProcesses : public ::testing::Test {
protected:
    TempDir dir;
    // Declared after dir so that dir is constructed first and the file name lies inside it.
    std::string path = dir.file("Stockora.ovd");
    // Both channels exist before the test body forks, so parent and child share the same pipes.
    Channel toParent, toChild;
};

TEST_F(TwoProcesses, SecondProcessCountsAsSecondUser)
{
    pid_t pid = fork();
    // The child cannot report through gtest assertions to the parent, so it reports through its
    // exit status, which the parent reads with waitExit.
    if (pid == 0) {
        // The child waits until the parent has opened, so the parent is the first user and the
        // child the second.
        if (toChild.receive() != 'o')
            _exit(1);
        ScopedCurrentDir cwd(dir.path());
        orvaneDatabase db(dbDatabase::dbReadWrite, 1048576, 4194304, 65536, 1);
        if (!db.open("Stockora"))
            _exit(2);
        int users = db.userCount();
        db.close();
        // The user count seen by the child becomes its exit status.
        _exit(users);
    }
    ScopedCurrentDir cwd(dir.path());
    orvaneDatabase db(dbDatabase::dbReadWrite, 1048576, 4194304, 65536, 1);
    ASSERT_TRUE(db.open("Stockora"));
    EXPECT_EQ(db.userCount(), 1);
    toChild.send('o');
    EXPECT_EQ(waitExit(pid), 2);
    // Once the child has closed, the parent is counted alone again.
    EXPECT_EQ(db.userCount(), 1);
    db.close();
}

TEST_F(TwoProcesses, KilledProcessLeavesTheNextOpenAsInitialiser)
{
    // Declared outside the setup block so that the child and the final open can reach the same
    // table.
    oid_t table = 0;
    {
        auto db = makeAppDatabase();
        ASSERT_TRUE(db->open("t", path.c_str()));
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        table = createTestTable(*db);
        appendTestRecord(*db, table, 1);
        db->commit();
        // Closing inside the scope means the fork happens with no open database in the parent.
        db->close();
    }
    pid_t pid = fork();
    if (pid == 0) {
        auto db = makeAppDatabase();
        if (!db->open("t", path.c_str()))
            _exit(1);
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        appendTestRecord(*db, table, 2);
        db->commit();
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        appendTestRecord(*db, table, 3); // never committed; the lock stays held
        // Sent only once record 3 is appended under the held lock, so the kill always lands
        // mid-transaction.
        toParent.send('k');
        // Blocks until a signal arrives; the SIGKILL ends the process, so the _exit below is not
        // reached in this test.
        pause();
        _exit(0);
    }
    ASSERT_EQ(toParent.receive(), 'k');
    kill(pid, SIGKILL);
    EXPECT_EQ(waitExit(pid), 128 + SIGKILL);
    // The stale monitor says a writer holds the lock; the next open starts
    // afresh instead of waiting for it.
    auto db = makeAppDatabase();
    ASSERT_TRUE(db->open("t", path.c_str()));
    // The killed child is not counted among the users.
    EXPECT_EQ(db->sharedMonitor()->users, 1);
    ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
    // Record 2 was committed before the kill and stays; record 3 was never committed and is gone.
    EXPECT_EQ(testTableValues(*db, table), (std::vector<uint32_t>{1, 2}));
    db->commit();
    db->close();
    // An empty result from the checker means it found nothing wrong with the file.
    EXPECT_EQ(checkDatabaseFile(path), "");
}

TEST_F(TwoProcesses, WriteLockExcludesTheOtherProcess)
{
    pid_t pid = fork();
    if (pid == 0) {
        auto db = makeAppDatabase();
        if (!db->open("t", path.c_str()))
            _exit(1);
        // The child opens first, so the parent's open makes the second user, as checked at the
        // users count below.
        toParent.send('o');
        if (toChild.receive() != 'l')
            _exit(2);
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        oid_t t = createTestTable(*db);
        appendTestRecord(*db, t, 7);
        toParent.send('L');
        // Holding the lock for 200 ms after 'L' gives the parent's shared request time to block on
        // it.
        usleep(200000);
        db->commit();
        db->close();
        _exit(0);
    }
    ASSERT_EQ(toParent.receive(), 'o');
    auto db = makeAppDatabase();
    ASSERT_TRUE(db->open("t", path.c_str()));
    EXPECT_EQ(db->sharedMonitor()->users, 2);
    toChild.send('l');
    ASSERT_EQ(toParent.receive(), 'L');
    // The reader waits for the writer's commit: it sees the new table.
    ASSERT_TRUE(db->beginTransaction(dbDatabase::dbSharedLock));
    // Reads the first row recorded in the metatable, which is the only table here: the one the
    // child created.
    oid_t t = *(const oid_t *)(db->getObject(dbMetaTableId) + tableFirstRow);
    ASSERT_NE(t, 0u);
    EXPECT_EQ(testTableValues(*db, t), (std::vector<uint32_t>{7}));
    db->commit();
    // Waited for only after the reader's own commit, so the child is never blocked by the parent's
    // shared lock.
    EXPECT_EQ(waitExit(pid), 0);
    db->close();
}

TEST_F(TwoProcesses, SecondProcessRemapsAfterTheFileGrew)
{
    pid_t pid = fork();
    if (pid == 0) {
        auto db = makeAppDatabase();
        if (!db->open("t", path.c_str()))
            _exit(1);
        toParent.send('o');
        if (toChild.receive() != 'g')
            _exit(2);
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        oid_t t = createTestTable(*db);
        appendTestRecord(*db, t, 8);
        // A 5 MiB object needs more space than the 1 MiB size the final check compares against.
        newObject(*db, 5 * 1024 * 1024, 1); // grows the file
        db->commit();
        db->close();
        _exit(0);
    }
    ASSERT_EQ(toParent.receive(), 'o');
    auto db = makeAppDatabase();
    ASSERT_TRUE(db->open("t", path.c_str()));
    // Recorded before the child grows the file, so a later version shows the parent noticed the
    // change.
    int32_t version = db->version;
    toChild.send('g');
    EXPECT_EQ(waitExit(pid), 0);
    ASSERT_TRUE(db->beginTransaction(dbDatabase::dbSharedLock));
    // After the child's commit, the parent's next transaction carries a newer version, and its
    // mapping size matches the size in the file header.
    EXPECT_GT(db->version, version);
    EXPECT_EQ(db->file.getSize(), db->fileHeader()->size);
    EXPECT_GT(db->file.getSize(), 1048576u);
    oid_t t = *(const oid_t *)(db->getObject(dbMetaTableId) + tableFirstRow);
    EXPECT_EQ(testTableValues(*db, t), (std::vector<uint32_t>{8}));
    db->commit();
    db->close();
    EXPECT_EQ(checkDatabaseFile(path), "");
}

// A writer that dies holding the lock while another process is attached:
// after the time-out the survivor, now alone, takes the lock over and
// drops the dead writer's changes.
TEST_F(TwoProcesses, LockOfADeadWriterIsTakenOver)
{
    pid_t pid = fork();
    if (pid == 0) {
        auto db = makeAppDatabase();
        if (!db->open("t", path.c_str(), 100))
            _exit(1);
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        oid_t t = createTestTable(*db);
        appendTestRecord(*db, t, 1);
        // Record 1 is committed before the parent opens, so it must survive the later kill.
        db->commit();
        toParent.send('o');
        if (toChild.receive() != 'w')
            _exit(2);
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        appendTestRecord(*db, t, 2);
        toParent.send('W');
        pause();
        _exit(0);
    }
    ASSERT_EQ(toParent.receive(), 'o');
    auto db = makeAppDatabase();
    ASSERT_TRUE(db->open("t", path.c_str(), 100));
    toChild.send('w');
    ASSERT_EQ(toParent.receive(), 'W');
    kill(pid, SIGKILL);
    EXPECT_EQ(waitExit(pid), 128 + SIGKILL);
    ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
    // The surviving parent's thread is now the recorded writer.
    EXPECT_EQ(db->sharedMonitor()->writerId, dbCurrentThreadId());
    oid_t t = *(const oid_t *)(db->getObject(dbMetaTableId) + tableFirstRow);
    // Record 2 was appended under the dead writer's lock and was never committed, so it is
    // dropped.
    EXPECT_EQ(testTableValues(*db, t), (std::vector<uint32_t>{1}));
    appendTestRecord(*db, t, 3);
    db->commit();
    db->close();
    EXPECT_EQ(checkDatabaseFile(path), "");
}

// A live writer in another process is never taken over, however long the
// wait lasts beyond the time-out.
TEST_F(TwoProcesses, LockOfALiveWriterIsNotTakenOver)
{
    pid_t pid = fork();
    if (pid == 0) {
        auto db = makeAppDatabase();
        if (!db->open("t", path.c_str(), 50))
            _exit(1);
        toParent.send('o');
        if (toChild.receive() != 'w')
            _exit(2);
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        oid_t t = createTestTable(*db);
        appendTestRecord(*db, t, 5);
        toParent.send('W');
        // Keeps the lock for 400 ms while the parent is already waiting for it.
        usleep(400000);
        // Exit status 3 would mean the parent had taken the lock over while this writer was still
        // alive.
        if (db->sharedMonitor()->writerId != dbCurrentThreadId())
            _exit(3);
        db->commit();
        db->close();
        _exit(0);
    }
    ASSERT_EQ(toParent.receive(), 'o');
    auto db = makeAppDatabase();
    ASSERT_TRUE(db->open("t", path.c_str(), 50));
    toChild.send('w');
    ASSERT_EQ(toParent.receive(), 'W');
    // Granted only after the writer's commit (the child checks it kept its
    // lock to the end), so its table is there.
    ASSERT_TRUE(db->beginTransaction(dbDatabase::dbExclusiveLock));
    oid_t t = *(const oid_t *)(db->getObject(dbMetaTableId) + tableFirstRow);
    EXPECT_EQ(testTableValues(*db, t), (std::vector<uint32_t>{5}));
    db->commit();
    EXPECT_EQ(waitExit(pid), 0);
    db->close();
}

// What a process that ends without close leaves in /dev/shm is removed on
// request once nobody has the file open, and never while someone has.
TEST_F(TwoProcesses, SharedObjectsLeftByAnUnclosedOpenAreRemoved)
{
    auto shared = [&] {
        // The first character of the prefix is dropped so it can be compared against the entry
        // names listed in /dev/shm.
        std::string prefix = dbDatabase::sharedObjectPrefix(path.c_str()).substr(1);
        int n = 0;
        for (const auto &e : std::filesystem::directory_iterator("/dev/shm"))
            n += e.path().filename().string().rfind(prefix, 0) == 0;
        return n;
    };
    pid_t pid = fork();
    if (pid == 0) {
        auto db = makeAppDatabase();
        if (!db->open("t", path.c_str()))
            _exit(1);
        toParent.send('o');
        if (toChild.receive() != 'e')
            _exit(2);
        // _exit skips both close and destructors, so the child's shared objects stay in /dev/shm.
        _exit(0); // no close
    }
    ASSERT_EQ(toParent.receive(), 'o');
    ASSERT_GT(shared(), 0);
    // Refused while the child still has the file open, and nothing is removed.
    EXPECT_FALSE(dbDatabase::removeSharedObjects(path.c_str()));
    EXPECT_GT(shared(), 0);
    toChild.send('e');
    EXPECT_EQ(waitExit(pid), 0);
    // The child's exit alone does not remove what it left behind.
    EXPECT_GT(shared(), 0);
    EXPECT_TRUE(dbDatabase::removeSharedObjects(path.c_str()));
    EXPECT_EQ(shared(), 0);
    auto db = makeAppDatabase();
    ASSERT_TRUE(db->open("t", path.c_str())); // and the file opens as before
    db->close();
    // A normal open followed by close leaves no shared objects behind.
    EXPECT_EQ(shared(), 0);
}

} // namespace
