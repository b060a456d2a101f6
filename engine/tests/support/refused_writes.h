#pragma once
// Places where a file may not be written, as a user meets them: for tests of
// the refusal, also where they run as root (whom permissions do not stop).

#include <filesystem>
#include <functional>
#include <string>

namespace stockora::test {

// While alive, the calling thread is held to file permissions as any user is:
// root's power to pass them by is put aside and given back at the end.
class PermissionsApply {
public:
    PermissionsApply();
    ~PermissionsApply();
    PermissionsApply(const PermissionsApply &) = delete;
    PermissionsApply &operator=(const PermissionsApply &) = delete;
    // False, with the reason in why(), where the power could not be put aside.
    bool ok() const { return why_.empty(); }
    const std::string &why() const { return why_; }

private:
    bool dropped_ = false;
    unsigned saved_[2] = {0, 0};
    std::string why_;
};

// A small file system mounted read-only on an empty folder, holding what
// `fill` put there before it became read-only; unmounted at the end. Needs
// the right to mount (root, as a rule).
class ReadOnlyMount {
public:
    explicit ReadOnlyMount(const std::filesystem::path &at,
                           const std::function<void(const std::filesystem::path &)> &fill = {});
    ~ReadOnlyMount();
    ReadOnlyMount(const ReadOnlyMount &) = delete;
    ReadOnlyMount &operator=(const ReadOnlyMount &) = delete;
    bool ok() const { return why_.empty(); }
    const std::string &why() const { return why_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
    std::string why_;
};

} // namespace stockora::test
