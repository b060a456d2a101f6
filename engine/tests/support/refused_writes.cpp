/*
 * Sets up conditions in which file writes are refused even for root. PermissionsApply clears the
 * thread's three permission-override capabilities from its effective set and restores the saved
 * effective words on destruction. ReadOnlyMount mounts a tmpfs, lets the caller fill it, remounts
 * it read-only and detaches it at the end. Both report failure through why_, which stays empty on
 * success.
 */
#include "refused_writes.h"

#include <cerrno>
#include <cstring>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace stockora::test {

namespace {

// Reading, writing and owning files whatever their permissions say.
constexpr unsigned fileOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

// The calling thread's capabilities (capget and capset act on one thread).
bool threadCapabilities(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

bool setThreadCapabilities(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0;
}

std::string systemReason(const char *what)
{
    return std::string(what) + ": " + strerror(errno);
}

} // namespace

PermissionsApply::PermissionsApply()
{
    __user_cap_data_struct data[2] = {};
    if (!threadCapabilities(data)) {
        why_ = systemReason("capget");
        return;
    }
    if ((data[0].effective & fileOverrides) == 0)
        return; // held to them already
    saved_[0] = data[0].effective;
    saved_[1] = data[1].effective;
    // Only the effective set is cleared; the permitted set keeps these capabilities, which lets
    // the destructor raise them again. All three bits lie in the first word.
    data[0].effective &= ~fileOverrides;
    if (!setThreadCapabilities(data)) {
        why_ = systemReason("capset");
        return;
    }
    dropped_ = true;
}

PermissionsApply::~PermissionsApply()
{
    if (!dropped_)
        return;
    __user_cap_data_struct data[2] = {};
    if (!threadCapabilities(data))
        return;
    // Both effective words go back as saved, while the permitted and inheritable sets stay as just
    // read.
    data[0].effective = saved_[0];
    data[1].effective = saved_[1];
    setThreadCapabilities(data);
}

ReadOnlyMount::ReadOnlyMount(const std::filesystem::path &at,
                             const std::function<void(const std::filesystem::path &)> &fill)
    : at_(at)
{
    if (mount("stockora-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=0755") != 0) {
        why_ = systemReason("mounting a file system");
        return;
    }
    // The mount is marked before fill runs, so the destructor unmounts it even if the read-only
    // remount fails.
    mounted_ = true;
    if (fill)
        fill(at);
    if (mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0)
        why_ = systemReason("mounting it read-only");
}

ReadOnlyMount::~ReadOnlyMount()
{
    if (mounted_)
        umount2(at_.c_str(), MNT_DETACH);
}

} // namespace stockora::test
