// Two users on one database file: no open joins, trusts or writes through
// shared objects that another user made or planted, or that the live opens
// do not use. The file is of mode 0666 in a folder both users may write;
// each user's processes are forked children that become throwaway users.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "child_open.h"
#include "child_processes.h"
#include "database.h"
#include "db_checker.h"
#include "db_fixture.h"
#include "shared_objects.h"
#include "test_users.h"

using namespace stockora::test;

namespace {

enum : int { ok = 0, openFailed = 1, noGo = 2, joined = 3, wrongRefusal = 4, notAUser = 5 };

struct ObjectImage {
    uid_t owner = 0;
    mode_t mode = 0;
    std::string bytes;
    bool operator==(const ObjectImage &) const = default;
};

// An object in /dev/shm as it is now: its owner, mode and bytes.
ObjectImage imageOf(const std::string &name)
{
    ObjectImage image;
    const std::string path = "/dev/shm/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return image;
    image.owner = st.st_uid;
    image.mode = st.st_mode & 07777;
    std::ifstream in(path, std::ios::binary);
    image.bytes.assign(std::istreambuf_iterator<char>(in), {});
    return image;
}

class OtherUsers : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!throwawayUser('a', first, why) || !throwawayUser('b', second, why))
            GTEST_SKIP() << "two users are needed: " << why;
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        table = makeTestFile(path, {1, 2});
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        // The temporary folder may lie where only this user may enter.
        for (const TestUser *user : {&first, &second}) {
            if (!userMayUse(*user, {{path, R_OK | W_OK}}, why))
                GTEST_SKIP() << "the test's folder is out of the users' reach: " << why;
        }
    }
    // A child process of the user given that runs body.
    pid_t spawnAs(const TestUser &user, const std::function<int()> &body)
    {
        return children.spawn([&user, body] { return becomeUser(user) ? body() : int(notAUser); });
    }
    std::vector<uint32_t> values() const { return testFileValues(path, table); }
    std::string prefixOf(const TestUser &user) const { return dbDatabase::sharedObjectPrefix(path.c_str(), user.uid); }

    TestUser first, second;
    TempDir dir;
    std::string path = dir.file("t.db");
    oid_t table = 0;
    Pipe toParent, toFirst;
    Processes children;
};

// What a killed process of one user left is not joined while the other
// user has the file open: the open is refused and writes nothing, the
// other user's transaction stays the only one, and once it has ended the
// first user opens the file as usual.
TEST_F(OtherUsers, LeftoverObjectsAreNotJoinedBesideAnotherUsersOpen)
{
    pid_t killed = spawnAs(second, [this] {
        auto db = makeAppDatabase();
        if (!db->open("t", path.c_str()))
            return int(openFailed);
        toParent.send('o');
        pause();
        return int(ok);
    });
    ASSERT_EQ(toParent.receive(), 'o');
    ASSERT_EQ(children.killAndWait(killed), 128 + SIGKILL);
    const std::vector<std::string> left = sharedObjectsOf(prefixOf(second));
    ASSERT_EQ(left.size(), 2u); // its monitor and its event
    std::vector<ObjectImage> before;
    for (const std::string &name : left)
        before.push_back(imageOf(name));

    pid_t holder = spawnAs(first, [this] {
        auto db = makeAppDatabase();
        if (!db->open("t", path.c_str()))
            return int(openFailed);
        db->beginTransaction(dbDatabase::dbExclusiveLock);
        appendTestRecord(*db, table, 10);
        toParent.send('h');
        if (toFirst.receive() != 'c')
            return int(noGo);
        db->commit();
        db->close();
        return int(ok);
    });
    ASSERT_EQ(toParent.receive(), 'h');
    pid_t refused = spawnAs(second, [this] {
        OpenErrorRecorder db;
        if (db.open("t", path.c_str()))
            return int(joined);
        // told apart from other refusals, so that the program answers it as a second copy
        const bool asShared = db.openRefusedAsShared();
        return db.messages == std::vector<std::string>{"Database is open by another user"} && asShared
                   ? int(ok)
                   : int(wrongRefusal);
    });
    EXPECT_EQ(children.wait(refused), ok);
    EXPECT_EQ(sharedObjectsOf(prefixOf(second)), left);
    for (size_t i = 0; i < left.size(); i++)
        EXPECT_TRUE(imageOf(left[i]) == before[i]) << left[i] << " was written";
    toFirst.send('c');
    EXPECT_EQ(children.wait(holder), ok);
    EXPECT_EQ(checkDatabaseFile(path), "");
    EXPECT_EQ(values(), (std::vector<uint32_t>{1, 2, 10}));

    pid_t alone = spawnAs(second, [this] { return appendAndCommit(path, table, 20); });
    EXPECT_EQ(children.wait(alone), ok);
    EXPECT_EQ(values(), (std::vector<uint32_t>{1, 2, 10, 20}));
    EXPECT_EQ(checkDatabaseFile(path), "");
    EXPECT_TRUE(sharedObjectsOf(prefixOf(second)).empty());
}

struct PlantCase {
    const char *name;
    const char *suffix;
    mode_t mode;
    bool rootOpens; // the victim is root, who may read and remove anything
};

void PrintTo(const PlantCase &c, std::ostream *os) { *os << c.name; }

class Planted : public OtherUsers, public ::testing::WithParamInterface<PlantCase> {};

// Another user makes one of the objects of the victim's open before it
// opens: the open is refused with the object and its owner, and leaves the
// object as it was. Once it is gone the victim opens the file as usual.
TEST_P(Planted, ObjectIsRefusedAndLeftAsItWas)
{
    const PlantCase &c = GetParam();
    TestUser root{"root", 0, 0};
    const TestUser &victim = c.rootOpens ? root : first;
    const std::string name = prefixOf(victim).substr(1) + c.suffix;
    pid_t planter = spawnAs(second, [&] {
        int fd = shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, c.mode);
        if (fd < 0 || fchmod(fd, c.mode) != 0 || ftruncate(fd, 4096) != 0)
            return int(noGo);
        std::string pattern(4096, 'Z');
        return write(fd, pattern.data(), pattern.size()) == 4096 ? int(ok) : int(noGo);
    });
    ASSERT_EQ(children.wait(planter), ok);
    const ObjectImage planted = imageOf(name);
    ASSERT_EQ(planted.owner, second.uid);

    const unsigned delay = std::string(c.suffix) == ".dce" ? 1 : 0;
    const std::string reason = "Shared object /dev/shm/" + name + " belongs to another user (" + second.name +
                               ", uid " + std::to_string(second.uid) + ")";
    auto victimOpens = [&, delay] {
        return spawnAs(victim, [&, delay] {
            OpenErrorRecorder db;
            if (db.open("t", path.c_str(), dbWaitForever, delay))
                return int(joined);
            return db.messages == std::vector<std::string>{reason} && !db.openRefusedAsShared() ? int(ok)
                                                                                                : int(wrongRefusal);
        });
    };
    EXPECT_EQ(children.wait(victimOpens()), ok) << reason;
    EXPECT_EQ(sharedObjectsOf(prefixOf(victim)), std::vector<std::string>{name});
    EXPECT_TRUE(imageOf(name) == planted);

    ASSERT_EQ(shm_unlink(("/" + name).c_str()), 0);
    pid_t opens = spawnAs(victim, [&, delay] {
        auto db = makeAppDatabase();
        if (!db->open("t", path.c_str(), dbWaitForever, delay))
            return int(openFailed);
        db->close();
        return int(ok);
    });
    EXPECT_EQ(children.wait(opens), ok);
    EXPECT_TRUE(sharedObjectsOf(prefixOf(victim)).empty());
    EXPECT_EQ(values(), (std::vector<uint32_t>{1, 2}));
}

INSTANTIATE_TEST_SUITE_P(Objects, Planted,
                         ::testing::Values(PlantCase{"monitorOthersMayWrite", ".dm", 0666, false},
                                           PlantCase{"monitorOnlyItsOwnerMayUse", ".dm", 0600, false},
                                           PlantCase{"eventOthersMayWrite", ".bce", 0666, false},
                                           PlantCase{"eventOnlyItsOwnerMayUse", ".bce", 0600, false},
                                           PlantCase{"delayedCommitEvent", ".dce", 0600, false},
                                           PlantCase{"monitorOfRoot", ".dm", 0666, true},
                                           PlantCase{"eventOfRoot", ".bce", 0600, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// An object of this user's own that others may use is refused too, with
// its mode; with its mode put right it is joined as usual.
TEST(OwnObjects, ThatOthersMayUseAreRefused)
{
    TempDir dir;
    const std::string path = dir.file("t.db");
    auto first = makeAppDatabase();
    ASSERT_TRUE(first->open("t", path.c_str()));
    const std::string monitor = "/dev/shm" + first->objectName(".dm");
    ASSERT_EQ(chmod(monitor.c_str(), 0644), 0);
    OpenErrorRecorder second;
    EXPECT_FALSE(second.open("t", path.c_str()));
    EXPECT_EQ(second.messages, std::vector<std::string>{"Shared object " + monitor + " has mode 0644, not 0600"});
    ASSERT_EQ(chmod(monitor.c_str(), 0600), 0);
    EXPECT_TRUE(second.open("t", path.c_str()));
    EXPECT_EQ(first->sharedMonitor()->users, 2);
    second.close();
    first->close();
}

struct KindCase {
    const char *name;
    bool besideAnOpen; // the name of a live open's monitor is taken over
    bool folder;       // else a named pipe
};

void PrintTo(const KindCase &c, std::ostream *os)
{
    *os << c.name;
}

class OwnObjectsOfAnotherKind : public ::testing::TestWithParam<KindCase> {};

// Something of this user's own of mode 0600 at the monitor's name that is
// no shared memory object (a named pipe opens without waiting, a folder
// does not open for writing) is refused, named, and left in place.
TEST_P(OwnObjectsOfAnotherKind, AreRefusedAndLeftInPlace)
{
    const KindCase &c = GetParam();
    TempDir dir;
    const std::string path = dir.file("t.db");
    const oid_t table = makeTestFile(path, {1, 2});
    auto first = makeAppDatabase();
    std::string name;
    if (c.besideAnOpen) {
        ASSERT_TRUE(first->open("t", path.c_str()));
        name = "/dev/shm" + first->objectName(".dm");
        ASSERT_EQ(unlink(name.c_str()), 0); // the open keeps its mapping
    } else {
        name = "/dev/shm" + dbDatabase::sharedObjectPrefix(path.c_str()) + ".dm";
    }
    ASSERT_EQ(c.folder ? mkdir(name.c_str(), 0600) : mkfifo(name.c_str(), 0600), 0);
    ASSERT_EQ(chmod(name.c_str(), 0600), 0);

    OpenErrorRecorder db;
    EXPECT_FALSE(db.open("t", path.c_str()));
    EXPECT_EQ(db.messages, std::vector<std::string>{"Shared object " + name + " is not a shared memory object"});
    struct stat st;
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(c.folder ? S_ISDIR(st.st_mode) : S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (c.besideAnOpen) {
        EXPECT_EQ(first->sharedMonitor()->users, 1);
    }

    ASSERT_EQ(c.folder ? rmdir(name.c_str()) : unlink(name.c_str()), 0);
    if (c.besideAnOpen)
        first->close();
    ASSERT_TRUE(db.open("t", path.c_str()));
    EXPECT_TRUE(db.beginTransaction(dbDatabase::dbSharedLock));
    EXPECT_EQ(testTableValues(db, table), (std::vector<uint32_t>{1, 2}));
    db.close();
}

INSTANTIATE_TEST_SUITE_P(Kinds, OwnObjectsOfAnotherKind,
                         ::testing::Values(KindCase{"pipeBesideAnOpen", true, false},
                                           KindCase{"folderBesideAnOpen", true, true},
                                           KindCase{"folderAlone", false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A symbolic link of this user's at a live open's monitor name is not
// followed, though it names a file of this user's of mode 0600 that holds a
// copy of the monitor (which a joining open that followed it would take for
// the state in use, and write). The link's owner follows it whatever the
// system's protection of links in sticky folders says.
TEST(OwnObjects, LinkAtTheMonitorsNameIsNotFollowed)
{
    TempDir dir;
    const std::string path = dir.file("t.db"), copy = dir.file("monitor-copy");
    makeTestFile(path, {1, 2});
    auto first = makeAppDatabase();
    ASSERT_TRUE(first->open("t", path.c_str()));
    const std::string name = "/dev/shm" + first->objectName(".dm");
    writeFile(copy, readFile(name));
    ASSERT_EQ(chmod(copy.c_str(), 0600), 0);
    const std::string copied = readFile(copy);
    ASSERT_EQ(copied.size(), sizeof(dbMonitor));
    ASSERT_EQ(unlink(name.c_str()), 0);
    ASSERT_EQ(symlink(copy.c_str(), name.c_str()), 0);

    Processes children;
    const pid_t joining = children.spawn([&] {
        OpenErrorRecorder db;
        if (db.open("t", path.c_str()))
            return int(joined);
        return db.messages == std::vector<std::string>{"Shared object " + name + " is not a shared memory object"}
                   ? int(ok)
                   : int(wrongRefusal);
    });
    EXPECT_EQ(children.wait(joining), ok);
    EXPECT_TRUE(readFile(copy) == copied) << "the file the link names was written";
    struct stat st;
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(first->sharedMonitor()->users, 1);
    first->close();
}

// Another user's symbolic link at the victim's monitor name, to a file of
// the victim's own of mode 0600: the victim's open, alone on the database,
// is refused with the link's owner, and neither follows the link (which
// would grow and clear that file as a new monitor) nor removes it. Where
// the system refuses to follow links of others in sticky folders this holds
// by the system as well.
TEST_F(OtherUsers, AnotherUsersLinkAtTheMonitorsNameIsNotFollowed)
{
    const std::string target = dir.file("victims-file");
    const std::string pattern(4096, 'V');
    pid_t writer = spawnAs(first, [&] {
        int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        return fd >= 0 && write(fd, pattern.data(), pattern.size()) == 4096 && close(fd) == 0 ? int(ok) : int(noGo);
    });
    ASSERT_EQ(children.wait(writer), ok);
    const std::string name = "/dev/shm" + prefixOf(first) + ".dm";
    pid_t planter = spawnAs(second, [&] { return symlink(target.c_str(), name.c_str()) == 0 ? int(ok) : int(noGo); });
    ASSERT_EQ(children.wait(planter), ok);

    const std::string reason = "Shared object " + name + " belongs to another user (" + second.name + ", uid " +
                               std::to_string(second.uid) + ")";
    pid_t victim = spawnAs(first, [&] {
        OpenErrorRecorder db;
        if (db.open("t", path.c_str()))
            return int(joined);
        return db.messages == std::vector<std::string>{reason} ? int(ok) : int(wrongRefusal);
    });
    EXPECT_EQ(children.wait(victim), ok) << reason;
    EXPECT_TRUE(readFile(target) == pattern) << "the file the link names was written";
    struct stat st;
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(st.st_uid, second.uid);

    ASSERT_EQ(unlink(name.c_str()), 0);
    pid_t opens = spawnAs(first, [this] { return appendAndCommit(path, table, 3); });
    EXPECT_EQ(children.wait(opens), ok);
    EXPECT_EQ(values(), (std::vector<uint32_t>{1, 2, 3}));
}

// While another user has the file open, a monitor of this user's own that
// was never made whole (no bytes at all) is not joined, and not grown: the
// open is refused as beside another user, and the object stays as it was.
TEST_F(OtherUsers, ShortMonitorIsNotGrownBesideAnotherUsersOpen)
{
    pid_t holder = spawnAs(second, [this] {
        auto db = makeAppDatabase();
        if (!db->open("t", path.c_str()))
            return int(openFailed);
        toParent.send('o');
        if (toFirst.receive() != 'c')
            return int(noGo);
        db->close();
        return int(ok);
    });
    ASSERT_EQ(toParent.receive(), 'o');
    const std::string name = prefixOf(first).substr(1) + ".dm";
    pid_t refused = spawnAs(first, [&] {
        int fd = shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0 || fchmod(fd, 0600) != 0)
            return int(noGo);
        close(fd);
        OpenErrorRecorder db;
        if (db.open("t", path.c_str()))
            return int(joined);
        return db.messages == std::vector<std::string>{"Database is open by another user"} ? int(ok)
                                                                                           : int(wrongRefusal);
    });
    EXPECT_EQ(children.wait(refused), ok);
    const ObjectImage left = imageOf(name);
    EXPECT_EQ(left.owner, first.uid);
    EXPECT_EQ(left.mode, 0600u);
    EXPECT_EQ(left.bytes.size(), 0u) << "the short monitor was grown";
    EXPECT_EQ(sharedObjectsOf(prefixOf(first)), std::vector<std::string>{name});

    toFirst.send('c');
    EXPECT_EQ(children.wait(holder), ok);
    pid_t alone = spawnAs(first, [this] { return appendAndCommit(path, table, 3); }); // clears what it finds
    EXPECT_EQ(children.wait(alone), ok);
    EXPECT_TRUE(sharedObjectsOf(prefixOf(first)).empty());
    EXPECT_EQ(values(), (std::vector<uint32_t>{1, 2, 3}));
}

} // namespace
