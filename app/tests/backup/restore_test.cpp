// Restoring archives: round trips, modes, dates and the safe replacement of a target.

#include "archive_test_support.h"
#include "backup/backup_support.h"

#include <QDir>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace archive_test;

namespace {

// A failed stat leaves st zeroed, so a missing file gives 0.
std::time_t mtimeOf(const QString &p)
{
    struct stat st {};
    ::stat(p.toUtf8().constData(), &st);
    return st.st_mtime;
}

// Sets both access and modification time. An ASSERT in a void helper returns from the helper only;
// the calling test goes on.
void setMtime(const QString &p, std::time_t t)
{
    struct utimbuf ut {t, t};
    ASSERT_EQ(::utime(p.toUtf8().constData(), &ut), 0);
}

// Sorted by name and including hidden files, so a leftover temporary dot file would show in the
// list.
QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

TEST_F(ArchiveTest, RoundTripOverSeveralVolumes)
{
    // A few MB, part random and part compressible, so both chunk kinds cross volumes.
    QByteArray content = randomBytes(1500000, 3) + textBytes(1500000) + QByteArray(300000, '\0') + randomBytes(12345, 5);
    const QString source = path("Stockora.ovd");
    writeFileBytes(source, content);
    const std::time_t when = 1700000000; // 2023-11-15 06:13:20 Hong Kong
    setMtime(source, when);
    const QString archive = path("backup.ovk");
    // About 3.3 MB against a 400000-byte volume limit; the 1.5 MB of random bytes hardly
    // compresses, so the archive needs at least four volumes and three disk requests.
    backup.setMaxSize(400000);
    std::vector<int> asked;
    // Records each volume number asked for and answers yes, so no dialog is shown.
    backup.OnNeedDisk = [&](TBackupFile *, std::uint16_t id, bool &go) {
        asked.push_back(id);
        go = true;
    };
    ASSERT_TRUE(backup.Backup({source}, archive));
    ASSERT_GE(asked.size(), 3u);
    // Later volumes take the archive name with a three-digit extension.
    EXPECT_TRUE(QFile::exists(path("backup.002")));
    EXPECT_TRUE(QFile::exists(path("backup.003")));

    const QString into = folder("restored");
    // An existing target, so the restore must replace it.
    writeFileBytes(into + "/Stockora.ovd", "old database");
    std::vector<int> askedBack;
    backup.OnNeedDisk = [&](TBackupFile *, std::uint16_t id, bool &go) {
        askedBack.push_back(id);
        go = true;
    };
    std::vector<int> percents;
    backup.OnProgress = [&](TBackupFile *, const QString &, int pct, bool &) { percents.push_back(pct); };
    ASSERT_TRUE(backup.Restore(archive, into));
    EXPECT_TRUE(answered.errors.empty());
    // Restoring asks for the same volumes in the same order as writing did.
    EXPECT_EQ(askedBack, asked);
    EXPECT_EQ(readFileBytes(into + "/Stockora.ovd"), content);
    // The stored time is an even second, so the two-second resolution of the archive keeps it
    // exact.
    EXPECT_EQ(mtimeOf(into + "/Stockora.ovd"), when);
    EXPECT_EQ(filesIn(into), QStringList{"Stockora.ovd"}); // no temporary file left
    EXPECT_EQ(backup.processedCount(), 1);
    ASSERT_FALSE(percents.empty());
    // Progress ends at 100 and never goes back.
    EXPECT_EQ(percents.back(), 100);
    for (size_t i = 1; i < percents.size(); ++i) {
        EXPECT_GE(percents[i], percents[i - 1]);
        EXPECT_LE(percents[i], 100);
    }
}

TEST_F(ArchiveTest, SeveralFilesAcrossVolumes)
{
    const QString a = path("a.ovd"), b = path("b.ovd"), c = path("c.ovd");
    // 70000 and 50000 random bytes against a 40000-byte limit, with an empty file between, so the
    // third entry must begin in a later volume.
    writeFileBytes(a, randomBytes(70000, 1));
    writeFileBytes(b, QByteArray());
    writeFileBytes(c, randomBytes(50000, 2));
    backup.setMaxSize(40000);
    backup.OnNeedDisk = [](TBackupFile *, std::uint16_t, bool &go) { go = true; };
    ASSERT_TRUE(backup.Backup({a, b, c}, path("multi.ovk")));
    // parseArchive reads the layout back; an empty error means it parsed.
    const ParsedArchive p = parseArchive(path("multi.ovk"));
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.entries.size(), 3u);
    EXPECT_GT(p.entries[2].segments.front().volume, 1); // the last file starts in a later volume

    const QString into = folder("into");
    ASSERT_TRUE(backup.Restore(path("multi.ovk"), into));
    EXPECT_EQ(readFileBytes(into + "/a.ovd"), randomBytes(70000, 1));
    // An empty entry still creates a file, of size zero.
    EXPECT_TRUE(QFileInfo(into + "/b.ovd").isFile());
    EXPECT_EQ(QFileInfo(into + "/b.ovd").size(), 0);
    EXPECT_EQ(readFileBytes(into + "/c.ovd"), randomBytes(50000, 2));
    EXPECT_EQ(filesIn(into), (QStringList{"a.ovd", "b.ovd", "c.ovd"}));
    EXPECT_EQ(backup.processedCount(), 3);
}

TEST_F(ArchiveTest, RestoreIntoFolderWithoutTrailingSeparator)
{
    const QString source = path("src/Stockora.ovd");
    folder("src");
    writeFileBytes(source, "data");
    const QString archive = path("b.ovk");
    ASSERT_TRUE(backup.Backup({source}, archive));
    const QString into = folder("data");
    // The restore must add the separator itself; the next call passes the folder with one already
    // there.
    ASSERT_FALSE(into.endsWith('/'));
    ASSERT_TRUE(backup.Restore(archive, into));
    EXPECT_EQ(readFileBytes(into + "/Stockora.ovd"), QByteArray("data"));
    ASSERT_TRUE(backup.Restore(archive, into + "/"));

    // With the full path the stored path (less its root) is kept below the folder.
    backup.setRestoreFullPath(true);
    // source is absolute, so full + source is the folder followed by the stored path, its leading
    // slash serving as the separator.
    const QString full = folder("full");
    ASSERT_TRUE(backup.Restore(archive, full));
    EXPECT_EQ(readFileBytes(full + source), QByteArray("data"));

    // A missing archive gives false at once, with no message.
    EXPECT_FALSE(backup.Restore(path("none.ovk"), into));
    EXPECT_TRUE(answered.errors.empty());
}

TEST_F(ArchiveTest, RestoreWithoutFolderUsesTheCurrentFolder)
{
    const QString source = path("src/x.ovd");
    folder("src");
    writeFileBytes(source, "x data");
    ASSERT_TRUE(backup.Backup({source}, path("b.ovk")));
    QFile::remove(source);
    const QString here = folder("here");
    stockora::test::ScopedCurrentDir cd(here.toStdString());
    // An empty folder means the current folder, not the folder the file was backed up from.
    ASSERT_TRUE(backup.Restore(path("b.ovk"), QString()));
    EXPECT_EQ(readFileBytes(here + "/x.ovd"), QByteArray("x data"));
    // Nothing went back to the stored location.
    EXPECT_FALSE(QFile::exists(source));
}

struct ModeCase {
    const char *label;
    TRestoreMode mode;
    bool targetExists;
    int targetAge; // seconds the target is older than the stored date (negative: newer)
    bool restored;
};

// rmNewer restores only when the target is older by at least the two-second resolution, so a same
// date or a newer target keeps the old file; rmExisting needs the target to exist and
// rmExistingNewer needs both; rmNoOverwrite restores only a missing target and rmAll always.
const ModeCase kModeCases[] = {
    {"allExisting", rmAll, true, -100, true},
    {"allMissing", rmAll, false, 0, true},
    {"noOverwriteExisting", rmNoOverwrite, true, 100, false},
    {"noOverwriteMissing", rmNoOverwrite, false, 0, true},
    {"newerSameDate", rmNewer, true, 0, false},
    {"newerTwoSecondsOlder", rmNewer, true, 2, true},
    {"newerNewerTarget", rmNewer, true, -2, false},
    {"newerMissing", rmNewer, false, 0, true},
    {"existingExisting", rmExisting, true, -100, true},
    {"existingMissing", rmExisting, false, 0, false},
    {"existingNewerOlder", rmExistingNewer, true, 2, true},
    {"existingNewerSame", rmExistingNewer, true, 0, false},
    {"existingNewerMissing", rmExistingNewer, false, 0, false},
};

class ModeTest : public ArchiveTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeTest, DecidesByExistenceAndDate)
{
    const ModeCase &mc = GetParam();
    const QString source = path("Stockora.ovd");
    writeFileBytes(source, "new contents");
    // An even second round-trips exactly through the packed date, so age comparisons are not off
    // by one second.
    const std::time_t stored = 1702000000; // an even second
    setMtime(source, stored);
    const QString archive = path("b.ovk");
    ASSERT_TRUE(backup.Backup({source}, archive));

    const QString into = folder("into");
    const QString target = into + "/Stockora.ovd";
    if (mc.targetExists) {
        writeFileBytes(target, "old");
        // targetAge 2 sets the target to 1701999998, two seconds older than the stored date.
        setMtime(target, stored - mc.targetAge);
    }
    backup.setRestoreMode(mc.mode);
    // Restore reports success even when the mode skips the file.
    ASSERT_TRUE(backup.Restore(archive, into));
    if (mc.restored) {
        EXPECT_EQ(readFileBytes(target), QByteArray("new contents"));
        EXPECT_EQ(mtimeOf(target), stored); // the stored date, not the time of restoring
    } else if (mc.targetExists) {
        EXPECT_EQ(readFileBytes(target), QByteArray("old"));
    } else {
        EXPECT_FALSE(QFile::exists(target));
    }
    // Only files actually restored are counted.
    EXPECT_EQ(backup.processedCount(), mc.restored ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeTest, ::testing::ValuesIn(kModeCases),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(ArchiveTest, RestoreEventsMayRenameOrSkip)
{
    const QString a = path("a.ovd"), b = path("b.ovd");
    writeFileBytes(a, "aaa");
    writeFileBytes(b, "bbb");
    ASSERT_TRUE(backup.Backup({a, b}, path("x.ovk")));
    const QString into = folder("into");
    std::vector<QString> restored;
    // name arrives as the full target path; changing it moves the file, and clearing doRestore
    // skips it.
    backup.OnRestoreFile = [&](TBackupFile *, QString &name, std::int32_t, bool &doRestore) {
        if (name.endsWith("a.ovd"))
            name = into + "/renamed.ovd";
        else
            doRestore = false;
    };
    // Called only for files actually written, with the final name and an open stream.
    backup.OnFileRestored = [&](TBackupFile *, QString &name, QIODevice *stream) {
        restored.push_back(name);
        EXPECT_TRUE(stream && stream->isOpen());
    };
    ASSERT_TRUE(backup.Restore(path("x.ovk"), into));
    EXPECT_EQ(restored, std::vector<QString>{into + "/renamed.ovd"});
    EXPECT_EQ(filesIn(into), QStringList{"renamed.ovd"});
    EXPECT_EQ(readFileBytes(into + "/renamed.ovd"), QByteArray("aaa"));
}

TEST_F(ArchiveTest, TargetThatCannotBeCreatedEndsWithCannotReadFile)
{
    const QString a = path("a.ovd");
    writeFileBytes(a, "aaa");
    ASSERT_TRUE(backup.Backup({a}, path("x.ovk")));
    // A folder where the file should go.
    const QString into = folder("into");
    // A folder in the file's place ends the restore with false and one dialog message, leaving the
    // folder and creating no file.
    folder("into/a.ovd");
    int finished = 0;
    backup.OnFileRestored = [&](TBackupFile *, QString &, QIODevice *) { ++finished; };
    EXPECT_FALSE(backup.Restore(path("x.ovk"), into));
    EXPECT_EQ(answered.errors, std::vector<QString>{QStringLiteral("Cannot read file")});
    EXPECT_TRUE(QFileInfo(into + "/a.ovd").isDir());
    EXPECT_EQ(filesIn(into), QStringList{});
    // A target folder that cannot exist (a file in the way).
    writeFileBytes(path("plain"), "x");
    answered.errors.clear();
    // plain is a file, so no folder can be made below it.
    EXPECT_FALSE(backup.Restore(path("x.ovk"), path("plain") + "/sub"));
    EXPECT_EQ(answered.errors, std::vector<QString>{QStringLiteral("Cannot read file")});
}

TEST_F(ArchiveTest, StoppedRestoreKeepsTheOldFile)
{
    const QString source = path("Stockora.ovd");
    writeFileBytes(source, textBytes(200000));
    ASSERT_TRUE(backup.Backup({source}, path("x.ovk")));
    const QString into = folder("into");
    writeFileBytes(into + "/Stockora.ovd", "old");
    int calls = 0;
    // Stopping on the third progress call halts mid-file; the restore returns false with no dialog
    // and the old file stays, with no temporary file beside it.
    backup.OnProgress = [&](TBackupFile *sender, const QString &, int, bool &) {
        if (++calls == 3)
            sender->Stop();
    };
    EXPECT_FALSE(backup.Restore(path("x.ovk"), into));
    EXPECT_TRUE(answered.errors.empty());
    EXPECT_EQ(readFileBytes(into + "/Stockora.ovd"), QByteArray("old"));
    EXPECT_EQ(filesIn(into), QStringList{"Stockora.ovd"});
}

TEST_F(ArchiveTest, CancelledVolumeKeepsTheOldFile)
{
    const QString source = path("Stockora.ovd");
    writeFileBytes(source, randomBytes(200000));
    backup.setMaxSize(60000);
    backup.OnNeedDisk = [](TBackupFile *, std::uint16_t, bool &go) { go = true; };
    ASSERT_TRUE(backup.Backup({source}, path("x.ovk")));
    const QString into = folder("into");
    writeFileBytes(into + "/Stockora.ovd", "old");

    // The second volume is missing: the disk is asked for until the user cancels.
    QFile::remove(path("x.002"));
    // Without OnNeedDisk the disk dialog is used; it answers yes twice, then no on the third ask.
    backup.OnNeedDisk = nullptr;
    int asks = 0;
    backup.setDiskDialog([&](const QString &t) {
        EXPECT_EQ(t, QStringLiteral("Please insert disk 2 and click OK to continue."));
        return ++asks < 3;
    });
    EXPECT_FALSE(backup.Restore(path("x.ovk"), into));
    // Cancelling the request for a missing volume is not reported as an error.
    EXPECT_EQ(asks, 3);
    EXPECT_TRUE(answered.errors.empty());
    EXPECT_EQ(readFileBytes(into + "/Stockora.ovd"), QByteArray("old"));
    EXPECT_EQ(filesIn(into), QStringList{"Stockora.ovd"});
}

TEST_F(ArchiveTest, RestoredFileKeepsTheReplacedFilesPermissions)
{
    const QString source = path("Stockora.ovd");
    writeFileBytes(source, "new");
    ASSERT_TRUE(backup.Backup({source}, path("x.ovk")));
    const QString into = folder("into");
    writeFileBytes(into + "/Stockora.ovd", "old");
    ::chmod((into + "/Stockora.ovd").toUtf8().constData(), 0640);
    // The replaced file's mode 0640 carries over to the restored file.
    ASSERT_TRUE(backup.Restore(path("x.ovk"), into));
    struct stat st {};
    ::stat((into + "/Stockora.ovd").toUtf8().constData(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A fixed umask of 022 makes the mode of a newly created file predictable; the old mask is put
    // back afterwards.
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(backup.Restore(path("x.ovk"), folder("fresh")));
    ::umask(mask);
    ::stat((path("fresh") + "/Stockora.ovd").toUtf8().constData(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

} // namespace
