/*
 * Tests the manual backup and restore buttons of the backup window on a database seeded with two
 * suppliers, one company and two orders. Queued file-dialog answers and BoxAnswers answer for the
 * user. contents() reads back names and order numbers, so a restored database can be compared with
 * the state taken before the backup. A restore that gets past its question closes the database and
 * ends the process with code 0, even when it fails, so tests call reopen() before reading again.
 * Capping freeBytes forces a backup split over numbered volumes.
 */
#include "table_access.h"
#include "backup_fixture.h"

#include "boxes/yes_no_form.h"
#include "kit/stored_text.h"
#include "kit/widgets.h"

#include <QLabel>
#include <QProgressBar>

#include <cstring>
#include <sys/stat.h>

namespace {

// Returns the inode number of the file, or 0 when stat fails. A file replaced by another file gets
// a new inode, while a file rewritten in place keeps its own.
ino_t inodeOf(const QString &name)
{
    struct stat st {};
    return ::stat(QFile::encodeName(name).constData(), &st) == 0 ? st.st_ino : 0;
}

// What the records of the test database say, for comparing a restored file.
struct Contents {
    QStringList suppliers;
    QStringList companies;
    std::vector<int> orders;
    // The defaulted equality compares the three lists element by element, order included.
    bool operator==(const Contents &) const = default;
};

} // namespace

class ManualBackupTest : public BackupWindowTest {
protected:
    void SetUp() override
    {
        BackupWindowTest::SetUp();
        // One name is non-ASCII and one contains an ampersand. Both pass through encodeStored here
        // and through decodeStored in contents().
        addSupplier("油漆行");
        addSupplier("Paint & Co");
        Company c{};
        c.name = "雲朗坊";
        tableAccess::insert(db, c);
        addOrder(20240001, "first");
        addOrder(20240002, "second");
        db.commit();
    }

    void addSupplier(const char *name)
    {
        // `stored` must live until the insert below, since `s.name` points into its bytes.
        const QByteArray stored = kit::encodeStored(QString::fromUtf8(name)).bytes;
        Supplier s{};
        s.name = stored.constData();
        s.contact = s.tel = s.fax = s.address = s.remark = s.id = s.pid = "";
        tableAccess::insert(db, s);
    }
    // Through the engine's insert, which files the order under its date too.
    void addOrder(int32_t number, const char *remark)
    {
        PO o{};
        o.transDate = orvaneDateTime(2024, 3, 1, 0, 0, 0);
        o.id = number;
        o.remark = remark;
        o.remark2 = "";
        tableAccess::insert(db, o);
    }
    Contents contents()
    {
        Contents c;
        for (oid_t id : tableAccess::ids<Supplier>(db)) {
            Supplier s{};
            tableAccess::fetch(db, id, s);
            c.suppliers << kit::decodeStored(s.name);
        }
        for (oid_t id : tableAccess::ids<Company>(db)) {
            Company r{};
            tableAccess::fetch(db, id, r);
            c.companies << kit::decodeStored(r.name);
        }
        for (oid_t id : tableAccess::ids<PO>(db)) {
            PO o{};
            tableAccess::fetch(db, id, o);
            c.orders.push_back(o.id);
        }
        // The commit ends the transaction that the fetches above ran in.
        db.commit();
        return c;
    }
    // A manual backup to `name` answered with OK everywhere.
    void backupTo(const QString &name)
    {
        BoxAnswers boxes;
        // Accepting every box also answers yes to the question about replacing an existing file.
        boxes.otherwise = true;
        dialogFiles = {name};
        TBackupForm form(nullptr, db);
        form.backupClick();
        ASSERT_FALSE(boxes.texts.empty());
        ASSERT_EQ(boxes.texts.back(), TBackupForm::backupDone());
    }
};

TEST_F(ManualBackupTest, BackupAndRestoreRoundTrip)
{
    const Contents before = contents();
    BoxAnswers boxes;
    // This answers the save dialog of the backup.
    dialogFiles = {file("manual.ovk")};
    {
        TBackupForm form(nullptr, db);
        form.backupClick();
        ASSERT_EQ(dialogSpecs.size(), 1u);
        EXPECT_EQ(dialogSpecs[0].mode, kit::FileDialogSpec::Save);
        EXPECT_EQ(dialogSpecs[0].title, QStringLiteral("請輸入備份檔案"));
        EXPECT_EQ(dialogSpecs[0].filter, QStringLiteral("翠岑備份檔案|*.ovk"));
        EXPECT_EQ(dialogSpecs[0].defaultExt, QStringLiteral(".ovk"));
        EXPECT_EQ(dialogSpecs[0].fileName, QStringLiteral("Stockora"));
        // Once backupClick returns, the progress bar is hidden again and the backup button
        // enabled.
        EXPECT_FALSE(form.ProgressBar1->isVisible());
        EXPECT_TRUE(form.backup->isEnabled());
    }
    EXPECT_EQ(boxes.texts, std::vector<QString>{TBackupForm::backupDone()});
    EXPECT_EQ(backupFiles(), QStringList{QStringLiteral("manual.ovk")});

    // The lock is released: the database takes changes after the backup.
    addSupplier("after the backup");
    db.commit();
    // The database now differs from `before`, so matching it after the restore shows the backup's
    // state came back.
    ASSERT_NE(contents(), before);

    BoxAnswers restoreBoxes;
    restoreBoxes.accept();
    dialogFiles = {file("manual.ovk")};
    const ino_t inode = inodeOf(databaseFile());
    {
        TBackupForm form(nullptr, db);
        form.restoreClick();
        // The restore has already closed the database while the window is still alive.
        EXPECT_FALSE(db.isOpen());
        // After the restore the window stores nothing, also when it closes.
        form.done(QDialog::Rejected);
    }
    ASSERT_EQ(dialogSpecs.size(), 2u);
    EXPECT_EQ(dialogSpecs[1].mode, kit::FileDialogSpec::Open);
    EXPECT_EQ(dialogSpecs[1].filter, QStringLiteral("Orvane Backup File|*.ovk"));
    EXPECT_EQ(dialogSpecs[1].defaultExt, QStringLiteral(".ovk"));
    // The open dialog starts in the test folder, which is the current directory and holds the
    // database.
    EXPECT_EQ(dialogSpecs[1].initialDir, QString::fromStdString(dir.path().string()));
    EXPECT_EQ(restoreBoxes.texts, (std::vector<QString>{TBackupForm::restoreQuestion(), TBackupForm::restoreDone()}));
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    // A new inode means the database file was swapped for another file, not rewritten in place.
    EXPECT_NE(inodeOf(databaseFile()), inode);

    reopen();
    EXPECT_EQ(contents(), before);
}

TEST_F(ManualBackupTest, RestoreAnsweredNoOrMissingChangesNothing)
{
    backupTo(file("manual.ovk"));
    addSupplier("after the backup");
    db.commit();
    const Contents now = contents();
    {
        BoxAnswers boxes;
        // Answering no to the question leaves only that question shown.
        boxes.reject();
        dialogFiles = {file("manual.ovk")};
        TBackupForm form(nullptr, db);
        form.restoreClick();
        EXPECT_EQ(boxes.texts, std::vector<QString>{TBackupForm::restoreQuestion()});
    }
    {
        BoxAnswers boxes;
        // For a missing file, only the missing-file box appears, before any question.
        dialogFiles = {file("nothing-here.ovk")};
        TBackupForm form(nullptr, db);
        form.restoreClick();
        EXPECT_EQ(boxes.texts, std::vector<QString>{TBackupForm::fileMissing()});
    }
    {
        BoxAnswers boxes;
        // With no answer queued, the open dialog is cancelled and no box appears.
        TBackupForm form(nullptr, db); // the dialog is cancelled
        form.restoreClick();
        EXPECT_TRUE(boxes.texts.empty());
    }
    EXPECT_TRUE(db.isOpen());
    EXPECT_TRUE(exitCodes.empty());
    EXPECT_EQ(contents(), now);
}

TEST_F(ManualBackupTest, DamagedArchiveFailsAndKeepsTheDatabase)
{
    backupTo(file("good.ovk"));
    const QByteArray good = bytesOf(file("good.ovk"));
    ASSERT_GT(good.size(), 200);
    const Contents before = contents();

    QByteArray badMagic = good;
    // Finds the four-byte marker. Changing its first byte gives a file with a wrong magic, and the
    // bytes just after it hold the first chunk's count.
    const qsizetype magic = badMagic.indexOf(QByteArray("EC2\0", 4));
    ASSERT_GT(magic, 0);
    badMagic[magic] = 'X';
    QByteArray badChunk = good;
    // The first chunk's count, after the magic, made larger than a block.
    badChunk[magic + 4] = char(0x00);
    badChunk[magic + 5] = char(0x00);
    badChunk[magic + 6] = char(0x01);
    badChunk[magic + 7] = char(0x00);

    // Each case expects the restore question, then the archive's own error text, then the failure
    // box. A header that is too short and an empty file cannot be read. A half file, a broken
    // magic and an oversized chunk count are each reported as an invalid archive type.
    struct Case {
        const char *name;
        QByteArray bytes;
        QString error;
    } cases[] = {
        {"short header", QByteArray("\x02\x00", 2), QStringLiteral("Cannot read archive")},
        {"empty file", QByteArray(), QStringLiteral("Cannot read archive")},
        {"truncated", good.left(good.size() / 2), QStringLiteral("Invalid archive type")},
        {"bad magic", badMagic, QStringLiteral("Invalid archive type")},
        {"chunk too long", badChunk, QStringLiteral("Invalid archive type")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(file("bad.ovk"), c.bytes);
        // Cleared so each case checks its own single process end.
        exitCodes.clear();
        BoxAnswers boxes;
        boxes.accept();
        dialogFiles = {file("bad.ovk")};
        const ino_t inode = inodeOf(databaseFile());
        {
            TBackupForm form(nullptr, db);
            form.restoreClick();
        }
        EXPECT_EQ(inodeOf(databaseFile()), inode); // never replaced
        EXPECT_EQ(boxes.texts, (std::vector<QString>{TBackupForm::restoreQuestion(), c.error, TBackupForm::restoreFailed()}));
        EXPECT_EQ(exitCodes, std::vector<int>{0});
        EXPECT_FALSE(db.isOpen());
        EXPECT_EQ(backupFiles(), (QStringList{QStringLiteral("bad.ovk"), QStringLiteral("good.ovk")}));
        // No hidden `.restore*` file may be left in the folder after the failure.
        EXPECT_EQ(QDir(QString::fromStdString(dir.path().string())).entryList({QStringLiteral(".restore*")}, QDir::Files | QDir::Hidden),
                  QStringList());
        // The failed restore closed the database, so it is reopened before its records are
        // compared.
        reopen();
        EXPECT_EQ(contents(), before);
    }
}

TEST_F(ManualBackupTest, ExistingFileIsAskedAboutAndReplacedOnlyOnYes)
{
    writeBytes(file("old.ovk"), "old");
    {
        BoxAnswers boxes;
        boxes.reject();
        dialogFiles = {file("old.ovk")};
        TBackupForm form(nullptr, db);
        form.backupClick();
        // The replace question is the full path followed by a fixed suffix, the same text that
        // replaceQuestion gives below.
        EXPECT_EQ(boxes.texts, std::vector<QString>{file("old.ovk") + QStringLiteral("已存在, 取代它嗎?")});
    }
    // After the no, the old bytes are untouched.
    EXPECT_EQ(bytesOf(file("old.ovk")), "old");
    {
        BoxAnswers boxes;
        boxes.accept();
        dialogFiles = {file("old.ovk")};
        TBackupForm form(nullptr, db);
        form.backupClick();
        EXPECT_EQ(boxes.texts, (std::vector<QString>{TBackupForm::replaceQuestion(file("old.ovk")), TBackupForm::backupDone()}));
    }
    // After the yes, the three old bytes have become a full archive.
    EXPECT_GT(bytesOf(file("old.ovk")).size(), 100);
    EXPECT_EQ(backupFiles(), QStringList{QStringLiteral("old.ovk")});
}

TEST_F(ManualBackupTest, CancelledDiskPromptFailsAndKeepsThePreviousBackup)
{
    backupTo(file("big.ovk"));
    const QByteArray previous = bytesOf(file("big.ovk"));
    freeBytes = 17000; // the first volume holds no block
    BoxAnswers boxes;
    boxes.accept(); // replace
    boxes.reject(); // 取消 at the disk prompt
    QString no, yes;
    bool lockedOut = false;
    TBackupForm form(nullptr, db);
    form.show();
    // While the volume-2 prompt is on screen, this reads its button captions and tries to close
    // the window. It then records whether the window stays shown, with all buttons disabled, the
    // progress bar visible and the backup still running.
    boxes.onShow = [&](QDialog &d) {
        if (auto *prompt = qobject_cast<TYesNoForm *>(&d); prompt && prompt->msg->text().startsWith(QStringLiteral("請輸入"))) {
            no = prompt->NoButton->text();
            yes = prompt->YesButton->text();
            form.reject(); // refused while the backup runs
            lockedOut = form.isVisible() && !form.backup->isEnabled() && !form.restore->isEnabled()
                && !form.NoButton->isEnabled() && form.ProgressBar1->isVisible() && form.isRunning();
        }
    };
    dialogFiles = {file("big.ovk")};
    form.backupClick();
    EXPECT_EQ(boxes.texts, (std::vector<QString>{TBackupForm::replaceQuestion(file("big.ovk")),
                                                 QStringLiteral("請輸入磁碟片#2"), TBackupForm::backupFailed()}));
    EXPECT_EQ(no, QStringLiteral("取消"));
    EXPECT_EQ(yes, QStringLiteral("確定"));
    EXPECT_TRUE(lockedOut);
    EXPECT_TRUE(form.backup->isEnabled());
    EXPECT_FALSE(form.ProgressBar1->isVisible());
    // The cancelled split backup leaves the earlier file byte for byte and no volume files beside
    // it.
    EXPECT_EQ(bytesOf(file("big.ovk")), previous);
    EXPECT_EQ(backupFiles(), QStringList{QStringLiteral("big.ovk")});
    form.hide();
}

TEST_F(ManualBackupTest, SplitBackupRestoresFromItsVolumes)
{
    const Contents before = contents();
    // Room for a few blocks per volume: the database is split over several.
    freeBytes = 16484 + 1024 + 600;
    // A stale volume 003 from an older backup must be overwritten by the new backup's third
    // volume.
    writeBytes(file("split.003"), "a stale volume of an older backup");
    std::vector<QString> prompts;
    {
        BoxAnswers boxes;
        boxes.otherwise = true;
        dialogFiles = {file("split.ovk")};
        TBackupForm form(nullptr, db);
        form.backupClick();
        ASSERT_FALSE(boxes.texts.empty());
        EXPECT_EQ(boxes.texts.back(), TBackupForm::backupDone());
        // Every box except the last is a disk prompt.
        prompts.assign(boxes.texts.begin(), boxes.texts.end() - 1);
    }
    ASSERT_GE(prompts.size(), 2u);
    QStringList expected{QStringLiteral("split.ovk")};
    // Prompt i asks for disk i + 2 and adds a volume with that number padded to three digits, so
    // the first prompt adds split.002.
    for (size_t i = 0; i < prompts.size(); ++i) {
        EXPECT_EQ(prompts[i], TBackupForm::diskPrompt(unsigned(i + 2)));
        expected << QStringLiteral("split.%1").arg(i + 2, 3, 10, QChar(u'0'));
    }
    // Sorted to match the name order of backupFiles.
    expected.sort();
    EXPECT_EQ(backupFiles(), expected);
    EXPECT_NE(bytesOf(file("split.003")), "a stale volume of an older backup");

    addSupplier("after the backup");
    db.commit();
    // The restore runs with the real free space.
    freeBytes.reset();
    BoxAnswers boxes;
    boxes.otherwise = true;
    dialogFiles = {file("split.ovk")};
    {
        TBackupForm form(nullptr, db);
        form.restoreClick();
    }
    // The boxes are the question, one prompt for each extra volume, and the done box.
    ASSERT_EQ(boxes.texts.size(), prompts.size() + 2);
    EXPECT_EQ(boxes.texts.back(), TBackupForm::restoreDone());
    // The restore asked for every volume and deleted none of them.
    EXPECT_EQ(backupFiles(), expected);
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    reopen();
    EXPECT_EQ(contents(), before);
}

TEST_F(ManualBackupTest, RestoreCancelledAtADiskPromptFails)
{
    // The same cap as the split test, so this backup also spans several volumes.
    freeBytes = 16484 + 1024 + 600;
    backupTo(file("split.ovk"));
    const Contents before = contents();
    freeBytes.reset();
    BoxAnswers boxes;
    boxes.accept(); // the question
    boxes.reject(); // 取消 at disk 2
    dialogFiles = {file("split.ovk")};
    {
        TBackupForm form(nullptr, db);
        form.restoreClick();
    }
    EXPECT_EQ(boxes.texts, (std::vector<QString>{TBackupForm::restoreQuestion(), TBackupForm::diskPrompt(2),
                                                 TBackupForm::restoreFailed()}));
    // Cancelling at disk 2 leaves that volume in place, and the database keeps the backup's
    // contents.
    EXPECT_TRUE(QFileInfo::exists(file("split.002")));
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    reopen();
    EXPECT_EQ(contents(), before);
}

TEST_F(ManualBackupTest, TheDatabaseFileIsNeverATarget)
{
    const Contents before = contents();
    BoxAnswers boxes;
    boxes.otherwise = true;
    // The save dialog is answered with the open database's own file. Only the failure box appears,
    // no backup file is written, and the reopened database still holds its records.
    dialogFiles = {databaseFile()};
    {
        TBackupForm form(nullptr, db);
        form.backupClick();
    }
    EXPECT_EQ(boxes.texts, std::vector<QString>{TBackupForm::backupFailed()});
    EXPECT_TRUE(backupFiles().isEmpty());
    reopen();
    EXPECT_EQ(contents(), before);
}
