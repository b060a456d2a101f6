/*
 * Checks that a TempDir, once it leaves scope, removes its folder along with a file written into
 * it.
 */
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

using stockora::test::TempDir;

TEST(TempDirTest, RemovesItsFolderWithContents)
{
    std::filesystem::path kept;
    {
        TempDir dir;
        kept = dir.path();
        std::ofstream(dir.file("a.txt")) << "x";
        ASSERT_TRUE(std::filesystem::exists(kept / "a.txt"));
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}
