// Another program's lock on the database file is no open of another user:
// an open it stops says that another program holds a lock on the file, with
// its process where the system tells it, writes nothing and leaves nothing
// in /dev/shm; once the lock is gone the file opens as usual.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "child_processes.h"
#include "database.h"
#include "db_fixture.h"
#include "shared_objects.h"

using namespace stockora::test;

namespace {

enum : int { ok = 0, noGo = 2 };

struct ForeignLockCase {
    const char *name;
    short type;
    bool ofd; // a lock of an open file description, which tells no process
    off_t start, length;
    bool refused;
};

void PrintTo(const ForeignLockCase &c, std::ostream *os)
{
    *os << c.name;
}

// A database file and another program beside it: a forked child that locks
// the file through a descriptor of its own when told, and holds the lock
// until told to end.
class ForeignLock : public ::testing::Test {
protected:
    void SetUp() override { table = makeTestFile(path, {1, 2}); }

    pid_t startLocker(const ForeignLockCase &c)
    {
        return children.spawn([this, c] {
            if (toLocker.receive() != 'l')
                return int(noGo);
            const int fd = open(path.c_str(), (c.type == F_WRLCK ? O_RDWR : O_RDONLY) | O_CLOEXEC);
            struct flock fl {};
            fl.l_type = c.type;
            fl.l_whence = SEEK_SET;
            fl.l_start = c.start;
            fl.l_len = c.length;
            if (fd < 0 || fcntl(fd, c.ofd ? F_OFD_SETLK : F_SETLK, &fl) != 0)
                return int(noGo);
            toParent.send('h');
            return toLocker.receive() == 'u' ? int(ok) : int(noGo);
        });
    }
    static std::string refusalOf(const ForeignLockCase &c, pid_t locker)
    {
        const std::string text = "Database file is locked by another program";
        return c.ofd ? text : text + " (process " + std::to_string(locker) + ")";
    }
    std::vector<std::string> objects() const { return sharedObjectsOf(dbDatabase::sharedObjectPrefix(path.c_str())); }
    std::vector<uint32_t> valuesAfterOpen() const { return testFileValues(path, table); }

    TempDir dir;
    std::string path = dir.file("t.db");
    oid_t table = 0;
    Pipe toParent, toLocker;
    Processes children;
};

class AloneWithAForeignLock : public ForeignLock, public ::testing::WithParamInterface<ForeignLockCase> {};

// Nobody else has the file open; the other program's lock is the only one.
TEST_P(AloneWithAForeignLock, OpenIsRefusedNamingItOrOpensBesideIt)
{
    const ForeignLockCase &c = GetParam();
    const pid_t locker = startLocker(c);
    toLocker.send('l');
    ASSERT_EQ(toParent.receive(), 'h');
    const std::string before = readFile(path);

    OpenErrorRecorder db;
    const bool opened = db.open("t", path.c_str());
    if (c.refused) {
        EXPECT_FALSE(opened);
        EXPECT_EQ(db.messages, std::vector<std::string>{refusalOf(c, locker)});
        EXPECT_FALSE(db.openRefusedAsShared()); // no copy of the program is there
        EXPECT_TRUE(readFile(path) == before) << "the refused open wrote the file";
    } else {
        EXPECT_TRUE(opened) << (db.messages.empty() ? "" : db.messages[0]);
        db.close();
    }
    EXPECT_TRUE(objects().empty());

    toLocker.send('u');
    EXPECT_EQ(children.wait(locker), ok);
    EXPECT_EQ(valuesAfterOpen(), (std::vector<uint32_t>{1, 2}));
    EXPECT_TRUE(objects().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Locks, AloneWithAForeignLock,
    ::testing::Values(ForeignLockCase{"processSharedOverTheWholeFile", F_RDLCK, false, 0, 0, true},
                      ForeignLockCase{"processExclusiveOverTheWholeFile", F_WRLCK, false, 0, 0, true},
                      ForeignLockCase{"descriptionSharedOverTheWholeFile", F_RDLCK, true, 0, 0, true},
                      ForeignLockCase{"descriptionExclusiveOverTheWholeFile", F_WRLCK, true, 0, 0, true},
                      ForeignLockCase{"processSharedFromAPageToTheEnd", F_RDLCK, false, 4096, 0, true},
                      // The file's own bytes are no byte that the opens lock.
                      ForeignLockCase{"processExclusiveOverTheFilesBytes", F_WRLCK, false, 0, 1 << 20, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A joining open beside the program's own open meets the other program's
// lock too and names it; the open that is there goes on, and once the lock
// is gone the joining open joins it.
TEST_F(ForeignLock, JoiningOpenBesideAnOpenOfTheFileNamesIt)
{
    const ForeignLockCase c{"processShared", F_RDLCK, false, 0, 0, true};
    const pid_t locker = startLocker(c); // forked before any open, so it shares none of its locks
    auto first = makeAppDatabase();
    ASSERT_TRUE(first->open("t", path.c_str()));
    const std::vector<std::string> left = objects();
    toLocker.send('l');
    ASSERT_EQ(toParent.receive(), 'h');

    OpenErrorRecorder joining;
    EXPECT_FALSE(joining.open("t", path.c_str()));
    EXPECT_EQ(joining.messages, std::vector<std::string>{refusalOf(c, locker)});
    EXPECT_EQ(objects(), left);
    EXPECT_EQ(first->sharedMonitor()->users, 1);

    toLocker.send('u');
    EXPECT_EQ(children.wait(locker), ok);
    EXPECT_TRUE(joining.open("t", path.c_str()));
    EXPECT_EQ(first->sharedMonitor()->users, 2);
    joining.close();
    ASSERT_TRUE(first->beginTransaction(dbDatabase::dbExclusiveLock));
    appendTestRecord(*first, table, 3);
    first->commit();
    first->close();
    EXPECT_EQ(valuesAfterOpen(), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_TRUE(objects().empty());
}

} // namespace
