#pragma once
// The rules of the backup window that need no window: the automatic backup
// settings and their rotation, the names of automatic backup files and of
// archive volumes, and the volume size taken from a drive's free space.

#include <QString>

#include <cstdint>
#include <ctime>
#include <optional>

namespace stockora::backup {

constexpr int kMinTotalBackup = 1;
constexpr int kMaxTotalBackup = 100;
constexpr int kDefaultTotalBackup = 7;
// The largest volume: in practice an archive that is never split.
constexpr std::int32_t kUnsplitMaxSize = 2147483647;

// The automatic backup settings as the one settings record holds them.
struct BackupSettings {
    std::int32_t lastBackupDate = -1; // local midnight of the last daily backup; -1 none
    bool everytime = false;           // at every exit
    bool everyday = true;             // at the first start of a day
    int lastBackup = 0;               // rotation index the next automatic backup writes
    int totalBackup = kDefaultTotalBackup;
    QString path;                     // folder of the automatic backups; empty: data folder

    bool operator==(const BackupSettings &) const = default;
};

// Stored values are not trusted: the count is kept within 1..100 and the index
// within 0..count-1, so rotation never divides by zero or names a stray file.
int clampTotalBackup(int total);
int clampLastBackup(int last, int total);
BackupSettings clampedSettings(BackupSettings settings);

enum class AutomaticBackup { Daily, Exit };

// Whether an automatic backup is due. When it is, returns the rotation index to
// write and advances the settings (the index, and for the daily backup the date)
// as they are stored before the file is written.
std::optional<int> takeAutomaticBackup(BackupSettings &settings, AutomaticBackup kind,
                                       std::int32_t today);

// Local midnight at the start of the day of t, as a stored date stamp.
std::int32_t localMidnight(std::time_t t);

// The folder of automatic backups: path (trimmed) when not blank, else the data folder.
QString automaticBackupFolder(const QString &path, const QString &dataFolder);
// <folder>/<database name><index>.ovk
QString automaticBackupName(const QString &path, const QString &dataFolder,
                            const QString &databaseName, int index);

// The file of volume `disk` (2, 3, ...) of an archive: the file name's last
// extension replaced by a dot and three digits, as the archive writer names them.
QString archiveVolumeName(const QString &archiveName, unsigned disk);

// The volume size for a drive with this many free bytes: at most 2147483647,
// otherwise the free bytes less 1024 (never below 1, so it still splits).
std::int32_t maxSizeForFreeBytes(std::uint64_t freeBytes);

// Free bytes of the file system that holds the file's folder; nullopt when the
// folder cannot be asked.
std::optional<std::uint64_t> freeBytesOf(const QString &fileName);

} // namespace stockora::backup
