#pragma once
// Throwaway local users, for tests that act as two users of one database:
// made with useradd where the test runs as root, and removed again when the
// process that made them ends (or, where it died first, by the next process
// that makes some).

#include <string>
#include <sys/types.h>
#include <vector>

namespace stockora::test {

struct TestUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// This process's user called `tag` (a letter), made on first use. False,
// with the reason in `why`, where none can be made (not root, no useradd).
bool throwawayUser(char tag, TestUser &user, std::string &why);

// In a forked child: becomes the user, without supplementary groups.
bool becomeUser(const TestUser &user);

// A path and what a user is to do with it: R_OK, W_OK, X_OK as access()
// takes them.
struct PathUse {
    std::string path;
    int how;
};

// Whether the user may use every path so, as a child of this process that
// became the user finds; the first it may not, and why, in `why`.
bool userMayUse(const TestUser &user, const std::vector<PathUse> &uses, std::string &why);

} // namespace stockora::test
