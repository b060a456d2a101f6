// What open does for objects it makes itself: a new database file's folder
// entry is synced once, and a monitor made just now is known to be zeros.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "database.h"
#include "db_fixture.h"

using namespace stockora::test;

namespace {

std::vector<std::string> syncedFolders;
int folderSyncResult = 0;

int recordFolderSync(const std::string &folder)
{
    syncedFolders.push_back(folder);
    return folderSyncResult;
}

class FolderSync : public ::testing::Test {
protected:
    void SetUp() override
    {
        syncedFolders.clear();
        folderSyncResult = 0;
        dbMappedFile::folderSyncHook = recordFolderSync;
    }
    void TearDown() override { dbMappedFile::folderSyncHook = nullptr; }

    TempDir dir;
    std::string path = dir.file("t.db");
};

TEST_F(FolderSync, OnceWhenTheFileIsCreated)
{
    auto db = makeAppDatabase();
    ASSERT_TRUE(db->open("t", path.c_str()));
    db->close();
    ASSERT_EQ(syncedFolders.size(), 1u);
    EXPECT_EQ(std::filesystem::path(syncedFolders[0]), dir.path());
    // Reopening an existing file syncs nothing.
    ASSERT_TRUE(db->open("t", path.c_str()));
    db->close();
    EXPECT_EQ(syncedFolders.size(), 1u);
}

TEST_F(FolderSync, OfTheCurrentFolderForABareName)
{
    ScopedCurrentDir cwd(dir.path());
    dbMappedFile file;
    ASSERT_EQ(file.open("bare.db", "bare.1", false, 1048576), 0);
    ASSERT_EQ(syncedFolders.size(), 1u);
    EXPECT_EQ(syncedFolders[0], ".");
}

TEST_F(FolderSync, ThatFailsFailsTheCreation)
{
    folderSyncResult = EIO;
    dbMappedFile file;
    EXPECT_EQ(file.open(path.c_str(), "t.1", false, 1048576), EIO);
    EXPECT_FALSE(file.isOpen());
}

TEST(SharedMemory, KnowsWhenItMadeTheObject)
{
    TempDir dir; // a name of this test's own
    std::string name = "/stockora-test-" + std::to_string(getpid()) + "-" + dir.path().filename().string();
    dbSharedMemory::remove(name.c_str());
    {
        dbSharedMemory a;
        ASSERT_TRUE(a.open(name.c_str(), 8192));
        EXPECT_TRUE(a.isNew());
        EXPECT_EQ(a.get()[8191], 0);
        a.get()[100] = 7;
        dbSharedMemory b;
        ASSERT_TRUE(b.open(name.c_str(), 8192));
        EXPECT_FALSE(b.isNew()); // reused: it holds what others wrote
        EXPECT_EQ(b.get()[100], 7);
    }
    dbSharedMemory::remove(name.c_str());
    dbSharedMemory c;
    ASSERT_TRUE(c.open(name.c_str(), 8192));
    EXPECT_TRUE(c.isNew());
    c.close();
    dbSharedMemory::remove(name.c_str());
}

// What a process that died left in its monitor never reaches the next open.
TEST(SharedMemory, MonitorOfTheInitialiserStartsClear)
{
    TempDir dir;
    std::string path = dir.file("t.db");
    auto db = makeAppDatabase();
    ASSERT_TRUE(db->open("t", path.c_str()));
    std::string name = db->objectName(".dm");
    db->close();
    {
        dbSharedMemory stale;
        ASSERT_TRUE(stale.open(name.c_str(), dbMonitorSize + dbDirtyPageBitmapSize));
        memset(stale.get() + offsetof(dbMonitor, nReaders), 0x5A,
               dbMonitorSize + dbDirtyPageBitmapSize - offsetof(dbMonitor, nReaders));
    }
    ASSERT_TRUE(db->open("t", path.c_str()));
    const dbMonitor *m = db->sharedMonitor();
    EXPECT_EQ(m->nReaders, 0);
    EXPECT_EQ(m->nWaitWriters, 0);
    EXPECT_EQ(m->users, 1);
    for (size_t i = 0; i < dbDirtyPageBitmapSize / 4; i++)
        ASSERT_EQ(m->dirtyPagesMap[i], 0u) << i;
    db->close();
}

} // namespace
