#pragma once
// Where the backup window keeps its one settings record.

#include "backup/backup_rules.h"

#include <optional>

namespace stockora::backup {

class BackupSettingsStore {
public:
    virtual ~BackupSettingsStore() = default;
    // The first (only) settings record, or none. For update, the database's
    // write lock is taken and held until the next commit.
    virtual std::optional<BackupSettings> read(bool forUpdate) = 0;
    virtual void insert(const BackupSettings &settings) = 0;
    // Writes over the first record (inserts one when there is none).
    virtual void update(const BackupSettings &settings) = 0;
};

} // namespace stockora::backup
