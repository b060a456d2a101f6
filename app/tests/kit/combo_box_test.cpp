#include "kit/combo_box.h"
#include "kit/fonts.h"
#include "kit/text_lines.h"
#include "listed_entry.h"
#include "qt_geometry_print.h"
#include "stretched_text.h"
#include "tool_tip_text.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QTextDocument>
#include <QScreen>
#include <QToolTip>

#include <gtest/gtest.h>

namespace {

// A name as long as that, and a queue's name, which has no space to break at.
QString longName(int length)
{
    return stockora::test::stretched(QStringLiteral("雲朗坊有限公司"), length);
}
QString queueName(int length)
{
    return stockora::test::stretched(QStringLiteral("HP_LaserJet_Pro_M404dn_"), length);
}
QString words(int length)
{
    return stockora::test::stretched(QStringLiteral("Office printer "), length);
}

// A top-level window holding one box of the given kind, as the windows' boxes are.
template<class Box>
struct BoxWindow {
    explicit BoxWindow(const QStringList &items, int minimumContentsLength = 0, int width = 200)
    {
        window.setFont(kit::mingFont(16));
        box = new Box(&window);
        box->setMinimumContentsLength(minimumContentsLength);
        box->addItems(items);
        box->setGeometry(10, 10, width, box->sizeHint().height());
        window.resize(width + 20, 60);
    }
    QWidget window;
    Box *box;
};

// The tooltip on the screen.
QLabel *tipWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible())
            return qobject_cast<QLabel *>(w);
    return nullptr;
}

// With names of ordinary length the box and its opened list are what Qt makes of them.
TEST(ComboBox, OrdinaryEntriesLeaveTheBoxAndItsListAsQtMakesThem)
{
    struct Case {
        const char *name;
        QStringList items;
        int minimumContentsLength;
    };
    const Case cases[] = {
        {"no entry", {}, 0},
        {"a company", {QStringLiteral("雲朗坊有限公司")}, 0},
        {"packages", {QStringLiteral("罐"), QStringLiteral("桶"), QStringLiteral("雲朗坊工程")}, 0},
        {"a consignee", {QStringLiteral("李生 (電話: 9123 4567)")}, 0},
        {"as long as a box asks for", {longName(kit::ComboBox::widestAskedChars)}, 0},
        {"printers", {QStringLiteral("HP_LaserJet_4"), QStringLiteral("PDF")}, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BoxWindow<QComboBox> plain(c.items, c.minimumContentsLength);
        BoxWindow<kit::ComboBox> ours(c.items, c.minimumContentsLength);
        EXPECT_EQ(ours.box->sizeHint(), plain.box->sizeHint());
        EXPECT_EQ(ours.box->minimumSizeHint(), plain.box->minimumSizeHint());
        if (c.items.isEmpty())
            continue;
        plain.window.show();
        ours.window.show();
        plain.box->showPopup();
        ours.box->showPopup();
        EXPECT_EQ(ours.box->view()->window()->size(), plain.box->view()->window()->size());
        for (int i = 0; i < c.items.size(); ++i)
            EXPECT_EQ(ours.box->view()->visualRect(ours.box->model()->index(i, 0)),
                      plain.box->view()->visualRect(plain.box->model()->index(i, 0)))
                << i;
        plain.box->hidePopup();
        ours.box->hidePopup();
    }
}

// However long an entry, the box asks for the room of the longest ordinary one.
TEST(ComboBox, ALongerEntryAsksForNoMoreRoomThanTheLongestOrdinaryOne)
{
    const int widest = kit::ComboBox::widestAskedChars;
    const QSize most = BoxWindow<kit::ComboBox>({longName(widest + 1)}).box->sizeHint();
    EXPECT_GE(most.width(), BoxWindow<QComboBox>({longName(widest)}).box->sizeHint().width());
    EXPECT_LT(most.width(), BoxWindow<QComboBox>({longName(widest + 1)}).box->sizeHint().width());
    for (const QString &entry : {longName(40), longName(300), queueName(300)}) {
        SCOPED_TRACE(entry.size());
        const BoxWindow<kit::ComboBox> w({QStringLiteral("罐"), entry});
        EXPECT_EQ(w.box->sizeHint(), most);
        EXPECT_EQ(w.box->minimumSizeHint(), most);
    }
    // The printer box keeps the room for twenty letters that it asks for at least.
    const BoxWindow<kit::ComboBox> printers({queueName(300), QStringLiteral("PDF")}, 20);
    EXPECT_EQ(printers.box->sizeHint(), most);
    EXPECT_EQ(printers.box->minimumSizeHint(),
              BoxWindow<QComboBox>({QStringLiteral("PDF")}, 20).box->minimumSizeHint());
}

TEST(ComboBox, TheClosedBoxShowsALongEntryCutAndTipsItWhole)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const QString &entry : {longName(300), queueName(300), words(300), longName(20)}) {
        SCOPED_TRACE(entry.left(20).toStdString());
        BoxWindow<kit::ComboBox> w({QStringLiteral("罐"), entry});
        w.window.show();
        w.box->setCurrentIndex(1);
        const QString shown = w.box->shownText();
        ASSERT_TRUE(shown.endsWith(QChar(0x2026)));
        EXPECT_TRUE(entry.startsWith(shown.chopped(1)));
        EXPECT_LE(w.box->fontMetrics().horizontalAdvance(shown), w.box->width());

        // It draws what it says it shows: a box holding just that text looks the same.
        BoxWindow<QComboBox> same({shown});
        same.window.show();
        EXPECT_EQ(w.box->grab().toImage(), same.box->grab().toImage());

        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), w.box->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(w.box, &help);
        ASSERT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(stockora::test::toolTipText(), entry);
        // On lines no wider than half the screen, which the tip breaks no further: it
        // has room for the widest, and no more lines than those.
        const QLabel *tip = tipWindow();
        ASSERT_NE(tip, nullptr);
        EXPECT_LE(tip->width(), screen.width());
        const QStringList lines = kit::wrappedLines(entry, tip->font(), screen.width() / 2);
        const QFontMetrics tipMetrics(tip->font());
        int widest = 0;
        for (const QString &line : lines)
            widest = std::max(widest, tipMetrics.horizontalAdvance(line));
        EXPECT_LE(widest, screen.width() / 2);
        EXPECT_GE(tip->contentsRect().width(), widest);
        QTextDocument tipText;
        tipText.setHtml(QToolTip::text());
        EXPECT_EQ(tipText.toPlainText().split(QLatin1Char('\n')), lines);
        QToolTip::hideText();

        // An entry that has room shows whole, and the box has no tip to give.
        w.box->setCurrentIndex(0);
        EXPECT_EQ(w.box->shownText(), QStringLiteral("罐"));
        QHelpEvent again(QEvent::ToolTip, QPoint(5, 5), w.box->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(w.box, &again);
        EXPECT_FALSE(again.isAccepted());
    }
}

TEST(ComboBox, TheOpenedListShowsEveryEntryWhole)
{
    const QStringList entries{QStringLiteral("罐"), longName(30), longName(300), queueName(300), words(300)};
    BoxWindow<kit::ComboBox> w(entries);
    w.window.show();
    w.box->showPopup();
    QAbstractItemView *list = w.box->view();
    const QRect screen = w.box->screen()->availableGeometry();
    const QFontMetrics metrics(list->font());
    EXPECT_LE(list->window()->width(), screen.width());
    // Wider than the box for an entry that fits on the screen.
    EXPECT_GE(list->viewport()->width(), metrics.horizontalAdvance(longName(30)));
    const int oneLine = list->visualRect(w.box->model()->index(0, 0)).height();
    EXPECT_EQ(list->visualRect(w.box->model()->index(1, 0)).height(), oneLine);
    EXPECT_EQ(w.box->listedLines(1), QStringList{longName(30)});
    for (int i = 2; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        const QRect row = list->visualRect(w.box->model()->index(i, 0));
        EXPECT_LE(row.width(), list->viewport()->width());
        EXPECT_GT(row.height(), 2 * oneLine);
        stockora::test::expectListedWhole(*w.box, i);
    }
    w.box->hidePopup();
}

// A wrapped entry is drawn as the style draws the others: the same background, whether
// chosen or not, its text where theirs starts, every line whole, and the entries apart
// from each other further than the lines of one. Its lines are as high as their glyphs
// need: the Ming face reaches below its line spacing (underscores, descenders), and a
// fallback face may be taller than the font it stands in for.
TEST(ComboBox, AWrappedEntryIsDrawnWholeAsTheStyleDrawsEntries)
{
    struct Case {
        const char *name;
        QStringList families;
        QString pattern;
    };
    const Case cases[] = {
        {"the windows' face", {kit::mingSubstitute}, QStringLiteral("Hong_Kong_gypsy_Quay_jg_")},
        {"a taller fallback face", {kit::mingSubstitute, QStringLiteral("DejaVu Sans")},
         QStringLiteral("Hong_Kong_Աբգդ_gypsy_雲朗坊_")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString wrapped = stockora::test::stretched(c.pattern, 300);
        const QStringList entries{QStringLiteral("Hong_gy"), wrapped, wrapped + QStringLiteral("雲朗坊"),
                                  QStringLiteral("Hong_gy")};
        BoxWindow<kit::ComboBox> w(entries);
        QFont font = w.window.font();
        font.setFamilies(c.families);
        w.window.setFont(font);
        w.window.show();
        const QFontMetrics metrics(w.box->font());
        if (c.families.size() > 1) {
            ASSERT_GT(kit::lineHeight(c.pattern, w.box->font()), metrics.height()) << "the fallback face is taller";
        } else {
            ASSERT_GT(metrics.height(), metrics.lineSpacing()) << "the face reaches below its line spacing";
        }

        // Ordinary entry chosen, then a wrapped one.
        w.box->setCurrentIndex(0);
        w.box->showPopup();
        QImage list = stockora::test::listImage(*w.box);
        QRgb chosen = 0, plain = 0, wrappedPlain = 0;
        const stockora::test::Ink ordinary = stockora::test::listedInk(*w.box, list, 3, &plain);
        stockora::test::listedInk(*w.box, list, 0, &chosen);
        const stockora::test::Ink first = stockora::test::listedInk(*w.box, list, 1, &wrappedPlain);
        const stockora::test::Ink second = stockora::test::listedInk(*w.box, list, 2);
        EXPECT_EQ(wrappedPlain, plain);
        EXPECT_EQ(first.bounds.left(), ordinary.bounds.left());
        EXPECT_EQ(second.bounds.left(), ordinary.bounds.left());
        EXPECT_GT(second.bounds.top() - first.bounds.bottom() - 1, std::max(first.widestGap, second.widestGap));
        for (int i : {1, 2})
            stockora::test::expectListedWhole(*w.box, i);
        w.box->hidePopup();

        w.box->setCurrentIndex(1);
        w.box->showPopup();
        list = stockora::test::listImage(*w.box);
        QRgb wrappedChosen = 0;
        stockora::test::listedInk(*w.box, list, 1, &wrappedChosen);
        EXPECT_EQ(wrappedChosen, chosen);
        EXPECT_NE(chosen, plain);
        stockora::test::expectListedWhole(*w.box, 1);
        w.box->hidePopup();
    }
}

} // namespace
