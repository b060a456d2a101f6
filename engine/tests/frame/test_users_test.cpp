#include "temp_dir.h"
#include "test_users.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace stockora::test;

// What a throwaway user may use, as the tests of two users ask before they
// hand paths to its processes: a folder only this process's user may enter
// keeps out whatever lies below it, whatever that file's own mode.
TEST(TestUsers, MayUseAsTheFolderAndTheFileAllow)
{
    TestUser user;
    std::string why;
    if (!throwawayUser('f', user, why))
        GTEST_SKIP() << "a throwaway user is needed: " << why;
    TempDir dir;
    const std::filesystem::path open = dir.path() / "open", closed = dir.path() / "closed";
    ASSERT_TRUE(std::filesystem::create_directory(open));
    ASSERT_TRUE(std::filesystem::create_directory(closed));
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    if (!userMayUse(user, {{dir.path().string(), X_OK}}, why))
        GTEST_SKIP() << "the temporary folder is out of the user's reach: " << why;
    ASSERT_EQ(chmod(open.c_str(), 0755), 0);
    ASSERT_EQ(chmod(closed.c_str(), 0700), 0);
    auto file = [](const std::filesystem::path &path, mode_t mode) {
        std::ofstream(path) << "x";
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path.string();
    };
    const std::string shared = file(open / "shared", 0666), own = file(open / "own", 0600),
                      program = file(open / "program", 0755), text = file(open / "text", 0644),
                      hidden = file(closed / "shared", 0666), hiddenProgram = file(closed / "program", 0755);
    const struct {
        std::string path;
        int how;
        bool allowed;
    } cases[] = {
        {shared, R_OK | W_OK, true},         {own, R_OK, false},
        {program, X_OK, true},               {text, X_OK, false},
        {hidden, R_OK | W_OK, false},        {hiddenProgram, X_OK, false},
        {(open / "missing").string(), R_OK, false},
    };
    for (const auto &c : cases) {
        why.clear();
        EXPECT_EQ(userMayUse(user, {{c.path, c.how}}, why), c.allowed) << c.path << ": " << why;
        if (!c.allowed) {
            EXPECT_NE(why.find(c.path), std::string::npos) << why;
        }
    }
    // Several at once: the first refused is the one named.
    EXPECT_FALSE(userMayUse(user, {{shared, R_OK}, {hidden, R_OK}, {own, R_OK}}, why));
    EXPECT_EQ(why, user.name + " (uid " + std::to_string(user.uid) + ") may not read " + hidden +
                       ": Permission denied");
}
