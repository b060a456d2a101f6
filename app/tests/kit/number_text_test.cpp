#include "kit/number_text.h"
#include "kit/select_on_focus.h"
#include "kit/test_input.h"
#include "kit/widgets.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct RealCase {
    const char *text;
    std::optional<double> real4;  // read for a 4-byte real field: the value it holds
    std::optional<double> real8;  // read with no bound but finiteness
};

double asFloat(double x)
{
    return double(float(x));
}

TEST(NumberText, OnlyFiniteNumbersOfOneFormWithinTheFieldAreNumbers)
{
    const double floatMax = std::numeric_limits<float>::max();
    const RealCase cases[] = {
        {"12.5", 12.5, 12.5},
        {" 7 ", 7, 7},
        {"-2", -2, -2},
        {"+5", 5, 5},
        {"0", 0, 0},
        {".5", 0.5, 0.5},
        {"5.", 5, 5},
        {"1e2", 100, 100},
        {"1E+2", 100, 100},
        {"12.3", asFloat(12.3), 12.3},
        // As the field holds them: too small for a 4-byte real is its 0 or its
        // smallest value, and its own largest value is the bound.
        {"1e-50", 0, 1e-50},
        {"1e-45", asFloat(1e-45), 1e-45},
        {"3.4e38", asFloat(3.4e38), 3.4e38},
        {"3.4028e38", asFloat(3.4028e38), 3.4028e38},
        {"-3.4028e38", asFloat(-3.4028e38), -3.4028e38},
        {"3.4028234663852886e38", floatMax, floatMax},
        {"3.40282347e38", std::nullopt, 3.40282347e38},
        {"nan", std::nullopt, std::nullopt},
        {"NaN", std::nullopt, std::nullopt},
        {"inf", std::nullopt, std::nullopt},
        {"-inf", std::nullopt, std::nullopt},
        {"+inf", std::nullopt, std::nullopt},
        {"infinity", std::nullopt, std::nullopt},
        {"1e400", std::nullopt, std::nullopt},
        {"1e39", std::nullopt, 1e39},
        {"3.5e38", std::nullopt, 3.5e38},
        {"-3.5e38", std::nullopt, -3.5e38},
        {"", std::nullopt, std::nullopt},
        {"  ", std::nullopt, std::nullopt},
        {"12..5", std::nullopt, std::nullopt},
        {"1a", std::nullopt, std::nullopt},
        // One form in every locale: no thousands separator, no decimal comma.
        {"1,234", std::nullopt, std::nullopt},
        {"1,000", std::nullopt, std::nullopt},
        {"12,5", std::nullopt, std::nullopt},
        {"1 234", std::nullopt, std::nullopt},
        {"1'234", std::nullopt, std::nullopt},
        {"\xef\xbc\x91\xef\xbc\x92", std::nullopt, std::nullopt}, // full-width 12
        {".", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"+-1", std::nullopt, std::nullopt},
        {"1e", std::nullopt, std::nullopt},
        {"e5", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"1.5.", std::nullopt, std::nullopt},
    };
    for (const RealCase &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kit::parseReal4(QString::fromUtf8(c.text)), c.real4);
        EXPECT_EQ(kit::parseReal(QString::fromUtf8(c.text)), c.real8);
    }
}

TEST(SelectOnFocus, TypingReplacesTheStartingText)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *other = new kit::LineEdit(&window);
    auto *box = new kit::LineEdit(QStringLiteral("0"), &window);
    layout->addWidget(other);
    layout->addWidget(box);
    kit::selectAllOnFocus(box);
    window.show();
    QApplication::setActiveWindow(&window);
    other->setFocus();

    box->setFocus(); // as a window moves the focus there, not by Tab
    QApplication::processEvents();
    EXPECT_EQ(box->selectedText(), QStringLiteral("0"));
    kit::input::type(box, QStringLiteral("3"));
    EXPECT_EQ(box->text(), QStringLiteral("3"));

    // A click that places the cursor, then a double-click: the whole text again.
    box->setText(QStringLiteral("12.5"));
    kit::input::doubleClick(box, QPoint(2, box->height() / 2));
    QApplication::processEvents();
    EXPECT_EQ(box->selectedText(), QStringLiteral("12.5"));
}

} // namespace
