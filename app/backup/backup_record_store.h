#pragma once
// The backup settings in the one BackupRecord of the database its table is
// bound to.

#include "backup/backup_settings_store.h"

#include "engine.h"

namespace stockora::backup {

class BackupRecordStore : public BackupSettingsStore {
public:
    BackupRecordStore() = default;

    std::optional<BackupSettings> read(bool forUpdate) override;
    void insert(const BackupSettings &settings) override;
    void update(const BackupSettings &settings) override;
};

} // namespace stockora::backup
