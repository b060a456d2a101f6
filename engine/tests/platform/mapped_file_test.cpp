// The mapped database file.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "file.h"
#include "temp_dir.h"

using stockora::test::TempDir;

namespace {

// Reads the whole file as raw bytes, so tests can check both its size on disk and single bytes
// that reached it, apart from what the view shows.
std::string contents(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MappedFile, MissingFileReadOnlyFails)
{
    TempDir dir;
    dbMappedFile f;
    EXPECT_EQ(f.open(dir.file("none").c_str(), "m.1", true, 4096), ENOENT);
    EXPECT_FALSE(f.isOpen());
}

TEST(MappedFile, WritableOpenCreatesZeroedFile)
{
    TempDir dir;
    std::string path = dir.file("db");
    dbMappedFile f;
    ASSERT_EQ(f.open(path.c_str(), "m.1", false, 65536), 0);
    EXPECT_EQ(f.getSize(), 65536u);
    // Samples one byte in every 512 rather than all 65536, enough to catch a page that was not
    // zeroed.
    for (uint32_t i = 0; i < f.getSize(); i += 512)
        ASSERT_EQ(f.getBase()[i], 0);
    f.getBase()[10] = 'x';
    // The flush comes before the close so that the 'x' written only through the view is in the
    // file when it is read back.
    EXPECT_EQ(f.flush(), 0);
    EXPECT_EQ(f.close(), 0);
    std::string c = contents(path);
    ASSERT_EQ(c.size(), 65536u);
    EXPECT_EQ(c[10], 'x');
}

TEST(MappedFile, GrowthKeepsBaseAndZeroesTheNewPart)
{
    TempDir dir;
    dbMappedFile f;
    ASSERT_EQ(f.open(dir.file("db").c_str(), "m.1", false, 8192), 0);
    char *base = f.getBase();
    base[100] = 7;
    // Growing from 8192 bytes to 1 MiB without a forced move keeps the same base, so the old
    // pointer and the byte at offset 100 stay valid.
    ASSERT_EQ(f.setSize(1 << 20, "m.2", true), 0);
    EXPECT_EQ(f.getBase(), base);
    EXPECT_EQ(f.getSize(), 1u << 20);
    EXPECT_EQ(f.getMappingName(), "m.2");
    EXPECT_EQ(base[100], 7);
    // Checks one byte per 4096-byte page from the old end at 8192 up to the new end.
    for (uint32_t i = 8192; i < f.getSize(); i += 4096)
        ASSERT_EQ(base[i], 0);
}

TEST(MappedFile, RemapAfterAnotherProcessGrewKeepsItsBytes)
{
    TempDir dir;
    std::string path = dir.file("db");
    dbMappedFile a, b;
    ASSERT_EQ(a.open(path.c_str(), "m.1", false, 8192), 0);
    ASSERT_EQ(b.open(path.c_str(), "m.1", false, 8192), 0);
    ASSERT_EQ(a.setSize(65536, "m.2", true), 0);
    a.getBase()[40000] = 9;
    // Passing false, b only remaps to the 65536 bytes that a already grew the file to, and sees
    // a's byte at 40000, past b's old 8192.
    ASSERT_EQ(b.setSize(65536, "m.2", false), 0);
    EXPECT_EQ(b.getBase()[40000], 9);
}

TEST(MappedFile, ForcedMoveOnGrowth)
{
    TempDir dir;
    dbMappedFile f;
    f.setMoveOnGrowth(true);
    ASSERT_EQ(f.open(dir.file("db").c_str(), "m.1", false, 8192), 0);
    char *base = f.getBase();
    base[5] = 3;
    ASSERT_EQ(f.setSize(16384, "m.2", true), 0);
    EXPECT_NE(f.getBase(), base);
    EXPECT_EQ(f.getBase()[5], 3);
}

TEST(MappedFile, KeepOnlyFlushedForgetsUnflushedWrites)
{
    TempDir dir;
    std::string path = dir.file("db");
    {
        dbMappedFile f;
        f.setKeepOnlyFlushed(true);
        ASSERT_EQ(f.open(path.c_str(), "m.1", false, 8192), 0);
        f.getBase()[1] = 'a';
        ASSERT_EQ(f.flush(), 0);
        f.getBase()[2] = 'b';
        // The growth neither flushes nor drops 'b', which stays visible in the view but never
        // reaches the file.
        ASSERT_EQ(f.setSize(16384, "m.2", true), 0);
        EXPECT_EQ(f.getBase()[2], 'b'); // still visible in the process
        f.getBase()[3] = 'c';
    } // closed without flushing: a power cut
    std::string c = contents(path);
    EXPECT_EQ(c[1], 'a');
    EXPECT_EQ(c[2], 0);
    EXPECT_EQ(c[3], 0);
}

TEST(MappedFile, FileOfFourGigabytesIsRefused)
{
    TempDir dir;
    std::string path = dir.file("big");
    {
        std::ofstream out(path, std::ios::binary);
    }
    // Makes a sparse file of 1 << 32 = 4294967296 bytes, one past the largest 32-bit size, without
    // using that much disk.
    ASSERT_EQ(truncate(path.c_str(), (off_t)(uint64_t(1) << 32)), 0); // sparse
    dbMappedFile f;
    EXPECT_EQ(f.open(path.c_str(), "m.1", false, 0), EFBIG);
    EXPECT_EQ(f.open(path.c_str(), "m.1", true, 0), EFBIG);
}

} // namespace
