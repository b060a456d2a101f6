/*
 * Implements the window controls: actions on the window and the buttons bound to them, the
 * one-line LineEdit and its NumberBox subclass, the DatePicker, the busy cursor and window
 * centring. Enter and Tab handling share focusNext, which walks the focus chain to the next
 * control that takes Tab focus, is visible and is enabled. LineEdit, the EnterMovesFocus filter
 * and moveFocusOnEnter all go through focusNext. The OneLine validator sits under every LineEdit
 * and rewrites line breaks before the text is stored. NumberBox paints its text itself only when
 * the text must be shortened to fit.
 */
#include "kit/widgets.h"

#include "kit/one_line_text.h"
#include "kit/string_grid.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QScreen>
#include <QValidator>
#include <QWindow>

#include <algorithm>

namespace kit {
namespace {

// Return on the main keyboard and Enter on the keypad count alike.
bool isEnter(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

void focusNext(QWidget *widget)
{
    // The window decides the order; a window with one control keeps the focus.
    QWidget *window = widget->window();
    // A candidate is skipped while it refuses Tab focus, is hidden within the window or is
    // disabled. Coming back round to the widget itself means there is no other candidate, and the
    // focus stays put.
    QWidget *next = widget->nextInFocusChain();
    while (next && next != widget
           && (!(next->focusPolicy() & Qt::TabFocus) || !next->isVisibleTo(window)
               || !next->isEnabled()))
        next = next->nextInFocusChain();
    if (next && next != widget)
        next->setFocus(Qt::TabFocusReason);
}

// Every change of the text passes here (typing, paste, drop, setText): a line
// break becomes the space the box shows for it.
class OneLine : public QValidator {
public:
    using QValidator::QValidator;
    // Always Acceptable: nothing is refused, only rewritten. The new cursor is the length of the
    // converted text before the old cursor, clamped to the new length. So the cursor stays after
    // the same character even where the conversion changes the text's length.
    State validate(QString &input, int &pos) const override
    {
        const QString fixed = lineBreaksAsSpaces(input);
        if (fixed != input) {
            pos = int(std::min(lineBreaksAsSpaces(input.left(pos)).size(), fixed.size()));
            input = fixed;
        }
        return Acceptable;
    }
};

class EnterMovesFocus : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only Enter key presses are consumed; every other event goes on to the watched widget.
        if (event->type() == QEvent::KeyPress && isEnter(static_cast<QKeyEvent *>(event))) {
            focusNext(static_cast<QWidget *>(watched));
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// The action is parented to the window and added to it with a window-wide shortcut context, so its
// key works wherever the focus is inside that window. The handler is connected with the window as
// context, so it stops being called once the window is destroyed. A null handler leaves triggered
// unconnected. A non-empty hint serves as both tooltip and status tip.
QAction *makeAction(QWidget *window, const QString &caption, const QKeySequence &key,
                    std::function<void()> handler, const QString &hint)
{
    auto *action = new QAction(caption, window);
    action->setShortcut(key);
    action->setShortcutContext(Qt::WindowShortcut);
    if (!hint.isEmpty()) {
        action->setToolTip(hint);
        action->setStatusTip(hint);
    }
    if (handler)
        QObject::connect(action, &QAction::triggered, window, [handler] { handler(); });
    window->addAction(action);
    return action;
}

// The button takes no focus, so clicking it leaves the keyboard focus in the field being edited.
// The style sheet names the class as kit--ActionButton because Qt style sheets write the namespace
// separator as two dashes.
ActionButton::ActionButton(QAction *action, QWidget *parent) : QToolButton(parent)
{
    setDefaultAction(action);
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setAutoRaise(false);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral(
        "kit--ActionButton { border: 1px solid #8c7b5a; border-radius: 4px;"
        " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #fbf3e1, stop:1 #d8c49a); }"
        "kit--ActionButton:hover { border-color: #5a4a2a;"
        " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #fffaf0, stop:1 #e8d6ae); }"
        "kit--ActionButton:pressed { background: #cbb486; }"
        "kit--ActionButton:disabled { color: #9a9a9a; }"));
}

// With a default action the icon goes on the action, so every widget showing that action picks it
// up. Without one it goes on the button alone.
void ActionButton::setPicture(const QIcon &icon)
{
    if (defaultAction())
        defaultAction()->setIcon(icon);
    else
        setIcon(icon);
}

PushButton::PushButton(const QString &text, QWidget *parent) : QPushButton(text, parent)
{
    // Both are turned off so that Enter pressed in another control of a dialog never clicks this
    // button.
    setAutoDefault(false);
    setDefault(false);
}

// The button copies the action's text and enabled state now and again on every changed signal; a
// click triggers the action.
PushButton::PushButton(QAction *action, QWidget *parent) : PushButton(action->text(), parent)
{
    setEnabled(action->isEnabled());
    connect(this, &QPushButton::clicked, action, &QAction::trigger);
    connect(action, &QAction::changed, this, [this, action] {
        setText(action->text());
        setEnabled(action->isEnabled());
    });
}

void PushButton::keyPressEvent(QKeyEvent *event)
{
    // Enter on the focused button clicks it and goes no further up.
    if (isEnter(event)) {
        click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

LineEdit::LineEdit(QWidget *parent) : QLineEdit(parent)
{
    // The validator is parented to the field, so it is deleted with it. Upper-casing listens to
    // textEdited, which fires for the user's edits only. Text put in by the program is converted
    // only by setUpperCase.
    setValidator(new OneLine(this));
    connect(this, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (!upperCase_)
            return;
        QString upper = text.toUpper();
        if (upper != text) {
            // The cursor is saved and put back because this class's setText moves it to the start.
            int pos = cursorPosition();
            setText(upper);
            setCursorPosition(pos);
        }
    });
}

LineEdit::LineEdit(const QString &text, QWidget *parent) : LineEdit(parent)
{
    setText(text);
}

void LineEdit::setText(const QString &text)
{
    QLineEdit::setText(text);
    setCursorPosition(0);
}

void LineEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // A menu or another window taking the focus for a moment leaves the field as it is.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        setCursorPosition(0);
}

void LineEdit::setGreyReadOnly(bool on)
{
    setReadOnly(on);
    QPalette p = palette();
    // When turned off, the Base colour goes back to the application palette's colour for this
    // widget, not to whatever the field's palette held before.
    p.setColor(QPalette::Base, on ? QColor(0xC0, 0xC0, 0xC0)
                                  : QApplication::palette(this).color(QPalette::Base));
    setPalette(p);
}

void LineEdit::setUpperCase(bool on)
{
    upperCase_ = on;
    // Turning it on also converts the text already there; turning it off leaves the text as it is.
    if (on)
        setText(text().toUpper());
}

bool LineEdit::event(QEvent *event)
{
    // Tab is a key like Enter here: swallowed, and the focus moves on.
    if (enterMovesFocus_ && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Only an unmodified Tab is taken, so Shift+Tab still goes backwards through the usual
        // handling. This is done in event() because QWidget::event handles Tab for focus traversal
        // before keyPressEvent would see it.
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier) {
            focusNext(this);
            return true;
        }
    }
    return QLineEdit::event(event);
}

void LineEdit::keyPressEvent(QKeyEvent *event)
{
    // Enter is always consumed here, so it never reaches the dialog. It either moves the focus or
    // emits both enterPressed and QLineEdit's own returnPressed, for code connected to either
    // signal.
    if (isEnter(event)) {
        event->accept();
        if (enterMovesFocus_) {
            focusNext(this);
        } else {
            emit enterPressed();
            emit returnPressed();
        }
        return;
    }
    QLineEdit::keyPressEvent(event);
}

namespace {

// QLineEdit keeps this much room on each side of its text.
constexpr int lineEditTextMargin = 2;

} // namespace

NumberBox::NumberBox(const QString &text, QWidget *parent) : LineEdit(text, parent)
{
    // A new text changes both the size hint and what may have to be shortened, so the layout is
    // asked again and the box is repainted.
    connect(this, &QLineEdit::textChanged, this, [this] {
        updateGeometry();
        update();
    });
}

QSize NumberBox::sizeHint() const
{
    QSize hint = LineEdit::sizeHint();
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    const QMargins margins = textMargins();
    // The whole text's width is its advance plus QLineEdit's margin on both sides, the text
    // margins and one pixel more; the style then adds the frame. The hint only grows past
    // QLineEdit's own and never goes below it.
    const int textWidth = fontMetrics().horizontalAdvance(text()) + 2 * lineEditTextMargin + margins.left()
                          + margins.right() + 1;
    const QSize whole = style()->sizeFromContents(QStyle::CT_LineEdit, &panel, QSize(textWidth, hint.height()), this);
    hint.setWidth(std::max(hint.width(), whole.width()));
    return hint;
}

// The same area QLineEdit draws its text in: the style's contents rectangle less the text margins
// and the fixed side margin.
QRect NumberBox::textRect() const
{
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    return style()
        ->subElementRect(QStyle::SE_LineEditContents, &panel, this)
        .marginsRemoved(textMargins())
        .adjusted(lineEditTextMargin, 0, -lineEditTextMargin, 0);
}

QString NumberBox::shownText() const
{
    // The shortening is left to StringGrid::shownText, given the inner text width.
    return StringGrid::shownText(fontMetrics(), text(), textRect().width());
}

void NumberBox::paintEvent(QPaintEvent *event)
{
    const QString shown = shownText();
    // When nothing is cut, QLineEdit paints as usual, with cursor and selection. Only a shortened
    // text is painted here, as frame and text alone.
    if (shown == text()) {
        LineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    // The text colour comes from the active group when the box is enabled and from the disabled
    // group otherwise. The alignment is mirrored for right-to-left layouts.
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(textRect(), int(QStyle::visualAlignment(layoutDirection(), alignment())) | Qt::AlignVCenter,
                     shown);
}

QScreen *screenOf(const QWidget *widget)
{
    return widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
}

QPoint centredFramePosition(const QRect &area, const QSize &frame)
{
    // For example, an area of (0,0) with size 1920x1040 has centre (959,519), and an 800x600 frame
    // goes to (559,219). A 1200-high frame has its y set to 0 instead.
    QPoint at = area.center() - QPoint(frame.width() / 2, frame.height() / 2);
    if (frame.height() > area.height())
        at.setY(area.top());
    return at;
}

void centreOnDesktop(QWidget *window)
{
    const QScreen *screen = screenOf(window);
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    // Before the window system has framed a window for the first time its frame is
    // not known, and its title bar, at least as high as the style's, is not counted.
    QSize framed = frame.size();
    // A frame equal to the client geometry means the window system has not reported a frame yet.
    // Then the style's title bar height is added as an estimate, except for frameless windows.
    if (frame == window->geometry() && !(window->windowFlags() & Qt::FramelessWindowHint))
        framed.rheight() += window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
    // When the estimate fits, the real frame size is centred. Adding the difference between pos()
    // and the frame's top-left puts the frame, not the client area, at the computed point.
    if (framed.height() <= area.height()) {
        window->move(centredFramePosition(area, frame.size()) + (window->pos() - frame.topLeft()));
        return;
    }
    const QPoint at = centredFramePosition(area, framed);
    // Here the estimated frame, title bar included, is placed at the top of the area.
    window->move(at + (window->pos() - frame.topLeft()));
    // The window system is asked to put the frame there, so that the title bar is on the
    // screen even where it frames the window only after this.
    if (QWindow *handle = window->windowHandle())
        handle->setFramePosition(at);
}

void moveFocusOnEnter(QWidget *widget)
{
    // The filter is parented to the widget, so it is deleted together with it.
    widget->installEventFilter(new EnterMovesFocus(widget));
}

DatePicker::DatePicker(QWidget *parent) : QDateTimeEdit(parent)
{
    setCalendarPopup(true);
    setDisplayFormat(QLocale::system().dateFormat(QLocale::ShortFormat));
    setTimeSpec(Qt::LocalTime);
}

bool DatePicker::event(QEvent *event)
{
    // QDateTimeEdit walks its sections on Tab; the window's focus chain is asked
    // instead, past the editor's own handling.
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Shift alone counts as plain, since Shift+Tab means backwards. Tab with Ctrl or Alt is
        // left to QDateTimeEdit.
        const bool plain = !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
        const bool backward = key->key() == Qt::Key_Backtab
            || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
        if (plain && (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)) {
            // QWidget's version is called by name, skipping QDateTimeEdit's override, which would
            // move between the date's sections.
            QWidget::focusNextPrevChild(!backward);
            return true;
        }
    }
    return QDateTimeEdit::event(event);
}

BusyCursor::BusyCursor(Kind kind)
{
    // AppStarting maps to Qt's busy cursor and Hourglass to the wait cursor. Override cursors
    // stack, so each object pushes exactly one.
    QApplication::setOverrideCursor(kind == AppStarting ? Qt::BusyCursor : Qt::WaitCursor);
}

BusyCursor::~BusyCursor()
{
    restore();
}

void BusyCursor::restore()
{
    // The flag makes restore run once, so an early restore followed by the destructor pops the
    // override stack only one time.
    if (active_) {
        active_ = false;
        QApplication::restoreOverrideCursor();
    }
}

} // namespace kit
