// Bytes written through the file of a mapped view, beside it.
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
