#include "database.h"
#include "temp_dir.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The program itself under a virtual X display: its window shows, F12 asks, 是 ends it.
TEST(Smoke, ProgramStartsAsksAtF12AndEnds)
{
    for (const char *tool : {"xvfb-run", "xdotool"})
        ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            << tool << " is missing (scripts/install-deps.sh installs it)";
    std::filesystem::path program =
        std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "stockora";
    ASSERT_TRUE(std::filesystem::exists(program)) << program << " is not built";
    std::filesystem::path script = std::filesystem::path(STOCKORA_APP_TESTS_DIR) / "smoke" / "smoke.sh";

    stockora::test::TempDir dir;
    std::string command = "cd '" + dir.path().string() + "' && timeout 120 xvfb-run -a -s '-screen 0 1024x768x24' bash '"
        + script.string() + "' '" + program.string() + "'";
    int status = std::system(command.c_str());
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "Stockora.ovd"));
    // The program ends without closing its database, by design: what it
    // leaves in /dev/shm goes with the test's folder.
    EXPECT_TRUE(dbDatabase::removeSharedObjects((dir.path() / "Stockora.ovd").c_str()));
}

} // namespace
