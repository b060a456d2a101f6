#pragma once
// Synthetic keys and clicks for the windows' tests (QtTest is not linked):
// delivered the way the platform would, shortcuts included.

#include <QPoint>
#include <QString>
#include <Qt>

class QWidget;

namespace kit::input {

// A key press and release to the widget (or its focus child); a shortcut of the
// widget's window fires as it would for a real key.
void key(QWidget *widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Types the text into the widget character by character.
void type(QWidget *widget, const QString &text);
void click(QWidget *widget, QPoint pos = QPoint(-1, -1));
void doubleClick(QWidget *widget, QPoint pos = QPoint(-1, -1));
// Presses the left button at from, moves to to with it held, and releases it there.
void drag(QWidget *widget, QPoint from, QPoint to);
// The window system's request to close the widget's window (its title bar's close
// button); true when the window took it.
bool closeRequest(QWidget *widget);

} // namespace kit::input
