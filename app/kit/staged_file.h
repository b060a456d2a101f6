#pragma once
// A file written beside its target under a hidden temporary name and moved over the
// target only once complete, so that a failed or cancelled write leaves the target as
// it was and no partial file behind. As QSaveFile does, it takes the permissions of
// the file it replaces, and a new file gets the usual ones (0666 less the umask).
// For writers that need a path of their own (the spreadsheet library).

#include <QString>

namespace kit {

class StagedFile {
public:
    explicit StagedFile(const QString &target);
    ~StagedFile();  // removes the staged file unless committed
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;

    // Creates the empty staged file; false when the target's folder cannot take it.
    bool create();
    // Where to write; empty before create().
    QString path() const { return path_; }
    QString target() const { return target_; }
    // Moves the staged file over the target; false (and the staged file removed)
    // when it cannot, or once cancelled.
    bool commit();
    // The user gave the file up: the staged file goes now, and nothing is moved over
    // the target from then on. A writer that still has it open may make it again
    // under its name; discard() removes it once that writer is done.
    void cancel();
    bool cancelled() const { return cancelled_; }
    // Removes the staged file.
    void discard();

private:
    QString target_;
    QString path_;
    bool cancelled_ = false;
};

} // namespace kit
