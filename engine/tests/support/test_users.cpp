#include "test_users.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace stockora::test {

namespace {

// Names are the prefix, the making process's id and the tag, so that tests
// running at once never share one and a leftover tells whose it was.
const std::string namePrefix = "stkt";

std::mutex usersMutex;
std::vector<std::string> madeHere;
pid_t maker = 0;

// Runs a program with its arguments, its output dropped; its exit status.
int run(const std::vector<std::string> &args)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Another process updating the user list at the same time makes the tools
// fail for a moment; they are asked again.
int runRetrying(const std::vector<std::string> &args)
{
    int rc = -1;
    for (int attempt = 0; attempt < 20; attempt++) {
        rc = run(args);
        if (rc == 0 || rc == 127)
            return rc;
        usleep(50000);
    }
    return rc;
}

bool lookUp(const std::string &name, TestUser &user)
{
    char buf[4096];
    struct passwd pw, *found = nullptr;
    if (getpwnam_r(name.c_str(), &pw, buf, sizeof buf, &found) != 0 || found == nullptr)
        return false;
    user.name = name;
    user.uid = found->pw_uid;
    user.gid = found->pw_gid;
    return true;
}

// Users of processes that ended before they removed theirs.
void removeLeftovers()
{
    std::vector<std::string> gone;
    setpwent();
    while (struct passwd *pw = getpwent()) {
        const std::string name = pw->pw_name;
        if (name.rfind(namePrefix, 0) != 0)
            continue;
        const pid_t pid = (pid_t)atoi(name.c_str() + namePrefix.size());
        if (pid > 0 && pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH)
            gone.push_back(name);
    }
    endpwent();
    for (const std::string &name : gone)
        run({"userdel", name});
}

void removeMade()
{
    if (getpid() != maker) // a forked child that ends with exit()
        return;
    std::lock_guard<std::mutex> guard(usersMutex);
    for (const std::string &name : madeHere)
        runRetrying({"userdel", name});
    madeHere.clear();
}

// "read and write" for R_OK | W_OK, and so on.
std::string useWords(int how)
{
    std::string words;
    for (auto [bit, word] : {std::pair{R_OK, "read"}, std::pair{W_OK, "write"}, std::pair{X_OK, "run"}}) {
        if (how & bit)
            words += (words.empty() ? "" : " and ") + std::string(word);
    }
    return words.empty() ? "reach" : words;
}

} // namespace

bool throwawayUser(char tag, TestUser &user, std::string &why)
{
    if (geteuid() != 0) {
        why = "needs to run as root to make throwaway users";
        return false;
    }
    std::lock_guard<std::mutex> guard(usersMutex);
    const std::string name = namePrefix + std::to_string(getpid()) + tag;
    if (lookUp(name, user))
        return true;
    if (maker != getpid()) {
        removeLeftovers();
        if (maker == 0)
            atexit(removeMade);
        maker = getpid();
        madeHere.clear();
    }
    const int rc = runRetrying(
        {"useradd", "--system", "--no-create-home", "--no-user-group", "--shell", "/usr/sbin/nologin", name});
    if (!lookUp(name, user)) {
        why = rc == 127 ? "useradd is not installed" : "useradd " + name + " failed (" + std::to_string(rc) + ")";
        return false;
    }
    madeHere.push_back(name);
    return true;
}

bool becomeUser(const TestUser &user)
{
    return setgroups(0, nullptr) == 0 && setgid(user.gid) == 0 && setuid(user.uid) == 0 && geteuid() == user.uid;
}

bool userMayUse(const TestUser &user, const std::vector<PathUse> &uses, std::string &why)
{
    // The child answers with the index of the first use it may not make
    // (-1 when it cannot become the user) and the errno of its refusal.
    int fds[2];
    if (pipe(fds) != 0) {
        why = std::string("pipe: ") + strerror(errno);
        return false;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int answer[2] = {-1, 0};
        if (becomeUser(user)) {
            answer[0] = (int)uses.size();
            for (size_t i = 0; i < uses.size(); i++) {
                if (access(uses[i].path.c_str(), uses[i].how) != 0) {
                    answer[0] = (int)i;
                    answer[1] = errno;
                    break;
                }
            }
        }
        (void)!write(fds[1], answer, sizeof answer);
        _exit(0);
    }
    close(fds[1]);
    int answer[2] = {-1, 0};
    const bool heard = pid > 0 && read(fds[0], answer, sizeof answer) == (ssize_t)sizeof answer;
    close(fds[0]);
    while (pid > 0 && waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    const std::string who = user.name + " (uid " + std::to_string(user.uid) + ")";
    if (!heard || answer[0] < 0) {
        why = "this process cannot become " + who;
        return false;
    }
    if (answer[0] < (int)uses.size()) {
        const PathUse &use = uses[(size_t)answer[0]];
        why = who + " may not " + useWords(use.how) + " " + use.path + ": " + strerror(answer[1]);
        return false;
    }
    return true;
}

} // namespace stockora::test
