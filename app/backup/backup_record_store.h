#pragma once
// The backup settings in the database's one BackupRecord.

#include "backup/backup_settings_store.h"

#include "engine.h"

namespace stockora::backup {

class BackupRecordStore : public BackupSettingsStore {
public:
    explicit BackupRecordStore(dbDatabase &db) : db_(db) {}

    std::optional<BackupSettings> read(bool forUpdate) override;
    void insert(const BackupSettings &settings) override;
    void update(const BackupSettings &settings) override;

private:
    dbDatabase &db_;
    oid_t current_ = 0;
};

} // namespace stockora::backup
