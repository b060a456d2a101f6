#include "backup/backup_record_store.h"

#include "kit/stored_text.h"
#include "model/records.h"

#include "orvaneCursor.h"

#include <QByteArray>

namespace stockora::backup {
namespace {

// The record's path points into `pathBytes`, which the caller keeps alive.
void toRecord(const BackupSettings &s, BackupRecord &r, QByteArray &pathBytes)
{
    pathBytes = kit::encodeStored(s.path).bytes;
    r.lastBackupDate.stamp = s.lastBackupDate;
    r.everytime = s.everytime;
    r.everyday = s.everyday;
    r.lastBackup = static_cast<int8_t>(clampLastBackup(s.lastBackup, s.totalBackup));
    r.totalBackup = static_cast<int8_t>(clampTotalBackup(s.totalBackup));
    r.path = pathBytes.constData();
}

} // namespace

// Each call works with a cursor of its own on the stack; the lock it takes
// (shared, or the write lock for update) lasts until the caller's commit.
std::optional<BackupSettings> BackupRecordStore::read(bool forUpdate)
{
    orvaneCursor<BackupRecord> cursor(forUpdate ? dbCursorForUpdate : dbCursorViewOnly);
    if (cursor.select() == 0 || cursor.currentRecord() == nullptr)
        return std::nullopt;
    BackupSettings s;
    s.lastBackupDate = cursor->lastBackupDate.stamp;
    s.everytime = cursor->everytime;
    s.everyday = cursor->everyday;
    s.lastBackup = cursor->lastBackup;
    s.totalBackup = cursor->totalBackup;
    s.path = kit::decodeStored(cursor->path ? cursor->path : "");
    return s;
}

void BackupRecordStore::insert(const BackupSettings &settings)
{
    QByteArray path;
    BackupRecord r{};
    toRecord(settings, r, path);
    ::insert(r);
}

void BackupRecordStore::update(const BackupSettings &settings)
{
    orvaneCursor<BackupRecord> cursor(dbCursorForUpdate);
    if (cursor.select() == 0 || cursor.currentRecord() == nullptr) {
        insert(settings);
        return;
    }
    QByteArray path;
    toRecord(settings, *cursor.currentRecord(), path);
    cursor.update();
}

} // namespace stockora::backup
