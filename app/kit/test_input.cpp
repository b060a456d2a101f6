/*
 * Sends made-up key, text, mouse and close events to widgets so tests can drive windows as the
 * window system would. Keys go to the focus widget after its window is made active, and pass the
 * shortcut map first. Mouse events go to the widget itself, at the given point or at its centre. A
 * close request goes to the native window, marked spontaneous, and reports whether it was
 * accepted.
 */
#include "kit/test_input.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

// Qt's own delivery of a key to the shortcut map (the one its test library uses).
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject *o, ulong timestamp, int k,
                                               Qt::KeyboardModifiers mods, const QString &text,
                                               bool autorep, ushort count);

// Marks an event as the window system's, as Qt's test library does.
class QSpontaneKeyEvent {
public:
    // QEvent's setter is not public; it is reached through a class of this exact name.
    static void setSpontaneous(QEvent *event) { event->setSpontaneous(); }
};

namespace kit::input {
namespace {

// Return and Enter give a carriage return, letters give lower case and digits give their digit;
// any other key gives empty text. For example, Key_C is two past Key_A, so 'a' + 2 gives "c".
QString keyText(Qt::Key key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        return QStringLiteral("\r");
    if (key == Qt::Key_Tab)
        return QStringLiteral("\t");
    if (key == Qt::Key_Escape)
        return QString(QChar(27));
    if (key == Qt::Key_Space)
        return QStringLiteral(" ");
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return QString(QChar('a' + (key - Qt::Key_A)));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return QString(QChar('0' + (key - Qt::Key_0)));
    return QString();
}

// Keys go to the widget's focus child when it has one, else to the widget itself.
QWidget *receiver(QWidget *widget)
{
    QWidget *focus = widget->focusWidget();
    return focus ? focus : widget;
}

// A negative x means no point was given, so the centre is used; y alone is not checked.
QPoint where(QWidget *widget, QPoint pos)
{
    return pos.x() < 0 ? widget->rect().center() : pos;
}

} // namespace

void key(QWidget *widget, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QWidget *window = widget->window();
    // Only a shown window is activated; keys for a hidden one still reach the target.
    if (window->isVisible() && QApplication::activeWindow() != window)
        QApplication::setActiveWindow(window);
    QWidget *target = receiver(widget);
    QString text = keyText(key);
    // The shortcut map sees the key first, as with a key from the window system.
    if (!qt_sendShortcutOverrideEvent(target, 0, key, modifiers, text, false, 1)) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(target, &press);
    }
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release);
}

void type(QWidget *widget, const QString &text)
{
    QWidget *target = receiver(widget);
    for (QChar c : text) {
        // Key code 0 with the character as text: receivers see typed text, not a key.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &release);
    }
}

void click(QWidget *widget, QPoint pos)
{
    QPointF p = where(widget, pos);
    QPointF g = widget->mapToGlobal(p);
    // The press holds LeftButton; the release holds none, as a real release reports.
    QMouseEvent press(QEvent::MouseButtonPress, p, g, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, p, g, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

void drag(QWidget *widget, QPoint from, QPoint to)
{
    const QPointF p(from);
    const QPointF q(to);
    QMouseEvent press(QEvent::MouseButtonPress, p, widget->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    // A single move straight to the end point, with the left button still held, so the widget sees
    // a drag.
    QMouseEvent move(QEvent::MouseMove, q, widget->mapToGlobal(q), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, q, widget->mapToGlobal(q), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

void doubleClick(QWidget *widget, QPoint pos)
{
    // A full click, then the double-click and a second release; no second press is sent.
    click(widget, pos);
    QPointF p = where(widget, pos);
    QPointF g = widget->mapToGlobal(p);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, p, g, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(widget, &dbl);
    QMouseEvent release(QEvent::MouseButtonRelease, p, g, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

bool closeRequest(QWidget *widget)
{
    QWindow *handle = widget->window()->windowHandle();
    // A window never shown has no native handle, so nothing is sent and the close counts as
    // refused.
    if (!handle)
        return false;
    QCloseEvent close;
    QSpontaneKeyEvent::setSpontaneous(&close);
    // Not sendEvent, which would make it the program's own.
    qApp->notify(handle, &close);
    // True unless a close handler ignored the event.
    return close.isAccepted();
}

} // namespace kit::input
