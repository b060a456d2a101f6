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
    std::vector<uint32_t> values()
    {
        auto db = makeAppDatabase();
        EXPECT_TRUE(db->open("t", path.c_str()));
        EXPECT_TRUE(db->beginTransaction(dbDatabase::dbSharedLock));
        std::vector<uint32_t> v = testTableValues(*db, table);
        db->commit();
        db->close();
        return v;
    }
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

} // namespace
