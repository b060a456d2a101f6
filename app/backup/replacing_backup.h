#pragma once
// A backup archive is written beside its target under a temporary name and
// moved over the target only when it is complete, so a failed or cancelled
// backup leaves the previous archive (and its volumes) as they were.

#include <QString>

namespace stockora::backup {

class ReplacingBackup {
public:
    // Reserves a fresh working name in the target's folder; ok() is false when
    // the folder cannot take one.
    explicit ReplacingBackup(const QString &target);
    // Removes whatever was written and not committed.
    ~ReplacingBackup();
    ReplacingBackup(const ReplacingBackup &) = delete;
    ReplacingBackup &operator=(const ReplacingBackup &) = delete;

    bool ok() const { return !working_.isEmpty(); }
    const QString &target() const { return target_; }
    // The name the archive writer is given; its volumes follow it.
    const QString &workingName() const { return working_; }

    // The writer goes on to volume `disk` (2, 3, ...).
    void volumeStarted(unsigned disk);
    unsigned volumes() const { return volumes_; }

    // Flushes the written files and renames them over the target and its
    // volumes. False (and the working files removed) when that fails.
    bool commit();
    // Removes the working files.
    void discard();

private:
    QString target_;
    QString working_;
    unsigned volumes_ = 1;
    bool committed_ = false;
};

} // namespace stockora::backup
