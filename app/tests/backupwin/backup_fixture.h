#pragma once
// A fresh database "Stockora" in a folder of its own, a backup window on it,
// and the seams a test answers: the clock, the free space, the end of the
// process, file dialogs and boxes.

#include "table_access.h"
#include "backup/backup_file.h"
#include "backup/backup_form.h"
#include "backup/backup_seams.h"
#include "db_checker.h"
#include "kit/modal.h"
#include "model/records.h"
#include "boxes/boxes.h"
#include "temp_dir.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

class BackupWindowTest : public ::testing::Test {
protected:
    stockora::test::TempDir dir;
    stockora::test::ScopedCurrentDir cd{dir.path()};
    orvaneDatabase db{dbDatabase::dbReadWrite, 1048576, 4194304, 65536, 1};

    // 2023-11-15 06:13:20 in Hong Kong.
    std::time_t now = 1'700'000'000;
    stockora::backup::ScopedClock clock{[this] { return now; }};
    std::optional<std::uint64_t> freeBytes; // unset: the real free space
    stockora::backup::ScopedFreeSpace freeSpace{[this](const QString &name) {
        return freeBytes ? freeBytes : stockora::backup::freeBytesOf(name);
    }};
    std::vector<int> exitCodes;
    stockora::backup::ScopedProcessEnd processEnd{[this](int code) { exitCodes.push_back(code); }};
    std::vector<QString> dialogFiles; // answers of file dialogs, in order; empty: cancelled
    std::vector<kit::FileDialogSpec> dialogSpecs;
    kit::ScopedFileDialogHandler fileDialogs{[this](const kit::FileDialogSpec &spec) -> std::optional<QString> {
        dialogSpecs.push_back(spec);
        if (dialogFiles.empty())
            return std::nullopt;
        QString f = dialogFiles.front();
        dialogFiles.erase(dialogFiles.begin());
        return f;
    }};

    void SetUp() override { open(); }
    void TearDown() override { stockora::test::closeChecked(db); }
    void open()
    {
        ASSERT_TRUE(db.open("Stockora"));
        db.commit();
    }
    void reopen()
    {
        if (db.isOpen()) {
            db.commit();
            db.close();
        }
        open();
    }

    QString file(const char *name) const { return QString::fromStdString(dir.file(name)); }
    QString databaseFile() const { return file("Stockora.ovd"); }
    static QByteArray bytesOf(const QString &name)
    {
        QFile f(name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void writeBytes(const QString &name, const QByteArray &bytes)
    {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    QStringList backupFiles() const
    {
        QStringList names = QDir(QString::fromStdString(dir.path().string()))
                                .entryList({QStringLiteral("*.ovk"), QStringLiteral("*.0??"), QStringLiteral(".*part")},
                                           QDir::Files | QDir::Hidden, QDir::Name);
        return names;
    }

    std::optional<BackupRecord> record()
    {
        std::vector<oid_t> ids = tableAccess::ids<BackupRecord>(db);
        db.commit();
        if (ids.size() != 1) {
            ADD_FAILURE() << ids.size() << " backup records";
            return std::nullopt;
        }
        BackupRecord r{};
        tableAccess::fetch(db, ids.front(), r);
        r.path = nullptr; // points into the mapping, valid only in this transaction
        db.commit();
        return r;
    }
    QString storedPath()
    {
        std::vector<oid_t> ids = tableAccess::ids<BackupRecord>(db);
        BackupRecord r{};
        tableAccess::fetch(db, ids.front(), r);
        QString p = QString::fromUtf8(r.path ? r.path : "");
        db.commit();
        return p;
    }
    void setRecord(bool everytime, bool everyday, int last, int total, const char *path = "",
                   std::int32_t lastDate = -1)
    {
        std::vector<oid_t> ids = tableAccess::ids<BackupRecord>(db);
        BackupRecord r{};
        r.lastBackupDate.stamp = lastDate;
        r.everytime = everytime;
        r.everyday = everyday;
        r.lastBackup = static_cast<int8_t>(last);
        r.totalBackup = static_cast<int8_t>(total);
        r.path = path;
        if (ids.empty())
            tableAccess::insert(db, r);
        else
            tableAccess::update(db, ids.front(), r);
        db.commit();
    }
};

// The text of a notice, question or error box.
inline QString shownText(QDialog &dialog)
{
    if (auto *box = qobject_cast<QMessageBox *>(&dialog))
        return box->text();
    return boxMessage(dialog);
}

// Answers every box in order and keeps what each one said.
class BoxAnswers {
public:
    std::vector<QString> texts;
    void accept() { answers_.push_back(true); }
    void reject() { answers_.push_back(false); }
    // The answer for boxes beyond those pushed.
    bool otherwise = false;
    // Called with each box while it is on the screen, before it is answered.
    std::function<void(QDialog &)> onShow;

    BoxAnswers()
        : scope_([this](QDialog &d) {
              texts.push_back(shownText(d));
              if (onShow)
                  onShow(d);
              const bool yes = next_ < answers_.size() ? answers_[next_] : otherwise;
              ++next_;
              if (yes)
                  d.accept();
              else
                  d.reject();
          })
    {
    }

private:
    std::vector<bool> answers_;
    size_t next_ = 0;
    kit::ScopedModalHandler scope_;
};
