// Presence slots: one per open, told apart from the slot of a process that
// died, and the file's own whatever path reaches it.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "sync.h"
#include "temp_dir.h"

using stockora::test::TempDir;

namespace {

// One open's election and slot, claimed the way an open claims it.
struct SlotOpen {
    dbInitMutex election;
    dbPresenceSlot slot;
    int claim(const std::string &path, int n, uint64_t mark = 1)
    {
        if (election.initialize(path.c_str(), true) == 0 || !election.markState(mark))
            return -2;
        int s = slot.claim(election, n);
        election.done();
        return s;
    }
    // Whether the others attached use only the state of this mark, as a
    // joining open asks it under the election.
    bool othersUseOnly(const std::string &path, uint64_t mark)
    {
        if (election.initialize(path.c_str(), true) == 0)
            return false;
        bool only = election.othersMarkOnly(mark);
        election.done();
        return only;
    }
};

TEST(PresenceSlot, EachOpenHasItsOwnAndAReleasedOneIsTakenAgain)
{
    TempDir dir;
    std::string path = dir.file("db");
    SlotOpen a, b, c;
    ASSERT_EQ(a.claim(path, 4), 0);
    ASSERT_EQ(b.claim(path, 4), 1); // another open of the same process
    EXPECT_TRUE(a.slot.heldByOther(1));
    EXPECT_TRUE(b.slot.heldByOther(0));
    EXPECT_FALSE(a.slot.heldByOther(2));
    a.slot.release();
    EXPECT_FALSE(b.slot.heldByOther(0));
    EXPECT_EQ(c.claim(path, 4), 0);
    EXPECT_TRUE(b.slot.heldByOther(0));
    SlotOpen d, e;
    EXPECT_EQ(d.claim(path, 3), 2);
    EXPECT_EQ(e.claim(path, 3), -1); // all taken
    EXPECT_TRUE(e.slot.heldByOther(0)); // unknown counts as held
}

// A symbolic link, a hard link and a folder reached by a link all meet the
// slots of the file itself.
TEST(PresenceSlot, AreTheFilesWhateverPathReachesIt)
{
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "real");
    std::string path = dir.file("real/db");
    std::filesystem::create_symlink(path, dir.path() / "link");
    { std::ofstream make(path); }
    std::filesystem::create_hard_link(path, dir.path() / "hard");
    std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "folder");
    SlotOpen first, viaLink, viaHardLink, viaFolder;
    ASSERT_EQ(first.claim(path, 8), 0);
    EXPECT_EQ(viaLink.claim(dir.file("link"), 8), 1);
    EXPECT_EQ(viaHardLink.claim(dir.file("hard"), 8), 2);
    EXPECT_EQ(viaFolder.claim(dir.file("folder/db"), 8), 3);
    EXPECT_TRUE(viaHardLink.slot.heldByOther(0));
    EXPECT_TRUE(first.slot.heldByOther(2));
    EXPECT_TRUE(first.slot.anyHeldByOther(8));
}

// A joining open tells the state that the live opens use by its mark: the
// one mark every other attached open holds, the first and the last of the
// range too. An open gives its mark up only as it detaches.
TEST(StateMark, TellsTheStateTheOtherAttachedOpensUse)
{
    TempDir dir;
    std::string path = dir.file("db");
    for (uint64_t mark : {uint64_t(0), uint64_t(77), dbInitMutex::stateMarks - 1}) {
        SCOPED_TRACE(mark);
        SlotOpen joiner;
        EXPECT_FALSE(joiner.othersUseOnly(path, mark)); // nobody uses it
        SlotOpen a, b;
        ASSERT_EQ(a.claim(path, 4, mark), 0);
        EXPECT_TRUE(joiner.othersUseOnly(path, mark));
        ASSERT_EQ(b.claim(path, 4, mark), 1);
        EXPECT_TRUE(joiner.othersUseOnly(path, mark));
        for (uint64_t other : {uint64_t(0), uint64_t(76), uint64_t(78), dbInitMutex::stateMarks - 1}) {
            if (other == mark)
                continue;
            EXPECT_FALSE(joiner.othersUseOnly(path, other)) << other;
            SlotOpen c; // an open of another state beside them
            ASSERT_EQ(c.claim(path, 4, other), 2);
            EXPECT_FALSE(joiner.othersUseOnly(path, mark)) << other;
            c.slot.release();
            EXPECT_FALSE(joiner.othersUseOnly(path, mark)) << other; // still attached
            c.election.detachAndCheckLast();
            c.election.close();
            EXPECT_TRUE(joiner.othersUseOnly(path, mark)) << other;
        }
        EXPECT_FALSE(joiner.othersUseOnly(path, dbInitMutex::stateMarks)); // no such mark
        a.election.close();
        b.election.close();
    }
}

TEST(PresenceSlot, SlotOfAKilledProcessIsFreeAndOfALiveOneIsNot)
{
    TempDir dir;
    std::string path = dir.file("db");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        SlotOpen mine;
        char c = (char)mine.claim(path, 4);
        if (write(ready[1], &c, 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    char slot = -1;
    ASSERT_EQ(read(ready[0], &slot, 1), 1);
    ASSERT_EQ(slot, 0);
    SlotOpen ours;
    ASSERT_EQ(ours.claim(path, 4), 1);
    usleep(100000);
    EXPECT_TRUE(ours.slot.heldByOther(0)); // alive, however long it does nothing
    SlotOpen joiner;
    EXPECT_FALSE(joiner.othersUseOnly(path, 2)); // beside the live one's state
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_FALSE(ours.slot.heldByOther(0));
    ours.slot.release();
    ours.election.close();
    EXPECT_FALSE(joiner.othersUseOnly(path, 1)); // the dead one's state is nobody's
    close(ready[0]);
    close(ready[1]);
}

} // namespace
