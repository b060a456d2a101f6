/*
 * Tests the backup rules and the replace-on-commit writer against a real temporary folder.
 * Settings are clamped before use, and automatic backups pick the next index in a ring of
 * `totalBackup` files; daily ones also record the day. Archive and volume names are built from the
 * folder and file name, and a free-space figure sizes each volume. `ReplacingBackup` writes under
 * a working name beside the target and swaps the files in only on `commit`. Destroying it
 * uncommitted removes its work and leaves the old files.
 */
#include "backup/backup_rules.h"
#include "backup/replacing_backup.h"
#include "temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

using namespace stockora::backup;

namespace {

QString qpath(const stockora::test::TempDir &dir, const char *name)
{
    return QString::fromStdString(dir.file(name));
}

// Fails the current test when the file cannot be opened. The text replaces any earlier content of
// the file.
void writeText(const QString &name, const QByteArray &text)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

QByteArray readText(const QString &name)
{
    QFile f(name);
    // A missing or unreadable file reads as an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// `totalBackup` is held to 1..100 and `lastBackup` to 0..total-1, with the count clamped first. So
// -5/2 gives a count of 1 and the index falls to 0, while 101/150 gives 100 and 99.
TEST(BackupRules, ClampsStoredCountAndIndex)
{
    struct Case {
        int total, last, wantTotal, wantLast;
    } cases[] = {
        {7, 3, 7, 3}, {0, 0, 1, 0}, {-5, 2, 1, 0}, {101, 150, 100, 99},
        {3, 5, 3, 2}, {3, -1, 3, 0}, {1, 0, 1, 0}, {100, 99, 100, 99},
    };
    for (const Case &c : cases) {
        BackupSettings s;
        s.totalBackup = c.total;
        s.lastBackup = c.last;
        const BackupSettings got = clampedSettings(s);
        EXPECT_EQ(got.totalBackup, c.wantTotal) << c.total << "/" << c.last;
        EXPECT_EQ(got.lastBackup, c.wantLast) << c.total << "/" << c.last;
    }
}

TEST(BackupRules, DailyBackupOncePerDay)
{
    BackupSettings s; // the record's defaults
    const std::int32_t today = 1'700'000'000;
    // The defaults take the daily backup: it writes index 0, advances the next index to 1 and
    // stores the given time as the backup date. The same day then writes nothing, and a day later
    // writes index 1.
    ASSERT_EQ(takeAutomaticBackup(s, AutomaticBackup::Daily, today), 0);
    EXPECT_EQ(s.lastBackup, 1);
    EXPECT_EQ(s.lastBackupDate, today);
    EXPECT_FALSE(takeAutomaticBackup(s, AutomaticBackup::Daily, today));
    EXPECT_EQ(takeAutomaticBackup(s, AutomaticBackup::Daily, today + 86400), 1);

    BackupSettings off;
    off.everyday = false;
    EXPECT_FALSE(takeAutomaticBackup(off, AutomaticBackup::Daily, today));
    EXPECT_EQ(off.lastBackup, 0);
    // With daily backups off nothing is written and the defaults stay as they were, including the
    // date of -1.
    EXPECT_EQ(off.lastBackupDate, -1);
}

TEST(BackupRules, ExitBackupRotatesAndKeepsTheDate)
{
    BackupSettings s;
    s.everytime = true;
    s.totalBackup = 3;
    s.lastBackupDate = 12345;
    int written[5];
    for (int &w : written)
        w = takeAutomaticBackup(s, AutomaticBackup::Exit, 99999).value_or(-1);
    EXPECT_EQ((std::vector<int>(written, written + 5)), (std::vector<int>{0, 1, 2, 0, 1}));
    EXPECT_EQ(s.lastBackupDate, 12345);

    BackupSettings off;
    EXPECT_FALSE(takeAutomaticBackup(off, AutomaticBackup::Exit, 99999));

    // A count of 0 read from the file neither divides by zero nor names a stray file.
    BackupSettings broken;
    broken.everytime = true;
    broken.totalBackup = 0;
    broken.lastBackup = 40;
    // The count is clamped to 1 and the index 40 to 0 before use. Index 0 is written, and the next
    // index wraps to 0 again.
    EXPECT_EQ(takeAutomaticBackup(broken, AutomaticBackup::Exit, 0), 0);
    EXPECT_EQ(broken.totalBackup, 1);
    EXPECT_EQ(broken.lastBackup, 0);
}

TEST(BackupRules, LocalMidnight)
{
    // The test main pins Asia/Hong_Kong (UTC+8, no summer time).
    const std::int32_t midnight = 1'700'000'000 - (1'700'000'000 + 8 * 3600) % 86400;
    EXPECT_EQ(localMidnight(midnight), midnight);
    EXPECT_EQ(localMidnight(midnight + 86399), midnight);
    EXPECT_EQ(localMidnight(midnight + 86400), midnight + 86400);
    // One second before midnight belongs to the previous day.
    EXPECT_EQ(localMidnight(midnight - 1), midnight - 86400);
}

TEST(BackupRules, AutomaticBackupNames)
{
    // An empty or all-blank folder falls back to the default one. A given folder is trimmed and
    // keeps a single slash before the name, index and .ovk.
    EXPECT_EQ(automaticBackupName(QString(), QStringLiteral("/data"), QStringLiteral("Stockora"), 0),
              QStringLiteral("/data/Stockora0.ovk"));
    EXPECT_EQ(automaticBackupName(QStringLiteral("   "), QStringLiteral("/data"), QStringLiteral("Stockora"), 6),
              QStringLiteral("/data/Stockora6.ovk"));
    EXPECT_EQ(automaticBackupName(QStringLiteral(" /mnt/usb/ "), QStringLiteral("/data"), QStringLiteral("Stockora"), 12),
              QStringLiteral("/mnt/usb/Stockora12.ovk"));
    EXPECT_EQ(automaticBackupFolder(QStringLiteral(" /x "), QStringLiteral("/data")), QStringLiteral("/x"));
}

TEST(BackupRules, VolumeNamesFollowTheFileNameNotTheFolder)
{
    struct Case {
        const char *archive;
        unsigned disk;
        const char *volume;
    } cases[] = {
        {"/home/a/backup.ovk", 2, "/home/a/backup.002"},
        {"/home/a/.local/share/db.ovk", 3, "/home/a/.local/share/db.003"},
        {"/srv/backup.2024/stock", 2, "/srv/backup.2024/stock.002"},
        {"/srv/a.b.ovk", 12, "/srv/a.b.012"},
        {"/srv/x.ovk", 100, "/srv/x.100"},
    };
    // Only the last dot of the file name counts. Its suffix becomes the disk number in three
    // digits, a name with no suffix gets one appended, and dots in folder names are left alone.
    for (const Case &c : cases)
        EXPECT_EQ(archiveVolumeName(QString::fromUtf8(c.archive), c.disk), QString::fromUtf8(c.volume)) << c.archive;
}

TEST(BackupRules, VolumeSizeFromFreeSpace)
{
    struct Case {
        std::uint64_t free;
        std::int32_t maxSize;
    } cases[] = {
        {0, 1}, {1024, 1}, {1025, 1}, {100000, 98976},
        {2147483647ull, 2147482623}, {2147483648ull, 2147483647}, {1ull << 40, 2147483647},
    };
    // Up to 1025 free bytes give the minimum of 1. Above that the size is 1024 less, so 100000
    // gives 98976. Once free space passes the signed 32-bit range, the result is 2147483647.
    for (const Case &c : cases)
        EXPECT_EQ(maxSizeForFreeBytes(c.free), c.maxSize) << c.free;

    stockora::test::TempDir dir;
    EXPECT_TRUE(freeBytesOf(qpath(dir, "x.ovk")).has_value());
    // A folder that does not exist yields no free-space figure.
    EXPECT_FALSE(freeBytesOf(qpath(dir, "missing/x.ovk")).has_value());
}

TEST(ReplacingBackup, CommitReplacesTargetAndVolumes)
{
    stockora::test::TempDir dir;
    const QString target = qpath(dir, "b.ovk");
    writeText(target, "old");
    writeText(qpath(dir, "b.002"), "old2");
    {
        ReplacingBackup job(target);
        ASSERT_TRUE(job.ok());
        // The working file lies in the target's folder under another name, so the target keeps its
        // old text until commit.
        EXPECT_EQ(QFileInfo(job.workingName()).absolutePath(), QFileInfo(target).absolutePath());
        EXPECT_NE(job.workingName(), target);
        writeText(job.workingName(), "new");
        // Registers volume 2, so the commit also moves the working name's .002 file over b.002.
        job.volumeStarted(2);
        writeText(archiveVolumeName(job.workingName(), 2), "new2");
        EXPECT_EQ(readText(target), "old");
        ASSERT_TRUE(job.commit());
    }
    EXPECT_EQ(readText(target), "new");
    EXPECT_EQ(readText(qpath(dir, "b.002")), "new2");
    // Exactly two files remain, the target and its volume, so no working file outlives a commit.
    EXPECT_EQ(QDir(QString::fromStdString(dir.path().string())).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST(ReplacingBackup, UncommittedLeavesTheOldFiles)
{
    stockora::test::TempDir dir;
    const QString target = qpath(dir, "b.ovk");
    writeText(target, "old");
    {
        ReplacingBackup job(target);
        ASSERT_TRUE(job.ok());
        writeText(job.workingName(), "partial");
        job.volumeStarted(2);
        writeText(archiveVolumeName(job.workingName(), 2), "partial2");
    }
    EXPECT_EQ(readText(target), "old");
    // Without a commit, the working file and its volume are removed and only the old target
    // remains.
    EXPECT_EQ(QDir(QString::fromStdString(dir.path().string())).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // A target in a folder that does not exist makes the job not ok and its commit fail.
    ReplacingBackup nowhere(qpath(dir, "missing/b.ovk"));
    EXPECT_FALSE(nowhere.ok());
    EXPECT_FALSE(nowhere.commit());
}
