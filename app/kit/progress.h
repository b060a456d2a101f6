#pragma once
// Long work done on the window's thread block by block: after each block it tells how
// far it is, the events waiting meanwhile are handled, and the user may cancel. From
// the moment the work begins until it ends, the windows that were on the screen refuse
// the user's input (clicks, keys, close requests): it is dropped, never kept for
// later, while they still repaint. The progress box appears only when the work lasts;
// it and any box the work itself opens take input as usual. Tests put a handler in
// the box's place.

#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <memory>

class QProgressDialog;
class QWidget;

namespace kit {

// What a worker calls after each block: how much is done; false asks it to stop.
using ProgressStep = std::function<bool(qint64 done)>;

class InputGuard;

class Progress {
public:
    // label: "列印中…", "匯出中…"; total: the amount of work, in the steps' unit.
    Progress(QWidget *owner, const QString &label, qint64 total);
    // Closes the box, then drops the input that came meanwhile.
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // After a block; false once the user has cancelled (and from then on, while the
    // events still are handled, so that the window answers until the work has ended).
    bool step(qint64 done);
    bool cancelled() const { return cancelled_; }
    // This progress as a step function for the worker.
    ProgressStep stepper();

private:
    void pump();

    QWidget *owner_;
    QString label_;
    qint64 total_;
    bool cancelled_ = false;
    bool started_ = false;
    QElapsedTimer clock_;
    qint64 lastPump_ = 0;
    std::unique_ptr<InputGuard> guard_;
    std::unique_ptr<QProgressDialog> dialog_;
};

// What a test sees in the box's place: called on every step until one answers false,
// which cancels.
using ProgressHandler = std::function<bool(const QString &label, qint64 done, qint64 total)>;

class ScopedProgressHandler {
public:
    explicit ScopedProgressHandler(ProgressHandler handler);
    ~ScopedProgressHandler();
    ScopedProgressHandler(const ScopedProgressHandler &) = delete;
    ScopedProgressHandler &operator=(const ScopedProgressHandler &) = delete;

private:
    ProgressHandler previous_;
};

} // namespace kit
