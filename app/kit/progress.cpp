#include "kit/progress.h"

#include "kit/input_guard.h"

#include <QApplication>
#include <QProgressDialog>
#include <QWidget>

#include <algorithm>

namespace kit {
namespace {

// Work shorter than this shows no box.
constexpr qint64 showAfterMs = 400;
// Events are handled at least this often while the work goes on.
constexpr qint64 pumpEveryMs = 40;
// QProgressDialog counts in int.
constexpr qint64 dialogScale = 1000000;

ProgressHandler &progressHandler()
{
    static ProgressHandler handler;
    return handler;
}

} // namespace

Progress::Progress(QWidget *owner, const QString &label, qint64 total)
    : owner_(owner), label_(label), total_(std::max<qint64>(total, 1)),
      guard_(std::make_unique<InputGuard>())
{
}

Progress::~Progress()
{
    // Closed first, so that no Cancel is taken once the work is over.
    dialog_.reset();
    // Input that came while the work went on is dropped here, not acted on later.
    QCoreApplication::processEvents();
    guard_.reset();
}

ProgressStep Progress::stepper()
{
    return [this](qint64 done) { return step(done); };
}

bool Progress::step(qint64 done)
{
    if (!started_) {
        started_ = true;
        clock_.start();
    }
    const ProgressHandler &handler = progressHandler();
    const qint64 now = clock_.elapsed();
    if (cancelled_) {
        // The work is ending; the window answers meanwhile.
        if (handler || now - lastPump_ >= pumpEveryMs) {
            lastPump_ = now;
            pump();
        }
        return false;
    }
    if (handler) {
        if (!handler(label_, done, total_))
            cancelled_ = true;
        pump();
        return !cancelled_;
    }
    if (!dialog_ && now >= showAfterMs && done < total_) {
        dialog_ = std::make_unique<QProgressDialog>(label_, QStringLiteral("取消"), 0,
                                                    static_cast<int>(dialogScale), owner_);
        dialog_->setWindowTitle(label_);
        dialog_->setWindowModality(Qt::ApplicationModal);
        dialog_->setMinimumDuration(0);
        dialog_->setAutoClose(false);
        dialog_->setAutoReset(false);
        dialog_->show();
    }
    if (now - lastPump_ >= pumpEveryMs || done >= total_) {
        lastPump_ = now;
        if (dialog_) {
            const qint64 value = std::clamp<qint64>(done, 0, total_) * dialogScale / total_;
            dialog_->setValue(static_cast<int>(value));
        }
        pump();
        if (dialog_ && dialog_->wasCanceled())
            cancelled_ = true;
    }
    return !cancelled_;
}

void Progress::pump()
{
    QCoreApplication::processEvents();
}

ScopedProgressHandler::ScopedProgressHandler(ProgressHandler handler)
    : previous_(progressHandler())
{
    progressHandler() = std::move(handler);
}

ScopedProgressHandler::~ScopedProgressHandler()
{
    progressHandler() = std::move(previous_);
}

} // namespace kit
