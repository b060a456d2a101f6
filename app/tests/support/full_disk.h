#pragma once
// Writes that meet a full disk, and what they leave behind.

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <csignal>
#include <optional>

#include <sys/mount.h>
#include <sys/resource.h>

namespace stockora::test {

// Files this process writes stop growing at the limit, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousSignal_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit previous_{};
    void (*previousSignal_)(int) = SIG_DFL;
};

// An empty folder with room for a few KiB: a small file system mounted on it where the
// process may mount one (as root), else the files this process writes are kept as small.
class SmallDisk {
public:
    explicit SmallDisk(const QString &folder, int kib = 16) : folder_(folder)
    {
        const QByteArray path = QFile::encodeName(folder);
        const QByteArray options = "size=" + QByteArray::number(kib) + "k,mode=0700";
        mounted_ = ::mount("stockora-test", path.constData(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                           options.constData()) == 0;
        if (!mounted_)
            limit_.emplace(rlim_t(kib) * 1024);
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return mounted_; }

private:
    QString folder_;
    bool mounted_ = false;
    std::optional<FileSizeLimit> limit_;
};

// What this process holds open in the folder, files without a name left included.
inline QStringList openFilesIn(const QString &folder)
{
    QStringList open;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
        if (target.startsWith(folder + QLatin1Char('/')))
            open << target;
    }
    return open;
}

} // namespace stockora::test
