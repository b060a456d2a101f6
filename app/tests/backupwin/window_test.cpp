/*
 * Checks the backup window against a fixture database: its controls and default settings, when
 * closing stores the settings, how an unstorable path keeps it open, and which help pages it
 * opens. Settings are written only when a window that was shown is rejected. The next window built
 * on the same database reads them back.
 */
#include "backup_fixture.h"

#include "kit/desktop.h"
#include "kit/widgets.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QUrl>

TEST_F(BackupWindowTest, ControlsAndTexts)
{
    TBackupForm form(nullptr, db);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("備份"));
    EXPECT_EQ(form.size(), QSize(687, 271));
    EXPECT_EQ(form.font().pixelSize(), 19);
    EXPECT_EQ(form.backup->text(), QStringLiteral("執行備份"));
    EXPECT_EQ(form.restore->text(), QStringLiteral("執行修復 "));
    EXPECT_EQ(form.NoButton->text(), QStringLiteral("關閉"));
    EXPECT_EQ(form.helpButton->text(), QStringLiteral("說明"));
    EXPECT_EQ(form.group->title(), QStringLiteral("自動備份"));
    EXPECT_EQ(form.everytime->text(), QStringLiteral("每次離開"));
    EXPECT_EQ(form.everyday->text(), QStringLiteral("每日"));
    EXPECT_FALSE(form.everytime->isChecked());
    EXPECT_TRUE(form.everyday->isChecked());
    EXPECT_EQ(form.totalBackup->minimum(), 1);
    EXPECT_EQ(form.totalBackup->maximum(), 100);
    // A fresh record shows daily backups on, exit backups off, a count of 7 and an empty path.
    EXPECT_EQ(form.totalBackup->value(), 7);
    EXPECT_TRUE(form.remainEdit->isReadOnly());
    EXPECT_EQ(form.path->text(), QString());
    QStringList labels;
    for (QLabel *l : form.group->findChildren<QLabel *>())
        labels << l->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("保留數目:")));
    EXPECT_TRUE(labels.contains(QStringLiteral("備份位置:")));
    EXPECT_FALSE(form.ProgressBar1->isVisibleTo(&form));
    EXPECT_EQ(form.ProgressBar1->minimum(), 0);
    EXPECT_EQ(form.ProgressBar1->maximum(), 100);
    // Only the database file itself is archived.
    EXPECT_EQ(form.fileList, QStringList{databaseFile()});
    EXPECT_EQ(form.BackupFile1->BackupTitle(), QStringLiteral("Backup Orvane"));
    EXPECT_EQ(form.BackupFile1->CompressionLevel(), clFastest);
    EXPECT_EQ(form.BackupFile1->RestoreMode(), rmAll);
    EXPECT_FALSE(form.BackupFile1->RestoreFullPath());
    EXPECT_FALSE(form.BackupFile1->SaveFileID());
    EXPECT_EQ(form.OpenDialog1.fileName, QStringLiteral("Stockora"));
    EXPECT_EQ(form.SaveDialog1.fileName, QStringLiteral("Stockora"));

    // Stepping past either end stops at the spin box's range of 1 to 100.
    form.totalBackup->stepBy(200);
    EXPECT_EQ(form.totalBackup->value(), 100);
    form.totalBackup->stepBy(-500);
    EXPECT_EQ(form.totalBackup->value(), 1);
}

TEST_F(BackupWindowTest, ClosingStoresTheSettingsAndAnUnseenWindowDoesNot)
{
    { TBackupForm form(nullptr, db); }
    // The record's next index 4 and date 777 must come through the close unchanged, since the
    // window writes only its own fields.
    setRecord(false, true, 4, 7, "", 777);
    {
        TBackupForm form(nullptr, db);
        form.everytime->setChecked(true);
        form.path->setText(QStringLiteral("/somewhere"));
    } // never shown: nothing stored
    EXPECT_FALSE(record()->everytime);
    EXPECT_EQ(storedPath(), QString());
    {
        TBackupForm form(nullptr, db);
        form.show();
        form.everytime->setChecked(true);
        form.everyday->setChecked(false);
        form.totalBackup->setValue(12);
        form.path->setText(QStringLiteral("  /mnt/backups  "));
        // The close button rejects the dialog. That close stores the settings, with the path
        // trimmed of its blanks.
        form.NoButton->click();
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(form.result(), QDialog::Rejected);
    }
    std::optional<BackupRecord> r = record();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->everytime);
    EXPECT_FALSE(r->everyday);
    EXPECT_EQ(r->totalBackup, 12);
    EXPECT_EQ(r->lastBackup, 4);
    EXPECT_EQ(r->lastBackupDate.stamp, 777);
    EXPECT_EQ(storedPath(), QStringLiteral("/mnt/backups"));

    TBackupForm form(nullptr, db);
    EXPECT_TRUE(form.everytime->isChecked());
    EXPECT_FALSE(form.everyday->isChecked());
    EXPECT_EQ(form.totalBackup->value(), 12);
    EXPECT_EQ(form.path->text(), QStringLiteral("/mnt/backups"));
}

TEST_F(BackupWindowTest, PathTheDatabaseCannotHoldKeepsTheWindowOpen)
{
    TBackupForm form(nullptr, db);
    form.show();
    form.path->setText(QStringLiteral("/backups/\U0001F600"));
    {
        BoxAnswers boxes;
        form.reject();
        // The box names the one character that cannot be stored.
        EXPECT_EQ(boxes.texts, std::vector<QString>{TBackupForm::pathNotStorable(QStringLiteral("\U0001F600"))});
    }
    // The refused close leaves the window open and the record's path untouched. A path of CJK
    // characters is then accepted and the window closes.
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(storedPath(), QString());
    form.path->setText(QStringLiteral("/backups/備份"));
    form.reject();
    EXPECT_FALSE(form.isVisible());
}

TEST_F(BackupWindowTest, HelpOpensThePagesThatExist)
{
    ASSERT_TRUE(QDir().mkpath(file("help")));
    ASSERT_TRUE(QDir().mkpath(file("server_help")));
    writeBytes(file("help/BackupForm.htm"), "<html/>");
    writeBytes(file("server_help/backup.htm"), "<html/>");
    std::vector<QString> opened;
    kit::ScopedDesktopOpener opener([&](const QUrl &url) {
        opened.push_back(url.toLocalFile());
        // Records each page instead of opening it and reports success.
        return true;
    });
    TBackupForm form(nullptr, db);
    form.helpButton->click();
    // Both help pages exist, so both are opened, the local one first.
    EXPECT_EQ(opened, (std::vector<QString>{file("help/BackupForm.htm"), file("server_help/backup.htm")}));
}
