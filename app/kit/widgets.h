#pragma once
// The windows' controls: actions with shortcuts that live on the window (so F-keys
// work while the panel with their buttons is hidden), buttons bound to actions,
// data-entry edits, the date picker, and the busy cursor.

#include <QDateTimeEdit>
#include <QIcon>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <functional>

class QAction;
class QScreen;

namespace kit {

// An action of the window with a caption, a key and a hint; triggered by its key
// anywhere in the window while enabled, whether or not a button shows it.
QAction *makeAction(QWidget *window, const QString &caption, const QKeySequence &key,
                    std::function<void()> handler, const QString &hint = QString());

// The gradient button of the main window and the action panels: shows its action's
// caption (and picture above it), follows its enabled state, lights up under the mouse.
class ActionButton : public QToolButton {
    Q_OBJECT
public:
    explicit ActionButton(QAction *action, QWidget *parent = nullptr);
    void setPicture(const QIcon &icon);
};

// A push button that never becomes the dialog's default: Enter in an edit does what
// the window says, and Enter on the focused button clicks it, as on Windows.
class PushButton : public QPushButton {
    Q_OBJECT
public:
    explicit PushButton(const QString &text = QString(), QWidget *parent = nullptr);
    // A button showing its action's caption and triggering it.
    PushButton(QAction *action, QWidget *parent);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// The one-line data-entry field. Its text holds what it shows: a line break put in
// becomes a space (its validator does that; it is not to be replaced).
class LineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit LineEdit(QWidget *parent = nullptr);
    explicit LineEdit(const QString &text, QWidget *parent = nullptr);

    // Text the program puts in shows from its start: a long name is read by its
    // beginning, not scrolled to its end. The field goes back to its start when the
    // focus leaves it too (a Tab into it selects the whole text, scrolled to its end).
    void setText(const QString &text);

    // Enter or Tab is swallowed and the focus moves to the next control.
    void setEnterMovesFocus(bool on) { enterMovesFocus_ = on; }
    // Read-only on a grey background (fields filled by a picker).
    void setGreyReadOnly(bool on);
    // Typed letters become capitals.
    void setUpperCase(bool on);

signals:
    // Enter when it does not move the focus.
    void enterPressed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool event(QEvent *event) override;

private:
    bool enterMovesFocus_ = false;
    bool upperCase_ = false;
};

// A box that shows a number (a total). It asks for the room its whole number needs and
// shows it whole when it has that room; with less it shows the number's start and "…",
// so that a number is never cut to read as another. Its text stays the whole number.
class NumberBox : public LineEdit {
    Q_OBJECT
public:
    explicit NumberBox(const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    // What the box shows of its text in its present width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRect textRect() const;
};

// Where a window's frame of that size goes on the desktop's area: centred; one taller
// than the area at its top, so that its title bar stays on the screen.
QPoint centredFramePosition(const QRect &area, const QSize &frame);

// Moves a window to the centre of the desktop it is on (call when it is shown), by
// centredFramePosition.
void centreOnDesktop(QWidget *window);

// The screen the widget is on, else the primary one; none without a screen.
QScreen *screenOf(const QWidget *widget);

// Enter on any control (combo box, date picker, grid) moves the focus on, as Tab does.
void moveFocusOnEnter(QWidget *widget);

// The date picker: short date format of the system, drop-down calendar; its value
// keeps the time of day it was given. Tab and Shift+Tab leave it in one press, as
// they leave every other control; the arrows and typing move between its parts.
class DatePicker : public QDateTimeEdit {
    Q_OBJECT
public:
    explicit DatePicker(QWidget *parent = nullptr);

protected:
    bool event(QEvent *event) override;
};

// The busy cursor for the life of the object.
class BusyCursor {
public:
    enum Kind {
        Hourglass,    // waiting
        AppStarting,  // arrow with hourglass: working, still usable
    };
    explicit BusyCursor(Kind kind = Hourglass);
    ~BusyCursor();
    void restore();
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;

private:
    bool active_ = true;
};

} // namespace kit
