/*
 * Exercises the kit widget layer through simulated keys and clicks. It covers action shortcuts and
 * their buttons, line edits that move focus on Enter, force capitals, grey out when read-only and
 * turn line breaks into spaces, the date picker and busy cursors. It also covers the modal answer
 * queue, file and font dialog handlers and filter conversion, centring on the desktop, opening
 * help pages, and Esc with an open combo list. The shared Window fixture gives most tests a shown
 * window whose focus starts on the first edit; each test then reads focus, text and counters back
 * from Qt.
 */
#include "kit/combo_box.h"
#include "kit/desktop.h"
#include "kit/modal.h"
#include "kit/test_input.h"
#include "kit/widgets.h"

#include "offscreen_screen.h"
#include "qt_geometry_print.h"
#include "temp_dir.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QDir>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// A window with an action panel that a picker hides, and an edit holding the focus.
struct Window {
    // Siblings are created in the order panel, first, second, combo, third, which is also the
    // default Tab order the focus tests rely on.
    Window()
    {
        auto *layout = new QVBoxLayout(&window);
        panel = new QWidget(&window);
        auto *panelLayout = new QVBoxLayout(panel);
        // The actions are made on the window rather than on the panel, and the test below shows
        // their shortcuts still fire once the panel is hidden; the last argument becomes the
        // tooltip.
        insert = kit::makeAction(&window, QStringLiteral("加入 F2"), Qt::Key_F2, [this] { ++inserts; },
                                 QStringLiteral("加入資料"));
        close = kit::makeAction(&window, QStringLiteral("關閉 Esc"), Qt::Key_Escape, [this] { ++closes; });
        // The button shows the action's text and follows its enabled state.
        button = new kit::ActionButton(insert, panel);
        panelLayout->addWidget(button);
        first = new kit::LineEdit(&window);
        second = new kit::LineEdit(&window);
        combo = new QComboBox(&window);
        combo->addItems({"a", "b"});
        third = new kit::LineEdit(&window);
        layout->addWidget(panel);
        layout->addWidget(first);
        layout->addWidget(second);
        layout->addWidget(combo);
        layout->addWidget(third);
        window.show();
        first->setFocus();
    }
    QWidget window;
    QWidget *panel;
    QAction *insert;
    QAction *close;
    kit::ActionButton *button;
    kit::LineEdit *first;
    kit::LineEdit *second;
    QComboBox *combo;
    kit::LineEdit *third;
    int inserts = 0;
    int closes = 0;
};

TEST(Actions, ShortcutsWorkWhileThePanelIsHiddenAndStopWhenDisabled)
{
    Window w;
    EXPECT_EQ(w.button->text(), QStringLiteral("加入 F2"));
    EXPECT_EQ(w.insert->toolTip(), QStringLiteral("加入資料"));
    kit::input::key(w.first, Qt::Key_F2);
    EXPECT_EQ(w.inserts, 1);
    w.panel->hide();
    kit::input::key(w.first, Qt::Key_F2);
    EXPECT_EQ(w.inserts, 2);
    kit::input::key(w.first, Qt::Key_Escape);
    EXPECT_EQ(w.closes, 1);
    // Disabling the action also disables its button and stops F2 from reaching the handler, so
    // inserts stays at 2.
    w.insert->setEnabled(false);
    EXPECT_FALSE(w.button->isEnabled());
    kit::input::key(w.first, Qt::Key_F2);
    EXPECT_EQ(w.inserts, 2);
}

TEST(Edits, EnterAndTabMoveTheFocusWhenAsked)
{
    Window w;
    // Only first and second opt in to Enter moving the focus, and the combo gets the same through
    // the free function. third keeps Enter for itself and emits enterPressed while the focus stays
    // on it.
    w.first->setEnterMovesFocus(true);
    w.second->setEnterMovesFocus(true);
    kit::moveFocusOnEnter(w.combo);
    kit::input::key(w.first, Qt::Key_Return);
    EXPECT_EQ(w.window.focusWidget(), w.second);
    // Tab is not affected by the Enter setting and still follows the Tab order from second to
    // combo.
    kit::input::key(w.second, Qt::Key_Tab);
    EXPECT_EQ(w.window.focusWidget(), w.combo);
    kit::input::key(w.combo, Qt::Key_Return);
    EXPECT_EQ(w.window.focusWidget(), w.third);

    int enters = 0;
    QObject::connect(w.third, &kit::LineEdit::enterPressed, [&] { ++enters; });
    kit::input::key(w.third, Qt::Key_Return);
    EXPECT_EQ(enters, 1);
    EXPECT_EQ(w.window.focusWidget(), w.third);
}

TEST(Edits, TextThatTheProgramPutsInShowsFromItsStart)
{
    Window w;
    w.first->setFixedWidth(60);
    const QString longText = QStringLiteral("灣仔道47號地盤第三期 (總承建商: 總承建24)");
    w.first->setText(longText);
    // setText leaves the cursor at 0, so the 60-pixel edit shows the start of the long text rather
    // than its end.
    EXPECT_EQ(w.first->cursorPosition(), 0);
    EXPECT_EQ(w.first->text(), longText);
    // Tabbed into, the whole text is selected up to its end; left, it shows its start again.
    w.window.show();
    // The window is made active so the focus changes below reach QApplication::focusWidget and the
    // edits' focus handling.
    QApplication::setActiveWindow(&w.window);
    w.second->setFocus();
    w.first->setFocus(Qt::TabFocusReason);
    // Entering by Tab selects everything and leaves the cursor at the end, 25 characters in.
    EXPECT_EQ(w.first->cursorPosition(), longText.size());
    kit::input::key(w.first, Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), w.first);
    EXPECT_EQ(w.first->cursorPosition(), 0);
    // A person's typing goes on where the cursor is, and lower case still turns upper.
    w.first->setUpperCase(true);
    w.first->setText(QStringLiteral("ab"));
    // With the cursor at 2, the typed "c" goes after the two letters, and the cursor ends at 3.
    w.first->setCursorPosition(2);
    kit::input::type(w.first, QStringLiteral("c"));
    EXPECT_EQ(w.first->text(), QStringLiteral("ABC"));
    EXPECT_EQ(w.first->cursorPosition(), 3);
}

TEST(Edits, UpperCaseAndGreyReadOnly)
{
    Window w;
    w.first->setUpperCase(true);
    kit::input::type(w.first, QStringLiteral("wh白c"));
    EXPECT_EQ(w.first->text(), QStringLiteral("WH白C"));
    w.second->setGreyReadOnly(true);
    EXPECT_TRUE(w.second->isReadOnly());
    // Typing into the grey read-only edit leaves it empty.
    kit::input::type(w.second, "x");
    EXPECT_EQ(w.second->text(), QString());
    // The grey look is the Base palette colour set to RGB 192, 192, 192.
    EXPECT_EQ(w.second->palette().color(QPalette::Base), QColor(0xC0, 0xC0, 0xC0));
}

// A one-line box shows a line break as a space; its text, what the program stores
// and what a copy takes out, holds that space too, however the break came in.
TEST(Edits, ALineBreakPutInBecomesTheSpaceTheBoxShows)
{
    // Each break form, LF, CR LF, lone CR or U+2028, becomes one space, so CR LF gives one space
    // and not two. A tab and an existing space are kept as they are.
    const struct {
        const char *name;
        QString given;
        QString held;
    } cases[] = {
        {"LF", QStringLiteral("a\nb"), QStringLiteral("a b")},
        {"CR LF", QStringLiteral("a\r\nb"), QStringLiteral("a b")},
        {"CR", QStringLiteral("a\rb"), QStringLiteral("a b")},
        {"two in a row", QStringLiteral("\n\na\n"), QStringLiteral("  a ")},
        {"line separator", QStringLiteral("立邦\u2028油漆"), QStringLiteral("立邦 油漆")},
        {"none", QStringLiteral("a\tb c"), QStringLiteral("a\tb c")},
    };
    Window w;
    QClipboard *clipboard = QGuiApplication::clipboard();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        w.first->setText(c.given);
        EXPECT_EQ(w.first->text(), c.held);

        // Pasted between two letters, the cursor after what was pasted.
        w.first->setText(QStringLiteral("xy"));
        w.first->setFocus();
        // With "xy" and the cursor at 1, pasting "a\r\nb" gives "xa by" with the cursor at 1 + 3 =
        // 4, just after the pasted part.
        w.first->setCursorPosition(1);
        clipboard->setText(c.given);
        kit::input::key(w.first, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(w.first->text(), QStringLiteral("x") + c.held + QStringLiteral("y"));
        EXPECT_EQ(w.first->cursorPosition(), 1 + c.held.size());

        w.first->selectAll();
        // The copy carries the converted space, not the break that was pasted.
        w.first->copy();
        EXPECT_EQ(clipboard->text(), QStringLiteral("x") + c.held + QStringLiteral("y"));

        w.second->clear();
        // insert converts the same way as setText and paste.
        w.second->insert(c.given);
        EXPECT_EQ(w.second->text(), c.held);
    }
    // Capitals still come with the rest.
    w.third->setUpperCase(true);
    clipboard->setText(QStringLiteral("ab\ncd"));
    w.third->setFocus();
    kit::input::key(w.third, Qt::Key_V, Qt::ControlModifier);
    // With capitals on, "ab\ncd" has its break turned to a space and its letters raised, giving
    // "AB CD".
    EXPECT_EQ(w.third->text(), QStringLiteral("AB CD"));
}

TEST(Widgets, DatePickerLeavesOnOneTabAndTheArrowsAndTypingMoveBetweenItsParts)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *before = new kit::LineEdit(&window);
    auto *picker = new kit::DatePicker(&window);
    auto *after = new kit::LineEdit(&window);
    layout->addWidget(before);
    layout->addWidget(picker);
    layout->addWidget(after);
    // The fixed format "dd/MM/yyyy" gives the character positions that the Home and Right presses
    // below count through.
    picker->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    picker->setDate(QDate(2005, 3, 10));
    window.show();
    QApplication::setActiveWindow(&window);
    before->setFocus(Qt::TabFocusReason);

    // One Tab enters the picker and the next leaves it, rather than stepping through day, month
    // and year; Shift+Tab does the same in reverse.
    kit::input::key(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), picker);
    kit::input::key(picker, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), after);
    kit::input::key(after, Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), picker);
    kit::input::key(picker, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), before);

    // Inside the box: typing fills a part and goes on to the next, the arrows move
    // between the parts, and the focus stays.
    kit::input::key(before, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), picker);
    // Typing 2 then 5 fills the day with 25 and moves on to the month.
    for (Qt::Key digit : {Qt::Key_2, Qt::Key_5})
        kit::input::key(picker, digit);
    EXPECT_EQ(picker->currentSection(), QDateTimeEdit::MonthSection);
    for (Qt::Key digit : {Qt::Key_1, Qt::Key_2})
        kit::input::key(picker, digit);
    // Then 1 and 2 set the month to 12, while the year stays 2005.
    EXPECT_EQ(picker->date(), QDate(2005, 12, 25));
    kit::input::key(picker, Qt::Key_Home);
    EXPECT_EQ(picker->currentSection(), QDateTimeEdit::DaySection);
    // From Home at position 0, four Right presses pass "dd/M", leaving the cursor inside the
    // month.
    for (int i = 0; i < 4; ++i)
        kit::input::key(picker, Qt::Key_Right);
    EXPECT_EQ(picker->currentSection(), QDateTimeEdit::MonthSection);
    // Down in the month section steps the month back by one, 12 to 11, and keeps day and year.
    kit::input::key(picker, Qt::Key_Down);
    EXPECT_EQ(picker->date(), QDate(2005, 11, 25));
    EXPECT_EQ(QApplication::focusWidget(), picker);
}

TEST(Widgets, DatePickerKeepsTheTimeOfDayAndTheBusyCursorRestores)
{
    kit::DatePicker picker;
    QDateTime value(QDate(2005, 3, 10), QTime(23, 59, 59));
    // The time 23:59:59 must come back unchanged, not only the date.
    picker.setDateTime(value);
    EXPECT_EQ(picker.dateTime(), value);
    EXPECT_TRUE(picker.calendarPopup());

    {
        // AppStarting shows Qt's BusyCursor, and restore removes the override before the scope
        // ends.
        kit::BusyCursor busy(kit::BusyCursor::AppStarting);
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
        busy.restore();
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    {
        // The default kind is WaitCursor, removed when busy goes out of scope.
        kit::BusyCursor busy;
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(Modal, QueueAnswersInOrderAndRejectsTheUnexpected)
{
    // Answers are used in order, accept and then done(7). The third dialog finds the queue empty,
    // so it is rejected and counted as unexpected, while all three count as shown.
    kit::ModalQueue modal;
    modal.accept();
    modal.push([](QDialog &d) { d.done(7); });
    QDialog a, b, c;
    EXPECT_EQ(kit::execModal(a), QDialog::Accepted);
    EXPECT_EQ(kit::execModal(b), 7);
    EXPECT_EQ(kit::execModal(c), QDialog::Rejected);
    EXPECT_EQ(modal.shown(), 3);
    EXPECT_EQ(modal.unexpected(), 1);

    // A handler that leaves the window open gets it rejected.
    kit::ScopedModalHandler inner([](QDialog &) {});
    QDialog d;
    EXPECT_EQ(kit::execModal(d), QDialog::Rejected);
}

TEST(FileDialogs, FiltersAndDefaultExtensions)
{
    // Each pipe-separated description and pattern pair becomes Qt's "description (patterns)"
    // entry. Entries are joined by ";;", and patterns split on ';' are joined by spaces.
    EXPECT_EQ(kit::qtFileFilter(QStringLiteral("Comma 分隔檔案|*.csv|Excel File|*.xls")),
              QStringLiteral("Comma 分隔檔案 (*.csv);;Excel File (*.xls)"));
    EXPECT_EQ(kit::qtFileFilter(QStringLiteral("翠岑備份檔案|*.ovk")), QStringLiteral("翠岑備份檔案 (*.ovk)"));
    EXPECT_EQ(kit::qtFileFilter(QStringLiteral("Pictures|*.bmp;*.png")),
              QStringLiteral("Pictures (*.bmp *.png)"));
    // filterExtension gives the pattern's extension, and an empty string for "*.*".
    EXPECT_EQ(kit::filterExtension("*.csv"), ".csv");
    EXPECT_EQ(kit::filterExtension("*.*"), QString());
    EXPECT_EQ(kit::withDefaultExtension("/tmp/Stockora", ".ovk"), "/tmp/Stockora.ovk");
    // A name that already has an extension keeps it, and an extension given without its dot still
    // gets one.
    EXPECT_EQ(kit::withDefaultExtension("/tmp/a.xls", ".csv"), "/tmp/a.xls");
    EXPECT_EQ(kit::withDefaultExtension("/tmp/a", "csv"), "/tmp/a.csv");

    kit::FileDialogSpec seen;
    // The handler records the spec it gets and answers "/tmp/backup" only for Save, with no choice
    // for Open.
    kit::ScopedFileDialogHandler answer([&](const kit::FileDialogSpec &spec) -> std::optional<QString> {
        seen = spec;
        return spec.mode == kit::FileDialogSpec::Save ? std::optional<QString>("/tmp/backup")
                                                      : std::nullopt;
    });
    kit::FileDialogSpec spec;
    spec.mode = kit::FileDialogSpec::Save;
    spec.title = QStringLiteral("請輸入備份檔案");
    spec.filter = QStringLiteral("翠岑備份檔案|*.ovk");
    spec.defaultExt = ".ovk";
    spec.fileName = "Stockora";
    // The answer "/tmp/backup" has no extension, so defaultExt is added, giving "/tmp/backup.ovk".
    EXPECT_EQ(kit::runFileDialog(nullptr, spec), std::optional<QString>("/tmp/backup.ovk"));
    EXPECT_EQ(seen.title, spec.title);
    spec.mode = kit::FileDialogSpec::Open;
    // No choice from the handler comes back as nullopt, with no extension added.
    EXPECT_EQ(kit::runFileDialog(nullptr, spec), std::nullopt);

    kit::ScopedFontDialogHandler font([](const QFont &initial) -> std::optional<QFont> {
        QFont f = initial;
        f.setBold(true);
        return f;
    });
    // chooseFont returns what the handler made of the initial font, here the same font made bold.
    auto chosen = kit::chooseFont(nullptr, QFont("DejaVu Sans"));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_TRUE(chosen->bold());
}

// A window that shows centres itself on the desktop's area; one taller than the area
// (a 600-pixel window on a 1024 x 600 screen, its title bar counted) keeps its frame's
// top, and so its title bar, at the top of the area instead.
TEST(Desktop, AWindowIsCentredAndOneTallerThanTheScreenKeepsItsTitleBarOnIt)
{
    // The area starts at y 100 and is 600 high. The cases are shorter, exactly as high, and
    // higher, and the frame pushes even the 600-pixel window over the area's height.
    const QRect area(0, 100, 1024, 600);
    stockora::test::ScopedScreen screen(area);
    struct Case {
        const char *name;
        QSize size;
        bool taller;
    };
    const Case cases[] = {
        {"ordinary", {600, 400}, false},
        {"as high as the screen", {800, 600}, true},
        {"higher than the screen", {800, 700}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        struct Centred : QWidget {
            // Centring is done in showEvent, after the frame exists, so frameGeometry below
            // includes the title bar.
            void showEvent(QShowEvent *event) override
            {
                QWidget::showEvent(event);
                kit::centreOnDesktop(this);
            }
        } window;
        window.setFixedSize(c.size);
        window.show();
        QApplication::processEvents();
        const QRect frame = window.frameGeometry();
        // Without a frame the taller cases would not exceed the area, so the check guards what the
        // cases mean.
        ASSERT_GT(frame.height(), c.size.height()) << "the window has a frame";
        EXPECT_EQ(frame.height() > area.height(), c.taller);
        EXPECT_EQ(frame.topLeft(), kit::centredFramePosition(area, frame.size()));
        // Centred to a pixel or two, as the halving of each width falls.
        if (c.taller)
            EXPECT_EQ(frame.top(), area.top());
        else
            EXPECT_LE(std::abs((frame.top() - area.top()) - (area.bottom() - frame.bottom())), 2);
        EXPECT_LE(std::abs((frame.left() - area.left()) - (area.right() - frame.right())), 2);
    }
}

TEST(Desktop, OpensOnlyFilesThatExist)
{
    stockora::test::TempDir dir;
    // The help lookup resolves under the current directory, as the expected URL shows, so the
    // directory is moved into the empty temporary folder.
    stockora::test::ScopedCurrentDir cwd(dir.path());
    std::vector<QUrl> opened;
    // The opener records each URL and reports success, so no real program is launched.
    kit::ScopedDesktopOpener opener([&](const QUrl &url) {
        opened.push_back(url);
        return true;
    });
    // Before help/Supplier.htm exists the page cannot be opened, and a missing path fails as well.
    EXPECT_FALSE(kit::openHelpPage("Supplier"));
    EXPECT_FALSE(kit::openIfExists(kit::dataFile("help")));
    ASSERT_TRUE(QDir(kit::dataFolder()).mkpath("help"));
    EXPECT_FALSE(kit::openIfExists(kit::dataFile("help"))); // a folder is not opened
    QFile page(kit::dataFile("help/Supplier.htm"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.close();
    // Once the empty page file exists, openHelpPage succeeds.
    EXPECT_TRUE(kit::openHelpPage("Supplier"));
    // Only the successful call reached the opener, since the failed ones never called it.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QDir(QString::fromStdString(dir.path().string()))
                                                 .filePath("help/Supplier.htm")));
}

} // namespace

// Esc in an opened list closes the list alone; the window behind it, whose action Esc
// is, stays open with what was typed until Esc comes to it.
TEST(Popups, EscClosesTheOpenedListAndNotTheWindowBehindIt)
{
    QDialog window;
    auto *box = new kit::ComboBox(&window);
    box->addItems({QStringLiteral("雲朗坊有限公司"), QStringLiteral("雲朗坊工程")});
    (new QVBoxLayout(&window))->addWidget(box);
    int escapes = 0;
    kit::makeAction(&window, QStringLiteral("取消 Esc"), Qt::Key_Escape, [&] {
        ++escapes;
        window.reject();
    });
    window.show();
    QApplication::setActiveWindow(&window);
    // Opening the list makes it the active popup, which then takes the keyboard.
    box->showPopup();
    QWidget *popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr);
    // As a window manager does, the window is active again once the list is gone.
    struct Reactivates : QObject {
        QWidget *window;
        // Returning false passes every event on; the filter only reactivates the dialog when the
        // popup hides.
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Hide)
                QApplication::setActiveWindow(window);
            return false;
        }
    } reactivates;
    reactivates.window = &window;
    popup->installEventFilter(&reactivates);
    // Esc sent to the open list closes the list only. The dialog's Esc action does not fire, so
    // escapes stays 0 and the dialog stays shown.
    kit::input::key(popup, Qt::Key_Escape);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(escapes, 0);
    EXPECT_TRUE(window.isVisible());
    // The filter is removed here because reactivates is destroyed before the dialog and its popup,
    // which may still get events afterwards.
    popup->removeEventFilter(&reactivates);
    // With no list open, Esc reaches the dialog's action, which counts it and rejects the dialog,
    // hiding it.
    kit::input::key(&window, Qt::Key_Escape);
    EXPECT_EQ(escapes, 1);
    EXPECT_FALSE(window.isVisible());
}
