// Writes beside the view (through the file) and flushes of views filled in
// bulk: what the view and the file hold afterwards.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "file.h"
#include "temp_dir.h"

using stockora::test::TempDir;

namespace {

std::string contents(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct StoreCase {
    const char *name;
    bool keepOnlyFlushed;
    bool inFileBeforeFlush;
};

class Store : public ::testing::TestWithParam<StoreCase> {};

// The view shows the bytes at once; the file has them at once or, with the
// double that keeps only what was flushed, from the next flush, and a close
// without a flush loses them as a power cut would.
TEST_P(Store, ViewAtOnceFileByTheFlush)
{
    TempDir dir;
    std::string path = dir.file("db");
    const uint32_t word = 0x01020304;
    {
        dbMappedFile f;
        f.setKeepOnlyFlushed(GetParam().keepOnlyFlushed);
        ASSERT_EQ(f.open(path.c_str(), "m.1", false, 16384), 0);
        ASSERT_EQ(f.store(4100, &word, sizeof word), 0);
        EXPECT_EQ(memcmp(f.getBase() + 4100, &word, sizeof word), 0);
        EXPECT_EQ(contents(path).compare(4100, 4, (const char *)&word, 4) == 0, GetParam().inFileBeforeFlush);
        ASSERT_EQ(f.flush(), 0);
        EXPECT_EQ(contents(path).compare(4100, 4, (const char *)&word, 4), 0);
        // Stored after the last flush and never flushed.
        ASSERT_EQ(f.store(8, &word, sizeof word), 0);
    }
    EXPECT_EQ(contents(path).compare(8, 4, (const char *)&word, 4) == 0, GetParam().inFileBeforeFlush);
}

INSTANTIATE_TEST_SUITE_P(Views, Store,
                         ::testing::Values(StoreCase{"Shared", false, true},
                                           StoreCase{"KeepOnlyFlushed", true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

struct BulkCase {
    const char *name;
    bool keepOnlyFlushed;
};

class BulkFlush : public ::testing::TestWithParam<BulkCase> {};

// A flush after a fill of more than bulkFlushBytes (whose page-table entries
// it may drop first) keeps every byte in the view and in the file, and the
// view takes further writes for the next flush.
TEST_P(BulkFlush, KeepsEveryByte)
{
    TempDir dir;
    std::string path = dir.file("db");
    const size_t size = 4 << 20, from = 8192, filled = dbMappedFile::bulkFlushBytes + 3 * 4096 + 100;
    std::string expected(size, '\0');
    for (size_t i = from; i < from + filled; i++)
        expected[i] = (char)(i * 131 >> 7);
    {
        dbMappedFile f;
        f.setKeepOnlyFlushed(GetParam().keepOnlyFlushed);
        ASSERT_EQ(f.open(path.c_str(), "m.1", false, size), 0);
        memcpy(f.getBase() + from, expected.data() + from, filled);
        f.noteFilled(from, filled);
        ASSERT_EQ(f.flush(), 0);
        EXPECT_TRUE(memcmp(f.getBase(), expected.data(), size) == 0);
        EXPECT_TRUE(contents(path) == expected);
        f.getBase()[from + 5] = 'x';
        expected[from + 5] = 'x';
        ASSERT_EQ(f.flush(), 0);
    }
    EXPECT_TRUE(contents(path) == expected);
}

INSTANTIATE_TEST_SUITE_P(Views, BulkFlush,
                         ::testing::Values(BulkCase{"Shared", false}, BulkCase{"KeepOnlyFlushed", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Store, RefusedOutsideTheViewAndOnAReadOnlyFile)
{
    TempDir dir;
    std::string path = dir.file("db");
    const uint32_t word = 7;
    {
        dbMappedFile f;
        ASSERT_EQ(f.open(path.c_str(), "m.1", false, 8192), 0);
        EXPECT_EQ(f.store(8190, &word, sizeof word), EINVAL);
        EXPECT_EQ(f.store(8188, &word, sizeof word), 0);
    }
    dbMappedFile ro;
    ASSERT_EQ(ro.open(path.c_str(), "m.1", true, 0), 0);
    EXPECT_EQ(ro.store(0, &word, sizeof word), EINVAL);
    EXPECT_EQ(contents(path).size(), 8192u);
}

} // namespace
