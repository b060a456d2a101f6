/*
 * Writes a backup under a hidden reserved name in the target's folder. On commit it fsyncs the
 * first file and every started volume, renames the volumes and then the first file over the target
 * names, and fsyncs the folder. Any path that does not end in a successful commit removes the
 * working files, either in commit or in the destructor.
 */
#include "backup/replacing_backup.h"

#include "backup/backup_rules.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace stockora::backup {
namespace {

bool syncFile(const QString &name)
{
    // Opening read-only is enough for fsync, which flushes the file's data whatever mode it was
    // opened in.
    const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Flushes the folder so the renames themselves are durable. A failure here is ignored because the
// files are already in place.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool renameOver(const QString &from, const QString &to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

ReplacingBackup::ReplacingBackup(const QString &target) : target_(target)
{
    const QFileInfo info(target);
    // A hidden name with the target's name and a random part before its own
    // extension, so each volume's name (extension replaced) is fresh too.
    QTemporaryFile reserve(info.absolutePath() + QStringLiteral("/.") + info.fileName()
                           + QStringLiteral("-XXXXXX.part"));
    // QTemporaryFile only creates the unique file here; without this, its destructor would delete
    // the reserved name.
    reserve.setAutoRemove(false);
    if (reserve.open()) {
        working_ = reserve.fileName();
        reserve.close();
    }
}

ReplacingBackup::~ReplacingBackup()
{
    if (!committed_)
        discard();
}

void ReplacingBackup::volumeStarted(unsigned disk)
{
    if (disk > volumes_)
        volumes_ = disk;
}

bool ReplacingBackup::commit()
{
    // A second commit after success returns true without redoing anything. An unusable working
    // name returns false.
    if (!ok() || committed_)
        return committed_;
    bool synced = syncFile(working_);
    for (unsigned disk = 2; synced && disk <= volumes_; ++disk)
        synced = syncFile(archiveVolumeName(working_, disk));
    if (!synced) {
        discard();
        return false;
    }
    // Volumes first: the first file, which a restore starts from, goes last.
    for (unsigned disk = 2; disk <= volumes_; ++disk) {
        if (!renameOver(archiveVolumeName(working_, disk), archiveVolumeName(target_, disk))) {
            discard();
            return false;
        }
    }
    if (!renameOver(working_, target_)) {
        discard();
        return false;
    }
    committed_ = true;
    syncFolder(QFileInfo(target_).absolutePath());
    return true;
}

void ReplacingBackup::discard()
{
    if (working_.isEmpty())
        return;
    QFile::remove(working_);
    for (unsigned disk = 2; disk <= volumes_; ++disk)
        QFile::remove(archiveVolumeName(working_, disk));
}

} // namespace stockora::backup
