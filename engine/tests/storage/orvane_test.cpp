// The application's database class and its text buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <linux/magic.h>

#include "db_fixture.h"
#include "orvaneDatabase.h"

using namespace stockora::test;

namespace {

TEST(OrvaneDatabase, OpensNameDotOvdInTheCurrentFolder)
{
    TempDir dir;
    ScopedCurrentDir cwd(dir.path());
    orvaneDatabase db(dbDatabase::dbReadWrite, 1048576, 4194304, 65536, 1);
    // Before any open the data folder is empty.
    EXPECT_EQ(db.getDataFolder(), "");
    ASSERT_TRUE(db.open("Stockora"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "Stockora.ovd"));
    // An open without a path uses the current folder, and the data folder becomes its full path.
    EXPECT_EQ(db.getDataFolder(), std::filesystem::current_path().string());
    EXPECT_EQ(db.getDatabaseName(), "Stockora");
    EXPECT_EQ(db.userCount(), 1);
    db.close();
    // The data folder is kept for later opens, wherever the process is.
    TempDir other;
    ScopedCurrentDir cwd2(other.path());
    // This open names the file in dir while the current folder is other, and the data folder
    // follows the file's folder.
    ASSERT_TRUE(db.open("Stockora", (dir.path() / "Stockora.ovd").c_str()));
    EXPECT_EQ(db.getDataFolder(), dir.path().string());
    db.close();
}

TEST(OrvaneDatabase, FileSystemsRefusedForData)
{
    // The argument is a file system type number as statfs reports it; network, ISO 9660 and 9p
    // types are refused, while ext4, tmpfs and btrfs are accepted.
    EXPECT_TRUE(orvaneDatabase::isRefusedFileSystemType(NFS_SUPER_MAGIC));
    EXPECT_TRUE(orvaneDatabase::isRefusedFileSystemType(SMB_SUPER_MAGIC));
    EXPECT_TRUE(orvaneDatabase::isRefusedFileSystemType(0xFF534D42)); // CIFS
    EXPECT_TRUE(orvaneDatabase::isRefusedFileSystemType(ISOFS_SUPER_MAGIC));
    EXPECT_TRUE(orvaneDatabase::isRefusedFileSystemType(V9FS_MAGIC));
    EXPECT_FALSE(orvaneDatabase::isRefusedFileSystemType(EXT4_SUPER_MAGIC));
    EXPECT_FALSE(orvaneDatabase::isRefusedFileSystemType(TMPFS_MAGIC));
    EXPECT_FALSE(orvaneDatabase::isRefusedFileSystemType(0x9123683E)); // btrfs
    TempDir dir;
    // An existing folder passes, a missing path does not.
    EXPECT_TRUE(orvaneDatabase::isSuitableFolder(dir.path().c_str()));
    EXPECT_FALSE(orvaneDatabase::isSuitableFolder((dir.path() / "missing").c_str()));
}

TEST(OrvaneBuffer, EmptyTextsShareOneEmptyString)
{
    orvaneBuffer buf;
    // nullptr and "" give the same pointer, and neither uses any buffer space.
    const char *a = buf.put(nullptr);
    const char *b = buf.put("");
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a, "");
    EXPECT_EQ(buf.getUsed(), 0u);
}

TEST(OrvaneBuffer, TextsThatDoNotFitAppendBlocksAtTheSameOffset)
{
    std::string t511(511, 'a');
    {
        orvaneBuffer buf;
        // 511 characters plus the terminator make 512 bytes; a new block of 0 + 512 + 1 = 513
        // bytes is appended, and the text starts at its offset 0.
        const char *p = buf.put(t511.c_str());
        EXPECT_STREQ(p, t511.c_str());
        EXPECT_NE(buf.getCurrent(), buf.getFirst());
        EXPECT_EQ(buf.getCurrent()->size, 513u);
        EXPECT_EQ(p, buf.getCurrent()->data);
        EXPECT_EQ(buf.getUsed(), 512u);
    }
    {
        orvaneBuffer buf;
        const char *ten = buf.put("0123456789");
        EXPECT_EQ(ten, buf.getFirst()->data);
        // After "0123456789" has used 11 bytes, the new block is 11 + 512 + 1 = 524 bytes and the
        // text lands at offset 11, the same offset it would have had in the first block.
        const char *p = buf.put(t511.c_str());
        EXPECT_EQ(buf.getCurrent()->size, 524u);
        EXPECT_EQ(p, buf.getCurrent()->data + 11);
        EXPECT_STREQ(ten, "0123456789"); // earlier texts keep their place
        EXPECT_STREQ(p, t511.c_str());
    }
}

TEST(OrvaneBuffer, ManyTextsStayValid)
{
    orvaneBuffer buf;
    std::vector<std::pair<const char *, std::string>> put;
    // 2000 texts of growing length are put, and each pointer must still read its own text at the
    // end, so appending blocks never moves earlier texts.
    for (int i = 0; i < 2000; i++) {
        std::string s = "text " + std::to_string(i) + std::string(i % 300, 'x');
        put.emplace_back(buf.put(s.c_str()), s);
    }
    for (auto &[p, s] : put)
        ASSERT_STREQ(p, s.c_str());
}

} // namespace
