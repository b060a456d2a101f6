/*
 * Tests the two automatic backups of the backup window: the daily one, which writes at most once
 * per local day, and the exit one, which writes whenever the exit flag is on. Each test seeds the
 * single backup record through setRecord, builds a window on the fixture's database, and runs one
 * or both backups. It then checks the record once the window has been destroyed. The fixture's
 * clock, `now`, decides the day. The rotation index picks the numbered file to write and wraps at
 * the rotation count.
 */
#include "backup_fixture.h"

#include "backup/backup_rules.h"

#include <algorithm>

using stockora::backup::localMidnight;

TEST_F(BackupWindowTest, FirstStartCreatesTheRecordAndWritesRotationFileZero)
{
    {
        // Building the first window on a fresh database creates the one backup record, holding the
        // defaults checked below: no date yet (-1), daily on, exit off, index 0 and a count of 7.
        TBackupForm form(nullptr, db);
        std::optional<BackupRecord> r = record();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->lastBackupDate.stamp, -1);
        EXPECT_FALSE(r->everytime);
        EXPECT_TRUE(r->everyday);
        EXPECT_EQ(r->lastBackup, 0);
        EXPECT_EQ(r->totalBackup, 7);
        EXPECT_EQ(storedPath(), QString());
        // No backup exists for this day yet, so the daily backup writes file 0. The index then
        // moves to 1, the next file to write, and the date becomes the local midnight of now.
        form.runDailyBackup();
    }
    EXPECT_EQ(backupFiles(), QStringList{QStringLiteral("Stockora0.ovk")});
    std::optional<BackupRecord> r = record();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->lastBackup, 1);
    EXPECT_EQ(r->lastBackupDate.stamp, localMidnight(now));

    // A second start the same day writes nothing.
    QFile::remove(file("Stockora0.ovk"));
    // Removing file 0 first lets backupFiles show whether this start writes anything. The start
    // time plus ten hours stays within the same local day, so the stored midnight still matches.
    now += 3600 * 10;
    {
        TBackupForm form(nullptr, db);
        form.runDailyBackup();
    }
    EXPECT_TRUE(backupFiles().isEmpty());
    EXPECT_EQ(record()->lastBackup, 1);

    // The next day writes the next file.
    now += 86400;
    {
        TBackupForm form(nullptr, db);
        form.runDailyBackup();
    }
    EXPECT_EQ(backupFiles(), QStringList{QStringLiteral("Stockora1.ovk")});
    // After file 1 is written, the index holds 2, and the date moves to the new day's midnight.
    EXPECT_EQ(record()->lastBackup, 2);
    EXPECT_EQ(record()->lastBackupDate.stamp, localMidnight(now));
}

TEST_F(BackupWindowTest, ExitBackupsRotateThroughTheFiles)
{
    { TBackupForm form(nullptr, db); }
    // Exit backups are on and daily backups off, with index 0 and three files in rotation. The
    // last date is set so the test can check that exit backups leave it unchanged.
    setRecord(true, false, 0, 3, "", 4711);
    std::vector<QString> written;
    // Four rounds over three files write indexes 0, 1 and 2, then wrap back to 0, which leaves a
    // stored index of 1. Clearing the folder first makes each round's single file the one that
    // round wrote.
    for (int i = 0; i < 4; ++i) {
        for (const QString &f : backupFiles())
            QFile::remove(file(f.toUtf8().constData()));
        TBackupForm form(nullptr, db);
        form.runExitBackup();
        form.runDailyBackup(); // everyday is off
        const QStringList files = backupFiles();
        ASSERT_EQ(files.size(), 1) << files.join(u',').toStdString();
        written.push_back(files.front());
    }
    EXPECT_EQ(written, (std::vector<QString>{QStringLiteral("Stockora0.ovk"), QStringLiteral("Stockora1.ovk"),
                                             QStringLiteral("Stockora2.ovk"), QStringLiteral("Stockora0.ovk")}));
    EXPECT_EQ(record()->lastBackup, 1);
    EXPECT_EQ(record()->lastBackupDate.stamp, 4711); // exit backups leave the date
}

TEST_F(BackupWindowTest, AutomaticBackupsGoToThePathFolderAndRestore)
{
    const QString folder = file("usb");
    ASSERT_TRUE(QDir().mkpath(folder));
    { TBackupForm form(nullptr, db); }
    // The folder is stored with blanks on both sides, yet the files are expected inside the folder
    // itself.
    const QByteArray spaced = (QStringLiteral("  ") + folder + QStringLiteral(" ")).toUtf8();
    // Both backups are on, at index 5 of 7. The daily backup writes file 5 and the exit backup
    // writes file 6, then the index wraps to 0.
    setRecord(true, true, 5, 7, spaced.constData());
    {
        TBackupForm form(nullptr, db);
        form.runDailyBackup();
        form.runExitBackup();
    }
    EXPECT_TRUE(backupFiles().isEmpty());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{QStringLiteral("Stockora5.ovk"), QStringLiteral("Stockora6.ovk")}));
    EXPECT_EQ(record()->lastBackup, 0);

    // The restore dialog starts there.
    TBackupForm form(nullptr, db);
    // No dialog answer is queued, so the fixture's handler cancels the dialog and only the spec it
    // was given is checked.
    form.restoreClick(); // cancelled
    ASSERT_EQ(dialogSpecs.size(), 1u);
    EXPECT_EQ(dialogSpecs[0].initialDir, folder);
    EXPECT_TRUE(exitCodes.empty());
}

TEST_F(BackupWindowTest, BrokenStoredCountIsClamped)
{
    { TBackupForm form(nullptr, db); }
    // Index 90 and a count of 0 are out of range. The window shows a count of 1 and writes file 0.
    // Then it stores index 0 with count 1, because the index wraps at the count.
    setRecord(true, false, 90, 0);
    {
        TBackupForm form(nullptr, db);
        EXPECT_EQ(form.totalBackup->value(), 1);
        form.runExitBackup();
    }
    EXPECT_EQ(backupFiles(), QStringList{QStringLiteral("Stockora0.ovk")});
    EXPECT_EQ(record()->lastBackup, 0);
    EXPECT_EQ(record()->totalBackup, 1);
}

TEST_F(BackupWindowTest, FailedAutomaticBackupSaysSoAndStillAdvances)
{
    { TBackupForm form(nullptr, db); }
    // The target folder does not exist, so the archive's error box and then the failure box
    // appear. BoxAnswers rejects both by default, and the index still moves from 2 to 3.
    setRecord(true, false, 2, 7, "/nonexistent-folder-for-backups");
    BoxAnswers boxes;
    {
        TBackupForm form(nullptr, db);
        form.runExitBackup();
    }
    EXPECT_EQ(boxes.texts, (std::vector<QString>{QStringLiteral("Cannot write to archive"), TBackupForm::backupFailed()}));
    EXPECT_EQ(record()->lastBackup, 3);
}

TEST_F(BackupWindowTest, FailedAutomaticBackupKeepsThePreviousFile)
{
    { TBackupForm form(nullptr, db); }
    setRecord(true, false, 0, 7);
    {
        TBackupForm form(nullptr, db);
        form.runExitBackup();
    }
    // Keeps the bytes of the first successful exit backup, to compare with the file after the
    // failed one.
    const QByteArray previous = bytesOf(file("Stockora0.ovk"));
    ASSERT_FALSE(previous.isEmpty());
    // Resetting the index to 0 makes the second backup target the same file.
    setRecord(true, false, 0, 7);
    BoxAnswers boxes;
    {
        TBackupForm form(nullptr, db);
        // Stopped after the first block: the archive stays incomplete.
        form.BackupFile1->OnProgress = [](TBackupFile *f, const QString &, TPercentage p, bool &) {
            if (p > 0)
                f->Stop();
        };
        form.runExitBackup();
    }
    EXPECT_EQ(boxes.texts, std::vector<QString>{TBackupForm::backupFailed()});
    EXPECT_EQ(bytesOf(file("Stockora0.ovk")), previous);
    EXPECT_EQ(backupFiles(), QStringList{QStringLiteral("Stockora0.ovk")});
}

TEST_F(BackupWindowTest, BackupsHoldTheWriteLockWhileTheFileIsCopied)
{
    { TBackupForm form(nullptr, db); }
    setRecord(true, false, 0, 7);
    // Wraps the window's own progress handler and still calls it. Each progress call records this
    // thread's write-access count, or 0 when the thread has no context.
    auto watchLock = [this](TBackupForm &form, std::vector<int> &seen) {
        TProgressEvent inner = form.BackupFile1->OnProgress;
        form.BackupFile1->OnProgress = [this, inner, &seen](TBackupFile *f, const QString &n, TPercentage p, bool &c) {
            dbDatabaseThreadContext *ctx = db.getThreadContext();
            seen.push_back(ctx ? ctx->writeAccess : 0);
            inner(f, n, p, c);
        };
    };
    // True once this thread holds neither read nor write access, or has no context at all.
    auto writerOff = [this] {
        dbDatabaseThreadContext *ctx = db.getThreadContext();
        return !ctx || (!ctx->writeAccess && !ctx->readAccess);
    };
    std::vector<int> automatic, manual;
    {
        TBackupForm form(nullptr, db);
        watchLock(form, automatic);
        form.runExitBackup();
        EXPECT_TRUE(writerOff());
    }
    {
        BoxAnswers boxes;
        dialogFiles = {file("manual.ovk")};
        TBackupForm form(nullptr, db);
        watchLock(form, manual);
        form.backupClick();
        EXPECT_EQ(boxes.texts, std::vector<QString>{TBackupForm::backupDone()});
        EXPECT_TRUE(writerOff());
    }
    for (const std::vector<int> *seen : {&automatic, &manual}) {
        // Both the automatic and the manual backup must report more than two progress calls, and
        // every call must have seen write access held.
        ASSERT_GT(seen->size(), 2u);
        EXPECT_TRUE(std::all_of(seen->begin(), seen->end(), [](int w) { return w > 0; }));
    }
}
