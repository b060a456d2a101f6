#include "backup/backup_record_store.h"

#include "kit/stored_text.h"
#include "model/record_access.h"
#include "model/records.h"

#include <QByteArray>

#include <vector>

namespace stockora::backup {
namespace {

// The record's path points into `pathBytes`, which the caller keeps alive.
BackupRecord toRecord(const BackupSettings &s, QByteArray &pathBytes)
{
    pathBytes = kit::encodeStored(s.path).bytes;
    BackupRecord r{};
    r.lastBackupDate.stamp = s.lastBackupDate;
    r.everytime = s.everytime;
    r.everyday = s.everyday;
    r.lastBackup = static_cast<int8_t>(clampLastBackup(s.lastBackup, s.totalBackup));
    r.totalBackup = static_cast<int8_t>(clampTotalBackup(s.totalBackup));
    r.path = pathBytes.constData();
    return r;
}

} // namespace

std::optional<BackupSettings> BackupRecordStore::read(bool forUpdate)
{
    if (forUpdate)
        db_.lock();
    current_ = 0;
    const std::vector<oid_t> ids = recordAccess::ids<BackupRecord>(db_);
    if (ids.empty())
        return std::nullopt;
    current_ = ids.front();
    BackupRecord r{};
    recordAccess::fetch(db_, current_, r);
    BackupSettings s;
    s.lastBackupDate = r.lastBackupDate.stamp;
    s.everytime = r.everytime;
    s.everyday = r.everyday;
    s.lastBackup = r.lastBackup;
    s.totalBackup = r.totalBackup;
    s.path = kit::decodeStored(r.path ? r.path : "");
    return s;
}

void BackupRecordStore::insert(const BackupSettings &settings)
{
    QByteArray path;
    const BackupRecord r = toRecord(settings, path);
    current_ = recordAccess::insert(db_, r);
}

void BackupRecordStore::update(const BackupSettings &settings)
{
    if (current_ == 0) {
        insert(settings);
        return;
    }
    QByteArray path;
    const BackupRecord r = toRecord(settings, path);
    recordAccess::update(db_, current_, r);
}

} // namespace stockora::backup
