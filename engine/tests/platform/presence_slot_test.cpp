// Presence slots: one per open, told apart from the slot of a process that died.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "sync.h"
#include "temp_dir.h"

using stockora::test::TempDir;

namespace {

TEST(PresenceSlot, EachOpenHasItsOwnAndAReleasedOneIsTakenAgain)
{
    TempDir dir;
    std::string path = dir.file("db");
    dbPresenceSlot a, b, c;
    ASSERT_EQ(a.claim(path.c_str(), 4), 0);
    ASSERT_EQ(b.claim(path.c_str(), 4), 1); // another open of the same process
    EXPECT_TRUE(a.heldByOther(1));
    EXPECT_TRUE(b.heldByOther(0));
    EXPECT_FALSE(a.heldByOther(2));
    a.release();
    EXPECT_FALSE(b.heldByOther(0));
    EXPECT_EQ(c.claim(path.c_str(), 4), 0);
    EXPECT_TRUE(b.heldByOther(0));
    dbPresenceSlot d, e;
    EXPECT_EQ(d.claim(path.c_str(), 3), 2);
    EXPECT_EQ(e.claim(path.c_str(), 3), -1); // all taken
    EXPECT_TRUE(e.heldByOther(0));           // unknown counts as held
}

TEST(PresenceSlot, SlotOfAKilledProcessIsFreeAndOfALiveOneIsNot)
{
    TempDir dir;
    std::string path = dir.file("db");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dbPresenceSlot mine;
        char c = (char)mine.claim(path.c_str(), 4);
        if (write(ready[1], &c, 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    char slot = -1;
    ASSERT_EQ(read(ready[0], &slot, 1), 1);
    ASSERT_EQ(slot, 0);
    dbPresenceSlot ours;
    ASSERT_EQ(ours.claim(path.c_str(), 4), 1);
    usleep(100000);
    EXPECT_TRUE(ours.heldByOther(0)); // alive, however long it does nothing
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_FALSE(ours.heldByOther(0));
    close(ready[0]);
    close(ready[1]);
}

} // namespace
