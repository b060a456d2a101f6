/*
 * Window-free backup rules: clamping stored counts and indexes, choosing and advancing the
 * rotation slot of an automatic backup, naming backup files and volumes, and turning free space
 * into a volume size.
 */
#include "backup/backup_rules.h"

#include "backup/backup_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <sys/statvfs.h>

namespace stockora::backup {

int clampTotalBackup(int total)
{
    return std::clamp(total, kMinTotalBackup, kMaxTotalBackup);
}

int clampLastBackup(int last, int total)
{
    // With total 0 the count clamps to 1 first, so the range is 0..0 and std::clamp never gets
    // inverted bounds.
    return std::clamp(last, 0, clampTotalBackup(total) - 1);
}

BackupSettings clampedSettings(BackupSettings settings)
{
    settings.totalBackup = clampTotalBackup(settings.totalBackup);
    settings.lastBackup = clampLastBackup(settings.lastBackup, settings.totalBackup);
    return settings;
}

std::optional<int> takeAutomaticBackup(BackupSettings &settings, AutomaticBackup kind,
                                       std::int32_t today)
{
    // The daily backup is due once per local date when enabled; the exit backup is due whenever
    // enabled.
    const bool due = kind == AutomaticBackup::Daily
        ? settings.everyday && settings.lastBackupDate != today
        : settings.everytime;
    if (!due)
        return std::nullopt;
    const BackupSettings clamped = clampedSettings(settings);
    const int index = clamped.lastBackup;
    settings.totalBackup = clamped.totalBackup;
    // Clamping first keeps the modulus at least 1; e.g. stored lastBackup 9 with total 7 writes
    // index 6 and stores 0.
    settings.lastBackup = (index + 1) % clamped.totalBackup;
    if (kind == AutomaticBackup::Daily)
        settings.lastBackupDate = today;
    return index;
}

std::int32_t localMidnight(std::time_t t)
{
    struct tm parts {};
    localtime_r(&t, &parts);
    parts.tm_hour = 0;
    parts.tm_min = 0;
    parts.tm_sec = 0;
    // -1 lets mktime work out daylight saving for midnight itself instead of keeping the flag of
    // the current hour.
    parts.tm_isdst = -1;
    const std::time_t midnight = mktime(&parts);
    return (midnight < INT32_MIN || midnight > INT32_MAX) ? -1 : static_cast<std::int32_t>(midnight);
}

QString automaticBackupFolder(const QString &path, const QString &dataFolder)
{
    const QString folder = path.trimmed();
    return folder.isEmpty() ? dataFolder : folder;
}

QString automaticBackupName(const QString &path, const QString &dataFolder,
                            const QString &databaseName, int index)
{
    QString folder = automaticBackupFolder(path, dataFolder);
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder + databaseName + QString::number(index) + QStringLiteral(".ovk");
}

QString archiveVolumeName(const QString &archiveName, unsigned disk)
{
    return changeFileExt(archiveName, u'.' + volumeDigits(disk));
}

std::int32_t maxSizeForFreeBytes(std::uint64_t freeBytes)
{
    // More than 2147483647 free bytes is not split; 500 free bytes gives 1, not a negative size.
    if (freeBytes > static_cast<std::uint64_t>(kUnsplitMaxSize))
        return kUnsplitMaxSize;
    // 0 would mean "never split": a nearly full drive still asks for the next disk.
    return static_cast<std::int32_t>(std::max<std::int64_t>(1, static_cast<std::int64_t>(freeBytes) - 1024));
}

std::optional<std::uint64_t> freeBytesOf(const QString &fileName)
{
    const QString folder = QFileInfo(fileName).absolutePath();
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return std::nullopt;
    // f_bavail counts the blocks open to unprivileged users, each f_frsize bytes.
    return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

} // namespace stockora::backup
