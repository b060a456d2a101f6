#pragma once
// The database maintenance window: manual backup and restore of the database
// file, the automatic backup settings, and (created unseen) the daily backup
// at start-up and the backup at exit.

#include "backup/backup_rules.h"
#include "backup/backup_settings_store.h"
#include "kit/modal.h"
#include "model/app_database.h"

#include <QDialog>
#include <QSpinBox>
#include <QStringList>

#include <cstdint>
#include <memory>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QProgressBar;
class TBackupFile;

namespace kit {
class LineEdit;
class PushButton;
} // namespace kit

namespace stockora::backup {
class ReplacingBackup;

// An up-down number whose text cannot be typed into.
class UpDownEdit : public QSpinBox {
    Q_OBJECT
public:
    explicit UpDownEdit(QWidget *parent = nullptr);
    QLineEdit *edit() const { return lineEdit(); }
};
} // namespace stockora::backup

class TBackupForm : public QDialog {
    Q_OBJECT
public:
    // Reads the settings record into the controls, or creates it with the
    // controls' defaults, and commits. The database is open. Without a store
    // the settings live in the database's BackupRecord.
    explicit TBackupForm(QWidget *owner, orvaneDatabase &db = appDatabase,
                         stockora::backup::BackupSettingsStore *store = nullptr);
    ~TBackupForm() override;

    kit::PushButton *backup;
    kit::PushButton *restore;
    kit::PushButton *NoButton;
    kit::PushButton *helpButton;
    QGroupBox *group;
    QCheckBox *everytime;
    QCheckBox *everyday;
    QLineEdit *remainEdit;
    stockora::backup::UpDownEdit *totalBackup;
    kit::LineEdit *path;
    QProgressBar *ProgressBar1;
    TBackupFile *BackupFile1;
    kit::FileDialogSpec SaveDialog1;
    kit::FileDialogSpec OpenDialog1;
    // The hidden file list: the database file.
    QStringList fileList;

    int ShowModal();

    void backupClick();
    void restoreClick();
    void helpButtonClick();
    // Automatic backups of the window created unseen; both commit.
    void runDailyBackup();
    void runExitBackup();
    // One unsplit backup of the file list; "備份失敗." when it fails.
    bool backupToFile(const QString &name);

    // A manual backup or restore is running.
    bool isRunning() const { return running_; }
    // The archive name the writer was last given (its volumes follow it).
    const QString &baseName() const { return baseName_; }

    // The window's texts.
    static QString backupDone() { return QStringLiteral("備份完成."); }
    static QString backupFailed() { return QStringLiteral("備份失敗."); }
    static QString restoreDone() { return QStringLiteral("修復完成. 請從新執行程式."); }
    static QString restoreFailed() { return QStringLiteral("修復失敗. 請從新執行程式."); }
    static QString fileMissing() { return QStringLiteral("檔案不存在."); }
    static QString restoreQuestion() { return QStringLiteral("修復會取代現有的資料庫, 確定嗎?"); }
    static QString replaceQuestion(const QString &file) { return file + QStringLiteral("已存在, 取代它嗎?"); }
    static QString pathNotStorable(const QString &c) { return QStringLiteral("備份位置不能有字元 '") + c + QStringLiteral("'."); }
    static QString diskPrompt(unsigned disk) { return QStringLiteral("請輸入磁碟片#") + QString::number(disk); }

public slots:
    // Stores the settings when the user closes the window; refused while a
    // backup or restore runs.
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void BackupFile1NeedDisk(std::uint16_t disk, bool &continueOn);
    void BackupFile1Progress(int percent);
    void FormClose();
    void runAutomaticBackup(stockora::backup::AutomaticBackup kind);
    // The file list archived under a working name and moved over target when whole.
    bool writeArchive(const QString &target);
    void setRunning(bool running);
    stockora::backup::BackupSettings controlSettings(stockora::backup::BackupSettings settings) const;
    std::int32_t maxSizeFor(const QString &fileName) const;
    QString dataFolder() const;

    orvaneDatabase &db_;
    std::unique_ptr<stockora::backup::BackupSettingsStore> ownStore_;
    stockora::backup::BackupSettingsStore &store_;
    QString baseName_;
    stockora::backup::ReplacingBackup *job_ = nullptr; // the backup being written
    bool running_ = false;
    bool restoring_ = false;
    bool restored_ = false; // the database is closed; nothing more is stored
};
