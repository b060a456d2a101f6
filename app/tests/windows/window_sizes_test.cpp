// Every window keeps its size whatever length the stored texts have: a long name
// shows cut in its box and whole in the box's opened list.

#include "window_table.h"

#include "../kit/fake_print_system.h"
#include "kit/combo_box.h"
#include "listed_entry.h"
#include "qt_geometry_print.h"
#include "tool_tip_text.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QScreen>
#include <QScrollBar>
#include <QToolTip>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace windowtest {
void PrintTo(const WindowCase &c, std::ostream *os)
{
    *os << c.name;
}
} // namespace windowtest

namespace {

using windowtest::WindowCase;
using windowtest::WindowData;

// The data set with the printing system's queues named after it.
struct DataSet {
    explicit DataSet(int length) : data(length) { printers.list = {data.text("HP_LaserJet_Pro_M404dn")}; }
    WindowData data;
    printtest::FakePrintSystem printers;
};

// Where each control of the window is, by its place in the window's tree. The scroll
// bars of text boxes and grids come and go with what they hold, and are left out.
using Layout = std::vector<std::pair<QString, QRect>>;

void addLayout(Layout &layout, const QWidget &window, const QWidget &widget, const QString &path)
{
    int i = 0;
    for (const QWidget *child : widget.findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow() || qobject_cast<const QScrollBar *>(child) ||
            child->objectName().startsWith(QStringLiteral("qt_scrollarea_")))
            continue;
        const QString at = path + QLatin1Char('/') + QString::fromUtf8(child->metaObject()->className()) +
                           QLatin1Char('#') + QString::number(i++);
        layout.emplace_back(at,
                            child->isVisible() ? QRect(child->mapTo(&window, QPoint(0, 0)), child->size()) : QRect());
        addLayout(layout, window, *child, at);
    }
}

struct Opened {
    QSize size, hint, minimum;
    Layout layout;
};

Opened opened(QWidget &window)
{
    window.show();
    QApplication::processEvents();
    Opened o{window.size(), window.sizeHint(), window.minimumSizeHint(), {}};
    addLayout(o.layout, window, window, QString());
    return o;
}

bool within(const QSize &size, const QSize &bound)
{
    return size.width() <= bound.width() && size.height() <= bound.height();
}

// The box's longest entry shows cut in the closed box, tipped whole, and whole in
// the opened list, which stays on the screen.
void expectLongestEntryCutAndWhole(kit::ComboBox &box)
{
    int longest = 0;
    for (int i = 1; i < box.count(); ++i)
        if (box.itemText(i).size() > box.itemText(longest).size())
            longest = i;
    const QString entry = box.itemText(longest);
    SCOPED_TRACE(entry.left(10).toStdString());
    const int was = box.currentIndex();
    box.setCurrentIndex(longest);

    const QString shown = box.shownText();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(entry.startsWith(shown.chopped(1)));
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), box.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&box, &help);
    EXPECT_EQ(stockora::test::toolTipText(), entry);
    QToolTip::hideText();

    box.showPopup();
    QAbstractItemView *list = box.view();
    EXPECT_LE(list->window()->width(), box.screen()->availableGeometry().width());
    // On one line where the list has room for it, else on as many as it needs, whole.
    stockora::test::expectListedWhole(box, longest);
    box.hidePopup();
    box.setCurrentIndex(was);
}

class WindowSizes : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowSizes, StayWhatTheyAreWithOrdinaryTextsWhateverTheStoredTextsHold)
{
    const WindowCase &c = GetParam();
    Opened ordinary;
    {
        DataSet set(0);
        std::unique_ptr<QWidget> window = c.open(set.data);
        ordinary = opened(*window);
        if (c.size.isValid()) {
            EXPECT_EQ(ordinary.size, c.size);
            EXPECT_TRUE(within(ordinary.minimum, c.size)) << ordinary.minimum.width();
        }
    }
    // Within its size; where a window asks for more than its size with ordinary data
    // too (the site editor's two grids ask for more height), no more than that.
    const QSize size = c.size.isValid() ? c.size : ordinary.size;
    const QSize hintBound = c.size.isValid() ? c.size.expandedTo(ordinary.hint) : ordinary.hint;
    const QSize minimumBound = c.size.isValid() ? c.size : ordinary.minimum;
    for (const int length : {40, 300}) {
        SCOPED_TRACE(length);
        DataSet set(length);
        std::unique_ptr<QWidget> window = c.open(set.data);
        const Opened now = opened(*window);
        EXPECT_EQ(now.size, size);
        EXPECT_TRUE(within(now.hint, hintBound)) << now.hint.width() << 'x' << now.hint.height();
        EXPECT_TRUE(within(now.minimum, minimumBound)) << now.minimum.width() << 'x' << now.minimum.height();
        // Nothing of the window moves.
        ASSERT_EQ(now.layout.size(), ordinary.layout.size());
        for (size_t i = 0; i < now.layout.size(); ++i) {
            EXPECT_EQ(now.layout[i].first, ordinary.layout[i].first);
            EXPECT_EQ(now.layout[i].second, ordinary.layout[i].second) << now.layout[i].first.toStdString();
        }
        for (QComboBox *box : window->findChildren<QComboBox *>()) {
            auto *ours = qobject_cast<kit::ComboBox *>(box);
            ASSERT_NE(ours, nullptr) << "every drop-down list is the kit's";
            expectLongestEntryCutAndWhole(*ours);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowSizes, ::testing::ValuesIn(windowtest::windowCases),
                         [](const ::testing::TestParamInfo<WindowCase> &info) { return std::string(info.param.name); });

} // namespace
