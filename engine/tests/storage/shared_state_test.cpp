// Every open of one database file shares one shared state, whatever path or
// link reaches the file; an open that cannot share it is refused with its
// reason and leaves nothing behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "child_open.h"
#include "child_processes.h"
#include "database.h"
#include "db_checker.h"
#include "db_fixture.h"
#include "shared_objects.h"
#include "storage/crash_points.h"

using namespace stockora::test;

namespace {

enum : int { ok = 0, openFailed = 1, noGo = 2, twoWriters = 3, wrongRefusal = 4, leftObjects = 5, opened = 6 };

// A joining open stops before its first transaction, tells the parent and
// goes on when told.
const Pipe *joinedReport = nullptr;
const Pipe *joinedGo = nullptr;

void stopWhenJoined(const char *point)
{
    if (strcmp(point, "open.joined") == 0) {
        joinedReport->send('j');
        joinedGo->receive();
    }
}

int sharedObjects(const std::string &prefix)
{
    return (int)sharedObjectsOf(prefix).size();
}

// The database file in a folder of its own, a symbolic link to it and a
// hard link to it in another folder.
class SharedState : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directory(dir.path() / "real");
        std::filesystem::create_directory(dir.path() / "other");
        table = makeTestFile(path, {1, 2});
        std::filesystem::create_symlink(path, symbolicLink);
        std::filesystem::create_hard_link(path, hardLink);
    }
    void TearDown() override
    {
        if (observer != nullptr && observer->isOpen())
            observer->close();
    }
    void openObserver()
    {
        observer = makeAppDatabase();
        ASSERT_TRUE(observer->open("t", path.c_str()));
        monitor = observer->sharedMonitor();
    }
    std::vector<uint32_t> values()
    {
        EXPECT_TRUE(observer->beginTransaction(dbDatabase::dbSharedLock));
        std::vector<uint32_t> v = testTableValues(*observer, table);
        observer->commit();
        return v;
    }

    TempDir dir;
    std::string path = dir.file("real/t.db");
    std::string symbolicLink = dir.file("link.db");
    std::string hardLink = dir.file("other/t.db");
    oid_t table = 0;
    std::unique_ptr<dbDatabase> observer;
    dbMonitor *monitor = nullptr;
    Pipe toParent, toFirst, toSecond;
    Processes children;
};

struct LinkCase {
    const char *name;
    bool hard;
};

void PrintTo(const LinkCase &c, std::ostream *os) { *os << c.name; }

class ThroughALink : public SharedState, public ::testing::WithParamInterface<LinkCase> {
protected:
    const std::string &link() const { return GetParam().hard ? hardLink : symbolicLink; }
};

TEST_P(ThroughALink, NamesTheSameSharedObjects)
{
    EXPECT_EQ(dbDatabase::sharedObjectPrefix(link().c_str()), dbDatabase::sharedObjectPrefix(path.c_str()));
}

// A writer through the file's path and one through a link never hold the
// write lock at once, and neither commit is lost.
TEST_P(ThroughALink, TwoWritersTakeTurnsAndBothCommitsStay)
{
    void *p = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    auto *holders = new (p) std::atomic<int>(0);
    auto writer = [&](const std::string &at, const Pipe &from, uint32_t value) {
        return children.spawn([&, at, value] {
            auto db = makeAppDatabase();
            if (!db->open("t", at.c_str()))
                return int(openFailed);
            toParent.send('o');
            if (from.receive() != 'w')
                return int(noGo);
            db->beginTransaction(dbDatabase::dbExclusiveLock);
            if (holders->fetch_add(1) != 0)
                return int(twoWriters);
            appendTestRecord(*db, table, value);
            toParent.send('h');
            if (value == 10 && from.receive() != 'c')
                return int(noGo);
            holders->fetch_sub(1);
            db->commit();
            db->close();
            return int(ok);
        });
    };
    pid_t first = writer(path, toFirst, 10);
    pid_t second = writer(link(), toSecond, 20);
    ASSERT_EQ(toParent.receive(), 'o');
    ASSERT_EQ(toParent.receive(), 'o');
    openObserver();
    toFirst.send('w');
    ASSERT_EQ(toParent.receive(), 'h');
    toSecond.send('w');
    // The second waits in the lock table the first holds its lock in.
    EXPECT_TRUE(waitUntil([&] { return monitor->nWaitWriters == 1; }));
    toFirst.send('c');
    EXPECT_EQ(toParent.receive(), 'h');
    EXPECT_EQ(children.wait(first), ok);
    EXPECT_EQ(children.wait(second), ok);
    EXPECT_EQ(values(), (std::vector<uint32_t>{1, 2, 10, 20}));
    observer->close();
    EXPECT_EQ(checkDatabaseFile(path), "");
    munmap(p, sizeof(std::atomic<int>));
}

// The program's single-copy check sees a copy that opened the file through
// another path.
TEST_P(ThroughALink, SingleUserOpenSeesTheOtherProcess)
{
    openObserver();
    pid_t second = children.spawn([this] {
        OpenErrorRecorder db;
        db.setSingleUser(true);
        if (db.open("t", link().c_str()))
            return int(ok);
        return db.openRefusedAsShared() ? int(openFailed) : int(wrongRefusal);
    });
    EXPECT_EQ(children.wait(second), openFailed);
    EXPECT_EQ(values(), (std::vector<uint32_t>{1, 2}));
}

INSTANTIATE_TEST_SUITE_P(Links, ThroughALink,
                         ::testing::Values(LinkCase{"symbolicLink", false}, LinkCase{"hardLink", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// An open past the last presence slot is refused and makes nothing; the
// open in the last slot is found dead like any other.
TEST_F(SharedState, OpenFindingNoPresenceSlotIsRefused)
{
    openObserver(); // slot 0
    const std::string prefix = dbDatabase::sharedObjectPrefix(path.c_str());
    const int objects = sharedObjects(prefix);
    // Slots 1 to 254 taken the way opens take them.
    struct Claim {
        dbInitMutex election;
        dbPresenceSlot slot;
    };
    std::vector<std::unique_ptr<Claim>> claims;
    for (int i = 1; i < dbPresenceSlots - 1; i++) {
        claims.push_back(std::make_unique<Claim>());
        ASSERT_EQ(claims.back()->election.initialize(path.c_str()), 1);
        ASSERT_TRUE(claims.back()->election.markState(monitor->locks.stateMark));
        ASSERT_EQ(claims.back()->slot.claim(claims.back()->election, dbPresenceSlots), i);
        claims.back()->election.done();
    }
    // The last slot's open takes the write lock and is killed.
    pid_t last = children.spawn([this] {
        auto db = makeAppDatabase();
        if (!db->open("t", path.c_str()))
            return int(openFailed);
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        appendTestRecord(*db, table, 99);
        toParent.send(db->presenceSlot == dbPresenceSlots - 1 ? 'l' : 'x');
        pause();
        return int(ok);
    });
    ASSERT_EQ(toParent.receive(), 'l');
    pid_t refused = children.spawn([this] {
        OpenErrorRecorder db;
        if (db.open("t", path.c_str()))
            return int(ok);
        return db.messages == std::vector<std::string>{"Database is open in too many processes"} ? int(openFailed)
                                                                                                : int(wrongRefusal);
    });
    EXPECT_EQ(children.wait(refused), openFailed);
    EXPECT_EQ(sharedObjects(prefix), objects);
    ASSERT_EQ(children.killAndWait(last), 128 + SIGKILL);
    pid_t next = children.spawn([this] { return appendAndCommit(path, table, 3); }); // takes over from the dead
    EXPECT_EQ(children.wait(next), ok);
    EXPECT_EQ(values(), (std::vector<uint32_t>{1, 2, 3}));
}

// The locks are taken on the file itself: a path that names a folder or a
// pipe is refused before anything waits on it or is made for it.
TEST_F(SharedState, PathThatIsNoFileIsRefused)
{
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    const std::pair<std::string, const char *> cases[] = {
        {dir.file("real"), "Failed to create database file: Is a directory"},
        {dir.file("pipe"), "Failed to create database file"}};
    for (const auto &[at, message] : cases) {
        OpenErrorRecorder db;
        EXPECT_FALSE(db.open("t", at.c_str())) << at;
        EXPECT_EQ(db.messages, std::vector<std::string>{message}) << at;
        EXPECT_EQ(sharedObjects(dbDatabase::sharedObjectPrefix(at.c_str())), 0) << at;
    }
}

// Opens that join a state while its last other open closes are never
// taken for opens beside another user's: that open keeps its part in the
// state until it has detached under the election. Two processes open and
// close the file in turn, overlapping at every point of each other's way.
TEST_F(SharedState, OpensOverlappingAClosingOneJoinIt)
{
    auto openAndClose = [this] {
        for (int i = 0; i < 200; i++) {
            OpenErrorRecorder db;
            if (!db.open("t", path.c_str()))
                return db.messages == std::vector<std::string>{"Database is open by another user"} ? int(wrongRefusal)
                                                                                                 : int(openFailed);
            db.close();
        }
        return int(ok);
    };
    pid_t a = children.spawn(openAndClose), b = children.spawn(openAndClose);
    EXPECT_EQ(children.wait(a), ok);
    EXPECT_EQ(children.wait(b), ok);
    EXPECT_EQ(sharedObjects(dbDatabase::sharedObjectPrefix(path.c_str())), 0);
}

// A joining open whose file is replaced (another file renamed over its
// path) before its first transaction maps nothing of the new file: it fails
// with its reason, and the opens of the old file go on as before.
TEST_F(SharedState, JoiningOpenOfAFileReplacedBeforeItsFirstTransactionFails)
{
    const std::string copy = dir.file("copy.db");
    std::filesystem::copy_file(path, copy);
    openObserver();
    pid_t joiner = children.spawn([this] {
        joinedReport = &toParent;
        joinedGo = &toFirst;
        dbCrashPoint = stopWhenJoined;
        OpenErrorRecorder db;
        if (db.open("t", path.c_str()))
            return int(opened);
        return db.messages == std::vector<std::string>{"Database file was replaced while it was opened"}
                   ? int(ok)
                   : int(wrongRefusal);
    });
    ASSERT_EQ(toParent.receive(), 'j');
    ASSERT_EQ(rename(copy.c_str(), path.c_str()), 0);
    toFirst.send('g');
    EXPECT_EQ(children.wait(joiner), ok);
    EXPECT_EQ(monitor->users, 1);
    EXPECT_EQ(values(), (std::vector<uint32_t>{1, 2}));
}

// A user whose shared objects are not the ones in use is told that another
// user has the file open; its refused open leaves nothing in /dev/shm. Alone,
// the same user opens the file as usual.
TEST_F(SharedState, AnotherUsersOpenIsRefusedWithItsReason)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to run as root to act as another user";
    for (const std::string &p : {dir.path().string(), dir.file("real")})
        ASSERT_EQ(chmod(p.c_str(), 0777), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    auto asAnotherUser = [&](bool expectRefusal) {
        return children.spawn([this, expectRefusal] {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                return int(noGo);
            const std::string prefix = dbDatabase::sharedObjectPrefix(path.c_str());
            OpenErrorRecorder db;
            bool opened = db.open("t", path.c_str());
            if (expectRefusal) {
                if (opened || db.messages != std::vector<std::string>{"Database is open by another user"} ||
                    !db.openRefusedAsShared())
                    return int(wrongRefusal);
            } else {
                if (!opened)
                    return int(openFailed);
                db.close();
            }
            return sharedObjects(prefix) == 0 ? int(ok) : int(leftObjects);
        });
    };
    openObserver();
    EXPECT_EQ(children.wait(asAnotherUser(true)), ok);
    EXPECT_EQ(values(), (std::vector<uint32_t>{1, 2}));
    observer->close();
    EXPECT_EQ(children.wait(asAnotherUser(false)), ok);
}

} // namespace
