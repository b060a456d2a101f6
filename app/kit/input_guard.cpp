#include "kit/input_guard.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace kit {

InputGuard::InputGuard()
{
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible())
            windows_.emplace_back(window);
    qApp->installEventFilter(this);
}

InputGuard::~InputGuard()
{
    qApp->removeEventFilter(this);
}

bool InputGuard::eventFilter(QObject *target, QEvent *event)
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

bool InputGuard::guarded(const QWidget *window) const
{
    return window &&
           std::any_of(windows_.begin(), windows_.end(), [window](const QPointer<QWidget> &w) { return w == window; });
}

bool InputGuard::guarded(QObject *target) const
{
    if (auto *widget = qobject_cast<QWidget *>(target))
        return guarded(widget->window());
    if (auto *handle = qobject_cast<QWindow *>(target))
        return std::any_of(windows_.begin(), windows_.end(),
                           [handle](const QPointer<QWidget> &w) { return w && w->windowHandle() == handle; });
    // A shortcut's action: it belongs to the window the key went to.
    const QWidget *active = QApplication::activeWindow();
    return !active || guarded(active);
}

} // namespace kit
