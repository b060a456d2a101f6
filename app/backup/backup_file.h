#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <stdexcept>

class QIODevice;

enum TBackupMode { bmAll, bmIncremental };
enum TCompressionLevel { clFastest, clNone, clDefault, clMax };
enum TRestoreMode { rmAll, rmNoOverwrite, rmNewer, rmExisting, rmExistingNewer };
using TPercentage = int; // 0..100

class TBackupFile;

using TProgressEvent = std::function<void(TBackupFile *sender, const QString &fileName, TPercentage percent, bool &continueOn)>;
using TNeedDiskEvent = std::function<void(TBackupFile *sender, std::uint16_t diskId, bool &continueOn)>;
using TRestoreFileEvent = std::function<void(TBackupFile *sender, QString &fileName, std::int32_t fa, bool &doRestore)>;
using TFileRestoredEvent = std::function<void(TBackupFile *sender, QString &fileName, QIODevice *stream)>;
using TBackupErrorEvent = std::function<void(TBackupFile *sender, std::int32_t error, const QString &errString)>;

// Dialog seams: the owner (or a test) answers them. Unset, the error dialog is
// a QMessageBox with one OK button and the disk dialog an information box
// with OK and Cancel (true when OK was pressed).
using TBackupErrorDialog = std::function<void(const QString &text)>;
using TBackupDiskDialog = std::function<bool(const QString &text)>;

// Raised out of Restore when the archive header cannot be read
// ("Cannot read archive", 3) or a segment is damaged ("Invalid archive type", 5).
class EBackupError : public std::runtime_error {
public:
    EBackupError(int number, const QString &text);
    int number() const { return number_; }

private:
    int number_;
};

// Packs files into a compressed archive, optionally split over volumes of at
// most MaxSize bytes, and unpacks such an archive into a folder. Each block of
// 16384 bytes is its own zlib stream; the message queue runs after every block.
class TBackupFile : public QObject {
public:
    explicit TBackupFile(QObject *parent = nullptr);
    ~TBackupFile() override;

    // Properties
    QString Version() const;
    void setVersion(const QString &) {} // read-only in effect
    QString BackupTitle() const { return backupTitle_; }
    void setBackupTitle(const QString &title) { backupTitle_ = title; }
    TBackupMode BackupMode() const { return backupMode_; }
    void setBackupMode(TBackupMode mode);
    TCompressionLevel CompressionLevel() const { return compressionLevel_; }
    void setCompressionLevel(TCompressionLevel level) { compressionLevel_ = level; }
    TRestoreMode RestoreMode() const { return restoreMode_; }
    void setRestoreMode(TRestoreMode mode) { restoreMode_ = mode; }
    std::int32_t MaxSize() const { return maxSize_; }
    void setMaxSize(std::int32_t bytes) { maxSize_ = bytes; }
    bool SetArchiveFlag() const { return setArchiveFlag_; }
    void setSetArchiveFlag(bool on) { setArchiveFlag_ = on; }
    bool RestoreFullPath() const { return restoreFullPath_; }
    void setRestoreFullPath(bool on) { restoreFullPath_ = on; }
    bool SaveFileID() const { return saveFileID_; }
    void setSaveFileID(bool on) { saveFileID_ = on; }

    // Events
    TProgressEvent OnProgress;
    TNeedDiskEvent OnNeedDisk;
    TRestoreFileEvent OnRestoreFile;
    TFileRestoredEvent OnFileRestored;
    TBackupErrorEvent OnError; // replaces the error dialog

    // Dialog seams
    void setErrorDialog(TBackupErrorDialog dialog) { errorDialog_ = std::move(dialog); }
    void setDiskDialog(TBackupDiskDialog dialog) { diskDialog_ = std::move(dialog); }

    // Operations
    bool Backup(const QStringList &files, const QString &archiveName);
    // Throws EBackupError for an unreadable header or a damaged segment.
    bool Restore(const QString &archiveName, const QString &targetFolder);
    bool BackupToStream(const QStringList &files, QIODevice *stream);
    bool RestoreFromStream(QIODevice *stream, const QString &targetFolder);
    void GetArchiveTitle(const QString &archiveName, QStringList *fileIDs, QString &title);
    void GetArchiveTitleFromStream(QIODevice *stream, QStringList *fileIDs, QString &title);
    int CompressionRate() const;
    bool Busy() const { return busy_; }
    void Stop() { continueFlag_ = false; }
    void MessageError(int error);

    // Run-time state, read-only
    std::int32_t totalSize() const { return totalSize_; }
    std::int32_t doneSize() const { return doneSize_; }
    std::int32_t writtenSize() const { return writtenSize_; }
    std::int32_t fileCount() const { return fileCount_; }
    std::int32_t processedCount() const { return processedCount_; }
    int errorNumber() const { return errorNumber_; }
    QString currentName() const { return currentName_; }

    static QString errorText(int error);

private:
    struct Writer;
    struct Reader;
    friend struct Writer;
    friend struct Reader;

    bool runBackup(const QStringList &files, const QString &archiveName, QIODevice *stream);
    bool runRestore(const QString &archiveName, const QString &targetFolder, QIODevice *stream);
    void runGetArchiveTitle(QIODevice *source, QStringList *fileIDs, QString &title);
    void collectFiles(const QString &entry, const QString &archiveName, QStringList &out) const;
    void progress(const QString &name, int percent);
    void pumpMessages();
    bool askForDisk(unsigned number);
    int zlibLevel() const;

    QString backupTitle_;
    TBackupMode backupMode_ = bmAll;
    TCompressionLevel compressionLevel_ = clFastest;
    TRestoreMode restoreMode_ = rmAll;
    std::int32_t maxSize_ = 0;
    bool setArchiveFlag_ = true;
    bool restoreFullPath_ = false;
    bool saveFileID_ = false;
    TBackupErrorDialog errorDialog_;
    TBackupDiskDialog diskDialog_;

    bool busy_ = false;
    bool continueFlag_ = false;
    int errorNumber_ = 0;
    std::int32_t totalSize_ = 0;
    std::int32_t doneSize_ = 0;
    std::int32_t writtenSize_ = 0;
    std::int32_t fileCount_ = 0;
    std::int32_t processedCount_ = 0;
    QString currentName_;
};

// The default dialogs behind the seams.
void backupShowErrorDialog(const QString &text);
bool backupAskDiskDialog(const QString &text);
