/*
 * Drives the shared message and input boxes through a modal queue. Each pushed step acts on the
 * open box with keys or clicks and notes what it saw; the asking function then returns its answer.
 * The yes/no box, the one-button notice and the text box are covered for their answers, captions,
 * sizes and layout. The tests also cover how long messages and overlong words wrap and how blank
 * entries are refused. Each case builds its own queue, so its step meets only its own box.
 */
#include "boxes/boxes.h"
#include "boxes/input_form.h"
#include "boxes/yes_no_form.h"

#include "kit/fonts.h"
#include "kit/modal.h"
#include "kit/test_input.h"
#include "kit/widgets.h"

#include <QAction>
#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

// Runs steps on the box once it is on the screen; records what it looked like.
struct Seen {
    bool noVisible = false;
    bool focusOnNo = false;
    bool focusOnInput = false;
    bool stillOpen = false;
    QString yesText;
    int yesLeft = 0;
    QString message;
    QString title;
    QSize size;
};

TEST(AskYesNo, KeysAndButtonsGiveTheAnswer)
{
    struct Case {
        const char *name;
        std::function<void(TYesNoForm &)> act;
        bool answer;
    } cases[] = {
        {"F10", [](TYesNoForm &f) { kit::input::key(&f, Qt::Key_F10); }, true},
        {"F12", [](TYesNoForm &f) { kit::input::key(&f, Qt::Key_F12); }, false},
        {"Enter on the focused 否", [](TYesNoForm &f) { kit::input::key(&f, Qt::Key_Return); }, false},
        {"click 是", [](TYesNoForm &f) { f.YesButton->click(); }, true},
        {"click 否", [](TYesNoForm &f) { f.NoButton->click(); }, false},
        {"close box", [](TYesNoForm &f) { f.close(); }, false},
        {"Esc", [](TYesNoForm &f) { kit::input::key(&f, Qt::Key_Escape); }, false},
    };
    // The box opens with focus on 否, so Enter answers No. Only F10 and clicking 是 answer Yes, and
    // every way out closes the box.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kit::ModalQueue modal;
        Seen seen;
        modal.push([&](QDialog &d) {
            auto &form = dynamic_cast<TYesNoForm &>(d);
            seen.focusOnNo = form.focusWidget() == form.NoButton;
            seen.noVisible = form.NoButton->isVisible();
            seen.message = boxMessage(form);
            seen.title = form.windowTitle();
            seen.size = form.size();
            c.act(form);
            // Taken after the action, so it shows whether that action alone closed the box.
            seen.stillOpen = form.isVisible();
        });
        EXPECT_EQ(askYesNo(QStringLiteral("關閉系統?")), c.answer);
        // Exactly one box was shown to the queue for one question.
        EXPECT_EQ(modal.shown(), 1);
        EXPECT_TRUE(seen.focusOnNo);
        EXPECT_TRUE(seen.noVisible);
        EXPECT_EQ(seen.message, QStringLiteral("關閉系統?"));
        EXPECT_EQ(seen.title, QStringLiteral("信息"));
        EXPECT_EQ(seen.size, QSize(524, 162));
        EXPECT_EQ(seen.title, QStringLiteral("信息"));
        EXPECT_FALSE(seen.stillOpen); // closed by the key or button itself
    }
}

TEST(ShowNotice, OneButtonCaptioned確定AndALongMessageWraps)
{
    kit::ModalQueue modal;
    Seen seen;
    QString longText = QString(QStringLiteral("材料 '紅色油漆' 超過預算, 不能加入.")).repeated(8);
    int labelHeight = 0;
    bool wraps = false;
    bool buttonBelowText = false;
    modal.push([&](QDialog &d) {
        auto &form = dynamic_cast<TYesNoForm &>(d);
        // The button must lie below the label yet inside the box, even after the long message has
        // wrapped.
        buttonBelowText = form.YesButton->y() > form.msg->geometry().bottom()
                          && form.YesButton->geometry().bottom() < form.height();
        seen.noVisible = form.NoButton->isVisible();
        seen.yesText = form.YesButton->text();
        seen.yesLeft = form.YesButton->x();
        // The label wraps at a fixed width of 489 and holds the text exactly as given.
        wraps = form.msg->wordWrap() && form.msg->width() == 489 && form.msg->text() == longText;
        labelHeight = form.msg->height();
        kit::input::key(&form, Qt::Key_Return); // Enter on the one button closes
        seen.stillOpen = form.isVisible();
    });
    showNotice(longText);
    EXPECT_FALSE(seen.noVisible);
    EXPECT_EQ(seen.yesText, QStringLiteral("確定"));
    EXPECT_EQ(seen.yesLeft, 200);
    EXPECT_TRUE(wraps);
    EXPECT_GT(labelHeight, 41);
    EXPECT_TRUE(buttonBelowText);
    EXPECT_FALSE(seen.stillOpen);
    EXPECT_EQ(modal.unexpected(), 0);
}

// A word longer than the message's line (a queue's name) is broken where it must be, so
// that none of it runs past the box's edge; the message itself is kept as given.
TEST(ShowNotice, AWordLongerThanALineIsBrokenAndStaysInsideTheBox)
{
    const QString queue = QStringLiteral("HP_LaserJet_Pro_M404dn_").repeated(6);
    const QString message = QStringLiteral("列印機 '") + queue + QStringLiteral("' 已不存在, 沒有列印.");
    kit::ModalQueue modal;
    QStringList shown;
    int labelWidth = 0;
    QString given;
    bool buttonBelowText = false;
    modal.push([&](QDialog &d) {
        auto &form = dynamic_cast<TYesNoForm &>(d);
        // The label holds the message split at inserted line breaks, while `boxMessage` still
        // returns the message unchanged.
        shown = form.msg->text().split(QLatin1Char('\n'));
        labelWidth = form.msg->width();
        buttonBelowText =
            form.YesButton->y() > form.msg->geometry().bottom() && form.YesButton->geometry().bottom() < form.height();
        given = boxMessage(d);
        d.accept();
    });
    showNotice(message);
    EXPECT_EQ(given, message);
    EXPECT_EQ(labelWidth, 489);
    EXPECT_GT(shown.size(), 1);
    // Joining the lines without separators gives back the message, so breaking only adds newlines
    // and drops nothing.
    EXPECT_EQ(shown.join(QString()), message);
    const QFontMetrics metrics(kit::mingFont(16));
    // Each line, trimmed of blanks at its ends, is measured in `mingFont(16)` and must fit within
    // the label's width.
    for (const QString &line : shown)
        EXPECT_LE(metrics.horizontalAdvance(line.trimmed()), labelWidth) << line.toStdString();
    EXPECT_TRUE(buttonBelowText);
}

TEST(ShowNotice, F10Closes)
{
    kit::ModalQueue modal;
    bool closed = false;
    modal.push([&](QDialog &d) {
        // F10 closes a notice too, though it has only the one button.
        kit::input::key(&d, Qt::Key_F10);
        closed = !d.isVisible();
    });
    showNotice(QStringLiteral("沒有選擇資料."));
    EXPECT_TRUE(closed);
}

TEST(AskText, BlankTextIsRefusedByBothKeysAndCancelKeepsTheCallersText)
{
    kit::ModalQueue modal;
    Seen seen;
    bool openAfterF10 = false;
    bool openAfterEnter = false;
    modal.push([&](QDialog &d) {
        auto &form = dynamic_cast<TInputForm &>(d);
        seen.focusOnInput = form.focusWidget() == form.inputText;
        seen.title = form.windowTitle();
        seen.size = form.size();
        seen.message = boxMessage(form);
        // Three blanks count as empty. F10 and Enter in the field both leave the box open, and
        // only F12 closes it, as a cancel.
        form.inputText->setText(QStringLiteral("   "));
        kit::input::key(&form, Qt::Key_F10);
        openAfterF10 = form.isVisible();
        kit::input::key(form.inputText, Qt::Key_Return);
        openAfterEnter = form.isVisible();
        kit::input::key(&form, Qt::Key_F12);
    });
    QString text = QStringLiteral("舊的");
    EXPECT_FALSE(askText(QStringLiteral("請輸入包裝: "), text));
    EXPECT_TRUE(openAfterF10);
    EXPECT_TRUE(openAfterEnter);
    // A cancelled box leaves the caller's text as it was.
    EXPECT_EQ(text, QStringLiteral("舊的"));
    EXPECT_TRUE(seen.focusOnInput);
    EXPECT_EQ(seen.title, QStringLiteral("輸入字串"));
    EXPECT_EQ(seen.size, QSize(566, 252));
    EXPECT_EQ(seen.message, QStringLiteral("請輸入包裝: "));
}

TEST(AskText, ConfirmedTextKeepsItsBlanks)
{
    struct Case {
        const char *name;
        Qt::Key key;
        bool allowEmpty;
        QString typed;
        bool answer;
    } cases[] = {
        {"Enter", Qt::Key_Return, false, QStringLiteral("  桶 "), true},
        {"F10", Qt::Key_F10, false, QStringLiteral(" 罐"), true},
        {"F10 blank allowed", Qt::Key_F10, true, QString(), true},
        {"Enter blank allowed", Qt::Key_Return, true, QStringLiteral("  "), false},
    };
    // Typed blanks are kept in the returned text. With `allowEmpty`, F10 accepts an empty field,
    // yet Enter on two blanks still answers false and keeps the old text.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kit::ModalQueue modal;
        modal.push([&](QDialog &d) {
            auto &form = dynamic_cast<TInputForm &>(d);
            // The field starts with the caller's text, so it is cleared before typing.
            form.inputText->clear();
            kit::input::type(form.inputText, c.typed);
            kit::input::key(form.inputText, c.key);
        });
        QString text = QStringLiteral("before");
        EXPECT_EQ(askText(QStringLiteral("請輸入公司名稱: "), text, nullptr, c.allowEmpty), c.answer);
        EXPECT_EQ(text, c.answer ? c.typed : QStringLiteral("before"));
    }
}

TEST(AskText, StartsWithTheCallersText)
{
    kit::ModalQueue modal;
    QString shown;
    modal.push([&](QDialog &d) {
        auto &form = dynamic_cast<TInputForm &>(d);
        shown = form.inputText->text();
        // Clicking 是 without editing returns true and hands back the starting text.
        form.YesButton->click();
    });
    QString text = QStringLiteral("桶");
    EXPECT_TRUE(askText(QStringLiteral("請輸入包裝: "), text));
    EXPECT_EQ(shown, QStringLiteral("桶"));
    EXPECT_EQ(text, QStringLiteral("桶"));
}

} // namespace
