#include "kit/progress.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QProgressDialog>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace kit {

// Refuses the user's input to the windows on the screen when it was made.
class InputGuard : public QObject {
public:
    InputGuard()
    {
        for (QWidget *window : QApplication::topLevelWidgets())
            if (window->isVisible())
                windows_.emplace_back(window);
        qApp->installEventFilter(this);
    }
    ~InputGuard() override { qApp->removeEventFilter(this); }
    InputGuard(const InputGuard &) = delete;
    InputGuard &operator=(const InputGuard &) = delete;

protected:
    bool eventFilter(QObject *target, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Close:
            // Only the window system's request, which reaches the widget as its own:
            // the program's own closing reaches its window the same way but the
            // widget as the program's, and goes on.
            if (!event->spontaneous() || !target->isWidgetType() || !guarded(target))
                return false;
            event->ignore();
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::Drop:
            if (!guarded(target))
                return false;
            // Taken, so that it goes to no parent and no shortcut fires.
            event->accept();
            return true;
        default:
            return false;
        }
    }

private:
    bool guarded(const QWidget *window) const
    {
        return window && std::any_of(windows_.begin(), windows_.end(),
                                     [window](const QPointer<QWidget> &w) { return w == window; });
    }

    bool guarded(QObject *target) const
    {
        if (auto *widget = qobject_cast<QWidget *>(target))
            return guarded(widget->window());
        if (auto *handle = qobject_cast<QWindow *>(target))
            return std::any_of(windows_.begin(), windows_.end(), [handle](const QPointer<QWidget> &w) {
                return w && w->windowHandle() == handle;
            });
        // A shortcut's action: it belongs to the window the key went to.
        const QWidget *active = QApplication::activeWindow();
        return !active || guarded(active);
    }

    std::vector<QPointer<QWidget>> windows_;
};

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
