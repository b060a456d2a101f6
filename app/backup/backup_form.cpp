/*
 * A backup dialog that builds its controls and archive component in the constructor, then loads
 * the automatic backup settings from the store or seeds the store from the control defaults. A
 * manual backup locks the database and archives the file list under a working name through
 * ReplacingBackup, which moves it over the target; the component's need-disk callback starts each
 * further volume. A restore closes the database, extracts the archive into the data folder and
 * ends the process. Automatic backups take and advance the rotation from the stored settings
 * before writing one unsplit archive, and closing a visible dialog writes the controls back. The
 * flags running_, restoring_ and restored_ decide which clicks and closes still act.
 */
#include "backup/backup_form.h"

#include "backup/backup_file.h"
#include "backup/backup_notice.h"
#include "backup/backup_record_store.h"
#include "backup/backup_seams.h"
#include "backup/replacing_backup.h"
#include "kit/desktop.h"
#include "kit/fonts.h"
#include "kit/stored_text.h"
#include "kit/widgets.h"
#include "orvaneDatabase.h"
#include "boxes/boxes.h"
#include "boxes/yes_no_form.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>

#include <exception>
#include <memory>

using namespace stockora::backup;

namespace {

const QString kDatabaseName = QStringLiteral("Stockora");

} // namespace

namespace stockora::backup {

UpDownEdit::UpDownEdit(QWidget *parent) : QSpinBox(parent)
{
    // With the text read-only, the count changes only by stepping, so it stays within the range
    // the constructor sets.
    lineEdit()->setReadOnly(true);
}

} // namespace stockora::backup

// ownStore_ is declared before store_, so the fallback store already exists when store_ binds to
// it; when the caller passes a store, ownStore_ stays null.
TBackupForm::TBackupForm(QWidget *owner, orvaneDatabase &db, BackupSettingsStore *store)
    : QDialog(owner), db_(db),
      ownStore_(store ? nullptr : std::make_unique<BackupRecordStore>()),
      store_(store ? *store : *ownStore_)
{
    setWindowTitle(QStringLiteral("備份"));
    setFixedSize(687, 271);
    setFont(kit::mingFont(19));

    group = new QGroupBox(QStringLiteral("自動備份"), this);
    group->setGeometry(16, 12, 430, 200);
    everytime = new QCheckBox(QStringLiteral("每次離開"), group);
    everytime->setGeometry(16, 32, 180, 30);
    everytime->setChecked(false);
    everyday = new QCheckBox(QStringLiteral("每日"), group);
    everyday->setGeometry(16, 68, 180, 30);
    everyday->setChecked(true);
    auto *remainLabel = new QLabel(QStringLiteral("保留數目:"), group);
    remainLabel->setGeometry(16, 108, 100, 30);
    totalBackup = new UpDownEdit(group);
    totalBackup->setGeometry(120, 106, 80, 32);
    // These are the same 1..100 bounds that clampTotalBackup applies to stored values.
    totalBackup->setRange(kMinTotalBackup, kMaxTotalBackup);
    totalBackup->setValue(kDefaultTotalBackup);
    remainEdit = totalBackup->edit();
    auto *pathLabel = new QLabel(QStringLiteral("備份位置:"), group);
    pathLabel->setGeometry(16, 150, 100, 30);
    path = new kit::LineEdit(group);
    path->setGeometry(120, 148, 294, 32);

    backup = new kit::PushButton(QStringLiteral("執行備份"), this);
    backup->setGeometry(470, 20, 196, 38);
    restore = new kit::PushButton(QStringLiteral("執行修復 "), this);
    restore->setGeometry(470, 68, 196, 38);
    helpButton = new kit::PushButton(QStringLiteral("說明"), this);
    helpButton->setGeometry(470, 116, 196, 38);
    NoButton = new kit::PushButton(QStringLiteral("關閉"), this);
    NoButton->setGeometry(470, 164, 196, 38);
    connect(backup, &QPushButton::clicked, this, [this] { backupClick(); });
    connect(restore, &QPushButton::clicked, this, [this] { restoreClick(); });
    connect(helpButton, &QPushButton::clicked, this, [this] { helpButtonClick(); });
    connect(NoButton, &QPushButton::clicked, this, [this] { reject(); });

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setGeometry(0, 247, 687, 24);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->hide();

    BackupFile1 = new TBackupFile(this);
    BackupFile1->setBackupTitle(QStringLiteral("Backup Orvane"));
    BackupFile1->setBackupMode(bmAll);
    BackupFile1->setCompressionLevel(clFastest);
    BackupFile1->setRestoreMode(rmAll);
    // Each run sets its own volume size before it starts; the restore sets 0 again.
    BackupFile1->setMaxSize(0);
    BackupFile1->setSetArchiveFlag(true);
    BackupFile1->setRestoreFullPath(false);
    BackupFile1->setSaveFileID(false);
    // Only the bar moves; the file name and the abort flag passed by the component are left
    // untouched.
    BackupFile1->OnProgress = [this](TBackupFile *, const QString &, TPercentage percent, bool &) {
        BackupFile1Progress(percent);
    };
    BackupFile1->OnNeedDisk = [this](TBackupFile *, std::uint16_t disk, bool &continueOn) {
        BackupFile1NeedDisk(disk, continueOn);
    };
    // The component's errors go through the modal seam like every other box.
    BackupFile1->setErrorDialog([this](const QString &text) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok, this);
        kit::execModal(box);
    });

    SaveDialog1.mode = kit::FileDialogSpec::Save;
    SaveDialog1.title = QStringLiteral("請輸入備份檔案");
    SaveDialog1.filter = QStringLiteral("翠岑備份檔案|*.ovk");
    SaveDialog1.defaultExt = QStringLiteral(".ovk");
    OpenDialog1.mode = kit::FileDialogSpec::Open;
    OpenDialog1.filter = QStringLiteral("Orvane Backup File|*.ovk");
    OpenDialog1.defaultExt = QStringLiteral(".ovk");

    // A stored record is clamped before it reaches the controls, so a stored count of 0 shows as
    // 1. With no record, one is inserted from the control defaults with no date and index 0, and
    // the commit ends the store's lock.
    if (std::optional<BackupSettings> stored = store_.read(false)) {
        const BackupSettings settings = clampedSettings(*stored);
        everytime->setChecked(settings.everytime);
        everyday->setChecked(settings.everyday);
        totalBackup->setValue(settings.totalBackup);
        path->setText(settings.path);
    } else {
        store_.insert(controlSettings(BackupSettings{}));
    }
    db_.commit();

    SaveDialog1.fileName = kDatabaseName;
    OpenDialog1.fileName = kDatabaseName;
    fileList.clear();
    // The one archived file is the database name plus .ovd in the data folder.
    fileList << dataFolder() + u'/' + kDatabaseName + QStringLiteral(".ovd");
}

TBackupForm::~TBackupForm() = default;

int TBackupForm::ShowModal()
{
    return kit::execModal(*this);
}

QString TBackupForm::dataFolder() const
{
    const std::string &folder = db_.getDataFolder();
    QString result = folder.empty() ? kit::dataFolder() : QString::fromStdString(folder);
    // Trailing slashes are dropped but a lone "/" is kept, e.g. "/data//" becomes "/data", so
    // callers can append '/' and a name.
    while (result.size() > 1 && result.endsWith(u'/'))
        result.chop(1);
    return result;
}

// Only the four control fields are overwritten; the date and rotation index pass through from
// settings, which is why FormClose passes the stored record in.
BackupSettings TBackupForm::controlSettings(BackupSettings settings) const
{
    settings.everytime = everytime->isChecked();
    settings.everyday = everyday->isChecked();
    settings.totalBackup = totalBackup->value();
    settings.path = path->text().trimmed();
    return settings;
}

std::int32_t TBackupForm::maxSizeFor(const QString &fileName) const
{
    // A folder whose free space cannot be asked is not split; a write that
    // fails is still reported by the archive.
    const std::optional<std::uint64_t> free = freeSpaceOf(fileName);
    return free ? maxSizeForFreeBytes(*free) : kUnsplitMaxSize;
}

// Disabling backup, restore and close keeps a second run from starting mid-run; done() also
// refuses to close while running_ is set.
void TBackupForm::setRunning(bool running)
{
    running_ = running;
    backup->setEnabled(!running);
    restore->setEnabled(!running);
    NoButton->setEnabled(!running);
    ProgressBar1->setValue(0);
    ProgressBar1->setVisible(running);
}

// The job lives only for this call, so job_ points at it only until the reset below;
// BackupFile1NeedDisk reads job_ and baseName_ while Backup runs. Success needs both the archive
// write and the commit that moves the working file over target.
bool TBackupForm::writeArchive(const QString &target)
{
    ReplacingBackup job(target);
    baseName_ = job.workingName();
    job_ = &job;
    bool ok = false;
    if (!job.ok())
        BackupFile1->MessageError(4); // the folder takes no new file
    else
        ok = BackupFile1->Backup(fileList, job.workingName()) && job.commit();
    job_ = nullptr;
    return ok;
}

void TBackupForm::backupClick()
{
    // restored_ stays set after a restore because the database is closed by then.
    if (running_ || restored_)
        return;
    const std::optional<QString> chosen = kit::runFileDialog(this, SaveDialog1);
    if (!chosen || chosen->isEmpty())
        return;
    const QString fileName = QFileInfo(*chosen).absoluteFilePath();
    // The archive would be renamed over the very file it copies.
    const QString canonical = QFileInfo(fileName).canonicalFilePath();
    for (const QString &source : fileList) {
        if (!canonical.isEmpty() && QFileInfo(source).canonicalFilePath() == canonical) {
            showNotice(backupFailed(), this);
            return;
        }
    }
    // The old file is replaced only once the new one is complete.
    if (QFileInfo::exists(fileName) && !askYesNo(replaceQuestion(*chosen), this))
        return;

    kit::BusyCursor cursor(kit::BusyCursor::AppStarting);
    // The volume size follows the target drive's free space, e.g. 10000 free bytes gives 8976-byte
    // volumes and a disk prompt once one is full.
    BackupFile1->setMaxSize(maxSizeFor(fileName));
    setRunning(true);
    // The write lock keeps the file still while it is copied.
    db_.commit();
    // The commit before ends earlier work; the commit after the write releases the lock.
    db_.lock();
    const bool ok = writeArchive(fileName);
    db_.commit();
    setRunning(false);
    showNotice(ok ? backupDone() : backupFailed(), this);
    cursor.restore();
}

void TBackupForm::BackupFile1NeedDisk(std::uint16_t disk, bool &continueOn)
{
    // Declining sets continueOn false and skips the volume setup below.
    auto box = std::make_unique<TYesNoForm>(this);
    box->setMessage(diskPrompt(disk));
    box->NoButton->setText(QStringLiteral("取消"));
    box->YesButton->setText(QStringLiteral("確定"));
    if (kit::execModal(*box) != QDialog::Accepted) {
        continueOn = false;
        return;
    }
    // A restore reads the volume asked for: nothing is deleted then.
    if (!restoring_) {
        // For a backup the file of the new volume is removed first and the size is measured again
        // for the drive holding baseName_; e.g. disk 2 of "a.ovk" is "a.002". job_ is null outside
        // writeArchive, so only a manual or automatic archive write reports the volume.
        const QString next = archiveVolumeName(baseName_, disk);
        if (QFileInfo::exists(next))
            QFile::remove(next);
        if (job_)
            job_->volumeStarted(disk);
        BackupFile1->setMaxSize(maxSizeFor(baseName_));
    }
    continueOn = true;
}

void TBackupForm::BackupFile1Progress(int percent)
{
    ProgressBar1->setValue(percent);
}

void TBackupForm::restoreClick()
{
    if (running_ || restored_)
        return;
    const QString folder = path->text().trimmed();
    // The open dialog starts in the automatic backup folder, or in the data folder when the field
    // is blank.
    OpenDialog1.initialDir = folder.isEmpty() ? dataFolder() : folder;
    const std::optional<QString> chosen = kit::runFileDialog(this, OpenDialog1);
    if (!chosen || chosen->isEmpty())
        return;
    if (!QFileInfo::exists(*chosen)) {
        showNotice(fileMissing(), this);
        return;
    }
    if (!askYesNo(restoreQuestion(), this))
        return;

    kit::BusyCursor cursor(kit::BusyCursor::AppStarting);
    // 0 is the never-split size, as maxSizeForFreeBytes notes.
    BackupFile1->setMaxSize(0);
    setRunning(true);
    // restoring_ makes the need-disk handler leave volumes alone; restored_ is set as soon as the
    // database closes, so no later click or close touches it.
    restoring_ = true;
    const QString target = dataFolder();
    db_.close();
    restored_ = true;
    bool ok = false;
    // A numbered component error is shown by its number and any other exception as error 4, so
    // none escapes before the process ends.
    try {
        // Each file is written under a temporary name and renamed when whole,
        // so a damaged archive leaves the database file as it was.
        ok = BackupFile1->Restore(*chosen, target);
    } catch (const EBackupError &error) {
        BackupFile1->MessageError(error.number());
    } catch (const std::exception &) {
        BackupFile1->MessageError(4);
    }
    restoring_ = false;
    showNotice(ok ? restoreDone() : restoreFailed(), this);
    cursor.restore();
    // The process ends with code 0 whatever the outcome, skipping the close path and the exit
    // backup.
    endProcess(0);
}

void TBackupForm::helpButtonClick()
{
    const QString folder = dataFolder();
    // Each page that exists under the data folder is opened, so up to three may open.
    for (const char *page : {"/help/BackupForm.htm", "/help/install.htm", "/server_help/backup.htm"})
        kit::openIfExists(folder + QString::fromLatin1(page));
}

bool TBackupForm::backupToFile(const QString &name)
{
    // The largest size means an automatic backup never prompts for a disk; the caller locks the
    // database first.
    BackupFile1->setMaxSize(kUnsplitMaxSize);
    bool ok = false;
    {
        // The owner waits greyed out meanwhile (an unseen window shows no progress).
        BackupNotice notice(isVisible() ? nullptr : parentWidget());
        ok = writeArchive(name);
    }
    if (!ok)
        showNotice(backupFailed(), this);
    return ok;
}

void TBackupForm::runAutomaticBackup(AutomaticBackup kind)
{
    // Reading for update keeps the record's lock through the update and the backup until the final
    // commit.
    if (std::optional<BackupSettings> settings = store_.read(true)) {
        // The advanced index and date are stored before the file is written, so a failed backup
        // still moves the rotation on; e.g. with lastBackup 6 and total 7, index 6 is written and
        // 0 stored.
        if (std::optional<int> index = takeAutomaticBackup(*settings, kind, localMidnight(currentTime()))) {
            store_.update(*settings);
            const QString name = automaticBackupName(settings->path, dataFolder(), kDatabaseName, *index);
            db_.commit();
            db_.lock();
            backupToFile(name);
        }
    }
    // This commit runs whether or not a backup was due, ending the read or write lock.
    db_.commit();
}

void TBackupForm::runDailyBackup()
{
    runAutomaticBackup(AutomaticBackup::Daily);
}

void TBackupForm::runExitBackup()
{
    runAutomaticBackup(AutomaticBackup::Exit);
}

void TBackupForm::FormClose()
{
    // Reading for update lets the stored date and index survive the merge with the controls; a
    // missing record is created again.
    std::optional<BackupSettings> stored = store_.read(true);
    if (stored)
        store_.update(controlSettings(*stored));
    else
        store_.insert(controlSettings(BackupSettings{}));
    db_.commit();
}

void TBackupForm::done(int result)
{
    // A manual run blocks closing; after a restore, closing always goes through.
    if (running_ && !restored_)
        return;
    if (!restored_ && isVisible()) {
        // A folder the stored code page cannot hold is not dropped silently.
        const QString folder = path->text().trimmed();
        // bad is the index of the first character that cannot be stored, or negative; a high
        // surrogate takes its pair so the notice shows the whole character.
        const qsizetype bad = kit::firstUnstorable(folder);
        if (bad >= 0) {
            showNotice(pathNotStorable(folder.mid(bad, folder.at(bad).isHighSurrogate() ? 2 : 1)), this);
            path->setFocus();
            return;
        }
        // Only a visible dialog stores its controls; the unseen one used for automatic backups
        // closes without writing.
        FormClose();
    }
    QDialog::done(result);
}

void TBackupForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Centring runs on every show, after the base class has handled it.
    kit::centreOnDesktop(this);
}
