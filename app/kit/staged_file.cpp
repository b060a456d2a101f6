#include "kit/staged_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kit {

StagedFile::StagedFile(const QString &target) : target_(target) {}

StagedFile::~StagedFile()
{
    discard();
}

bool StagedFile::create()
{
    discard();
    const QFileInfo info(target_);
    if (target_.isEmpty() || info.fileName().isEmpty())
        return false;
    const QDir folder = info.absoluteDir();
    struct stat existing {};
    const bool replacing = ::stat(QFile::encodeName(info.absoluteFilePath()).constData(), &existing) == 0
                           && S_ISREG(existing.st_mode);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Short, so that any name the folder takes leaves room for it.
        const QString name = QStringLiteral(".stockora-%1.part")
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        const QString candidate = folder.filePath(name);
        // Mode 0666 so that the umask decides, as for any new file.
        const int fd = ::open(QFile::encodeName(candidate).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        if (replacing)
            ::fchmod(fd, existing.st_mode & 07777);
        ::close(fd);
        path_ = candidate;
        return true;
    }
    return false;
}

bool StagedFile::commit()
{
    if (path_.isEmpty() || cancelled_) {
        discard();
        return false;
    }
    const bool moved = std::rename(QFile::encodeName(path_).constData(),
                                   QFile::encodeName(target_).constData())
                       == 0;
    if (moved)
        path_.clear();
    else
        discard();
    return moved;
}

void StagedFile::cancel()
{
    cancelled_ = true;
    if (!path_.isEmpty())
        ::unlink(QFile::encodeName(path_).constData());
}

void StagedFile::discard()
{
    if (path_.isEmpty())
        return;
    ::unlink(QFile::encodeName(path_).constData());
    path_.clear();
}

} // namespace kit
