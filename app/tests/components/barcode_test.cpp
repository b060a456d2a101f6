/*
 * Checks TAsBarcode's settings, change notifications, text rewriting, check digits, element
 * widths, sizing and painting, mostly by comparing MakeData with the barcode:: encoders and by
 * scanning pixels painted on a QImage. Each test builds a fresh TAsBarcode, sets properties, then
 * calls MakeData, GetWidth or DrawBarcode and reads the results back. Several expectations depend
 * on MakeData or GetWidth changing Text or Ratio, so the order set, then encode, then read
 * matters. The paint helper fills a grey image so that any non-grey pixel counts as drawn. A
 * parameterised suite checks the exception type and message for each bad text.
 */
#include "components/barcode/barcode.h"
#include "components/barcode/barcode_symbologies.h"
#include "components/barcode/bcchksum.h"
#include "test_names.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A fresh barcode is EAN13 with modul 1 and ratio 2, white background and black bars, no caption
// and no change handler.
TEST(Barcode, Defaults)
{
    TAsBarcode b;
    EXPECT_EQ(b.Height(), 0);
    EXPECT_EQ(b.Text(), "");
    EXPECT_EQ(b.Top(), 0);
    EXPECT_EQ(b.Left(), 0);
    EXPECT_EQ(b.Modul(), 1);
    EXPECT_EQ(b.Ratio(), 2.0);
    EXPECT_EQ(b.Typ(), bcCodeEAN13);
    EXPECT_FALSE(b.Checksum());
    EXPECT_EQ(b.CheckSumMethod(), csmModulo10);
    EXPECT_EQ(b.Angle(), 0.0);
    EXPECT_EQ(b.ShowText(), bcoNone);
    EXPECT_EQ(b.ShowTextPosition(), stpTopLeft);
    EXPECT_EQ(b.Color(), QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(b.ColorBar(), QColor(0, 0, 0));
    EXPECT_FALSE(b.OnChange());
}

TEST(Barcode, TypeNamesAndDigitsOnlyFlags)
{
    // Both tables are indexed by the enum's numeric value, so they rely on the 23 types running
    // from 0 to 22 in this order. The error suite uses 23 as a value past the end.
    const char *names[] = {"2_5_interleaved", "2_5_industrial", "2_5_matrix", "Code39", "Code39 Extended",
                           "Code128A", "Code128B", "Code128C", "Code93", "Code93 Extended", "MSI", "PostNet",
                           "Codebar", "EAN8", "EAN13", "UPC_A", "UPC_E0", "UPC_E1", "UPC Supp2", "UPC Supp5",
                           "EAN128A", "EAN128B", "EAN128C"};
    const bool numeric[] = {true, true, true, false, false, false, false, true, false, false, true, true,
                            false, true, true, true, true, true, true, true, false, false, true};
    for (int t = 0; t < 23; ++t) {
        // Both the static forms and the member forms are checked.
        EXPECT_EQ(TAsBarcode::GetTypText(static_cast<TBarcodeType>(t)), names[t]) << t;
        EXPECT_EQ(TAsBarcode::IsNumberOnly(static_cast<TBarcodeType>(t)), numeric[t]) << t;
    }
    TAsBarcode b;
    b.SetTyp(bcCodeMSI);
    EXPECT_EQ(b.GetTypText(), "MSI");
    EXPECT_TRUE(b.IsNumberOnly());
}

// Each setter runs twice with the same value. The handler must fire on the first call and stay
// silent on the repeat, so every value here differs from the default; for example the height
// changes from 0 to 40.
TEST(Barcode, SettersRaiseOnChangeOnlyForANewValue)
{
    TAsBarcode b;
    int changes = 0;
    b.SetOnChange([&changes](TAsBarcode *) { ++changes; });
    TBarcodeFont font;
    font.Font.setPointSize(21);
    const std::vector<std::function<void()>> setters = {
        [&] { b.SetHeight(40); },           [&] { b.SetText("123"); },
        [&] { b.SetTop(3); },               [&] { b.SetLeft(4); },
        [&] { b.SetModul(2); },             [&] { b.SetRatio(2.5); },
        [&] { b.SetTyp(bcCode39); },        [&] { b.SetChecksum(true); },
        [&] { b.SetCheckSumMethod(csmNone); }, [&] { b.SetAngle(90); },
        [&] { b.SetShowText(bcoBoth); },    [&] { b.SetShowTextFont(font); },
        [&] { b.SetShowTextPosition(stpBottomCenter); }, [&] { b.SetColor(Qt::yellow); },
        [&] { b.SetColorBar(Qt::blue); },
    };
    for (std::size_t i = 0; i < setters.size(); ++i) {
        const int before = changes;
        setters[i]();
        EXPECT_EQ(changes, before + 1) << "setter " << i;
        setters[i]();
        EXPECT_EQ(changes, before + 1) << "setter " << i << " again";
    }
}

// A modul outside 1..49 is dropped and the previous value, 1, is kept. 49 is the largest value
// accepted.
TEST(Barcode, ModulOutsideOneToFortyNineIsIgnored)
{
    TAsBarcode b;
    for (int bad : {0, 50, -1}) {
        b.SetModul(bad);
        EXPECT_EQ(b.Modul(), 1);
    }
    b.SetModul(49);
    EXPECT_EQ(b.Modul(), 49);
}

// Assign copies the settings and the handler without firing it. A later setter on the copy calls
// the source's handler, so calls reaches 1.
TEST(Barcode, AssignCopiesTheSettingsAndTheHandler)
{
    TAsBarcode source;
    int calls = 0;
    source.SetHeight(30);
    source.SetText("ABC");
    source.SetTop(5);
    source.SetLeft(6);
    source.SetModul(3);
    source.SetRatio(2.5);
    source.SetTyp(bcCode39);
    source.SetChecksum(true);
    source.SetShowText(bcoCode);
    source.SetAngle(45);
    source.SetColor(Qt::red);
    source.SetColorBar(Qt::green);
    source.SetCheckSumMethod(csmNone);
    source.SetShowTextPosition(stpBottomRight);
    TBarcodeFont font;
    font.Color = Qt::red;
    source.SetShowTextFont(font);
    source.SetOnChange([&calls](TAsBarcode *) { ++calls; });

    TAsBarcode copy;
    copy.Assign(source);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(copy.Height(), 30);
    EXPECT_EQ(copy.Text(), "ABC");
    EXPECT_EQ(copy.Top(), 5);
    EXPECT_EQ(copy.Left(), 6);
    EXPECT_EQ(copy.Modul(), 3);
    EXPECT_EQ(copy.Ratio(), 2.5);
    EXPECT_EQ(copy.Typ(), bcCode39);
    EXPECT_TRUE(copy.Checksum());
    EXPECT_EQ(copy.ShowText(), bcoCode);
    EXPECT_EQ(copy.Angle(), 45.0);
    EXPECT_EQ(copy.Color(), QColor(Qt::red));
    EXPECT_EQ(copy.ColorBar(), QColor(Qt::green));
    EXPECT_EQ(copy.CheckSumMethod(), csmNone);
    // The caption's font and position are not among the copied settings.
    EXPECT_EQ(copy.ShowTextPosition(), stpTopLeft);
    // The default caption colour is black.
    EXPECT_EQ(copy.ShowTextFont().Color, QColor(0, 0, 0));
    copy.SetHeight(31);
    EXPECT_EQ(calls, 1);
}

// EAN13 pads "123" with leading zeros to 13 digits for the data only; Text stays "123". 95 is the
// EAN13 width in modules at modul 1.
TEST(Barcode, DefaultEan13PadsTheTextToThirteenDigits)
{
    TAsBarcode b;
    b.SetText("123");
    EXPECT_EQ(b.MakeData(), barcode::Ean13("0000000000123"));
    EXPECT_EQ(b.Text(), "123");
    EXPECT_EQ(b.GetWidth(), 95);
}

// CheckSumModulo10 appends one digit, and an empty input gives "0". Traced for "9638507": from the
// right, the digits are weighted 3, 1, 3 and so on, which sums to 86, so the check digit is 10 - 6
// = 4.
TEST(Barcode, PublishedCheckDigits)
{
    EXPECT_EQ(CheckSumModulo10("400638133393"), "4006381333931");
    EXPECT_EQ(CheckSumModulo10("9638507"), "96385074");
    EXPECT_EQ(CheckSumModulo10("03600029145"), "036000291452");
    EXPECT_EQ(CheckSumModulo10(""), "0");

    TAsBarcode ean13;
    ean13.SetChecksum(true);
    ean13.SetText("400638133393");
    // With Checksum on, EAN13 encodes the 12 given digits followed by the computed one.
    EXPECT_EQ(ean13.MakeData(), barcode::Ean13("4006381333931"));
    TAsBarcode ean8;
    ean8.SetTyp(bcCodeEAN8);
    ean8.SetChecksum(true);
    ean8.SetText("9638507");
    EXPECT_EQ(ean8.MakeData(), barcode::Ean8("96385074"));

    // Code 39 "CODE 39": C12 O24 D13 E14 space38 3 9 = 113, mod 43 = 27 ('R').
    EXPECT_EQ(Code39CheckValue({12, 24, 13, 14, 38, 3, 9}), 27);
    // A Code 39 with checksum encodes the same as the plain text followed by 'R', whose value is
    // 27.
    EXPECT_EQ(barcode::Code39("CODE 39", true), barcode::Code39("CODE 39R", false));
    // Code 128 B "PJJ123C": 104 + 48 + 2*42 + 3*42 + 4*17 + 5*18 + 6*19 + 7*35 = 879, mod 103 = 55.
    EXPECT_EQ(Code128CheckValue(104, {48, 42, 42, 17, 18, 19, 35}), 55);
    // EAN 128: FNC1 takes position one.
    EXPECT_EQ(Code128CheckValue(105, {102, 1, 12}), (105 + 102 + 2 * 1 + 3 * 12) % 103);
    // Code 93 "TEST93": C = 41 ('+'), K = 6.
    const auto [c, k] = Code93CheckValues({29, 14, 28, 29, 9, 3});
    EXPECT_EQ(c, 41);
    EXPECT_EQ(k, 6);
    // Both MSI inputs are expected to give check digit 4.
    EXPECT_EQ(MsiCheckDigit("1234567"), 4);
    EXPECT_EQ(MsiCheckDigit("80523"), 4);
    // Traced for "52495" with weights 3 and 9 alternating: 15 + 18 + 12 + 81 + 15 = 141, and 141
    // mod 10 = 1.
    EXPECT_EQ(UpcSupplementCheckValue("52495"), 1);
    EXPECT_EQ(UpcSupplementCheckValue("12"), (3 * 1 + 9 * 2) % 10);
    // The last UPC-E digit picks where the zeros go. 0 gives 01200000345, 3 gives 01230000045, 4
    // gives 01234000005, and 9 keeps all five digits and ends with the 9.
    EXPECT_EQ(UpcEToUpcA('0', "123450"), "01200000345");
    EXPECT_EQ(UpcEToUpcA('0', "123453"), "01230000045");
    EXPECT_EQ(UpcEToUpcA('0', "123454"), "01234000005");
    EXPECT_EQ(UpcEToUpcA('1', "123459"), "11234500009");
}

// For digit-only symbologies, MakeData writes the text back into Text with the surrounding
// whitespace removed. A letter raises EComponentError.
TEST(Barcode, DigitsOnlySymbologiesTrimAndRefuseLetters)
{
    TAsBarcode b;
    b.SetText(" 4006381333931\t");
    b.MakeData();
    EXPECT_EQ(b.Text(), "4006381333931");
    b.SetText("40063A");
    try {
        b.MakeData();
        FAIL() << "expected an exception";
    } catch (const EComponentError &e) {
        EXPECT_STREQ(e.what(), "Barcode must be numeric");
    }
}

// GetWidth moves Ratio into the symbology's range and fires OnChange once if it had to change it.
// In these cases Code39 is held to 2..3, 2 of 5 matrix is raised to 2.25 and EAN13 is raised from
// 1 to 2; the other types keep their ratio.
TEST(Barcode, RatioIsKeptInTheSymbologysRange)
{
    struct Case
    {
        TBarcodeType typ;
        double ratio;
        double expected;
    };
    const Case cases[] = {
        {bcCode39, 1.5, 2.0},       {bcCode39, 3.5, 3.0},       {bcCode39, 2.5, 2.5},
        {bcCode_2_5_matrix, 2.0, 2.25}, {bcCodeEAN13, 1.0, 2.0}, {bcCode128B, 1.5, 1.5},
        {bcCode93, 4.0, 4.0},       {bcCodeMSI, 1.2, 1.2},      {bcCodePostNet, 1.0, 1.0},
        {bcCodeEAN128C, 5.0, 5.0},
    };
    for (const Case &c : cases) {
        TAsBarcode b;
        b.SetTyp(c.typ);
        b.SetText("12");
        b.SetRatio(c.ratio);
        int changes = 0;
        // The handler is attached after SetRatio, so only a change made by GetWidth is counted.
        b.SetOnChange([&changes](TAsBarcode *) { ++changes; });
        b.GetWidth();
        EXPECT_EQ(b.Ratio(), c.expected) << TAsBarcode::GetTypText(c.typ);
        EXPECT_EQ(changes, c.ratio == c.expected ? 0 : 1) << TAsBarcode::GetTypText(c.typ);
    }
}

// For Code39 with modul 3 and ratio 2.5, the element classes are 3, 8, 12 and 16.
TEST(Barcode, ElementWidths)
{
    TAsBarcode b;
    b.SetTyp(bcCode39);
    b.SetModul(3);
    b.SetRatio(2.5);
    b.MakeModules();
    EXPECT_EQ(b.ModuleWidth(0), 3);
    EXPECT_EQ(b.ModuleWidth(1), 8);  // 7.5 rounded
    EXPECT_EQ(b.ModuleWidth(2), 12);
    EXPECT_EQ(b.ModuleWidth(3), 16);

    // Width-coded symbologies count whole modules.
    for (TBarcodeType t : {bcCode128A, bcCodeEAN128B, bcCode93, bcCodeEAN13, bcCodeUPC_E1}) {
        b.SetTyp(t);
        b.MakeModules();
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(b.ModuleWidth(i), 3 * (i + 1)) << TAsBarcode::GetTypText(t) << " class " << i;
    }

    // Large modules do not overflow the widths.
    b.SetTyp(bcCode39);
    b.SetModul(49);
    b.SetRatio(3.0);
    b.MakeModules();
    // With modul 49 and ratio 3, class 3 is 294, so the widths are not wrapped.
    EXPECT_EQ(b.ModuleWidth(3), 294);

    int w;
    TBarLineType lt;
    // OneBarProps turns one pattern character into a width and a line type: '7' is a black bar 220
    // wide, 'A' a half bar 49 wide, and '1' a white space 147 wide.
    b.OneBarProps('7', w, lt);
    EXPECT_EQ(lt, black);
    EXPECT_EQ(w, 220);
    b.OneBarProps('A', w, lt);
    EXPECT_EQ(lt, black_half);
    EXPECT_EQ(w, 49);
    b.OneBarProps('1', w, lt);
    EXPECT_EQ(lt, white);
    EXPECT_EQ(w, 147);
}

TEST(Barcode, WidthAndSetWidth)
{
    TAsBarcode b;
    b.SetText("400638133393");
    EXPECT_EQ(b.Width(), 95);
    // SetWidth sets modul to the current modul times the requested width over the current width,
    // in integer division. A result outside 1..49 leaves the modul unchanged.
    b.SetWidth(190);
    EXPECT_EQ(b.Modul(), 2);
    EXPECT_EQ(b.GetWidth(), 190);
    b.SetWidth(300);  // 2 * 300 / 190 = 3
    EXPECT_EQ(b.Modul(), 3);
    b.SetWidth(95 * 60);  // a modul of 60 is out of range
    EXPECT_EQ(b.Modul(), 3);
    b.SetWidth(10);  // 0 is out of range
    EXPECT_EQ(b.Modul(), 3);

    TAsBarcode code39;
    code39.SetTyp(bcCode39);
    code39.SetText("A");
    // Two characters of 6 narrow and 3 wide, each with a gap, around one.
    EXPECT_EQ(code39.GetWidth(), 3 * (6 + 3 * 2 + 1));
}

// One row of the angle table: the angle and the canvas width and height expected for it.
struct CanvasCase
{
    double angle;
    int width;
    int height;
};

// At 0 degrees the canvas is 95 + 1 by 50 + 1. Quarter turns swap the two, and -90 and 360 act
// like 270 and 0.
TEST(Barcode, CanvasSizeFollowsTheAngle)
{
    const CanvasCase cases[] = {
        {0, 96, 51}, {90, 51, 96}, {180, 96, 51}, {270, 51, 96}, {-90, 51, 96}, {360, 96, 51},
        {45, 103, 103},  // (95 + 50) * 0.7071 = 102.53, + 0.5
    };
    for (const CanvasCase &c : cases) {
        TAsBarcode b;
        b.SetText("123");
        b.SetHeight(50);
        b.SetAngle(c.angle);
        EXPECT_EQ(b.GetCanvasWidth(), c.width) << c.angle;
        EXPECT_EQ(b.GetCanvasHeight(), c.height) << c.angle;
    }
}

// Draws on a grey image and returns the box of painted pixels, and the count of bar pixels.
struct Painted
{
    QRect box;
    int barPixels = 0;
};

// Grey marks the untouched pixels. The box grows over every other pixel, and barPixels counts only
// pixels exactly in ColorBar. The painter lives in an inner scope so that painting ends before the
// image is read.
Painted paint(TAsBarcode &b, QSize size = QSize(400, 400))
{
    QImage image(size, QImage::Format_RGB32);
    const QColor grey(0x80, 0x80, 0x80);
    image.fill(grey);
    {
        QPainter painter(&image);
        b.DrawBarcode(painter);
    }
    Painted p;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c == grey)
                continue;
            p.box |= QRect(x, y, 1, 1);
            if (c == b.ColorBar())
                ++p.barPixels;
        }
    return p;
}

// At every right angle, including -90 and 450, all painted pixels should stay inside the canvas
// box that starts at Left and Top.
TEST(Barcode, DrawingStaysInsideTheCanvasAtEveryRightAngle)
{
    for (double angle : {0.0, 90.0, 180.0, 270.0, -90.0, 450.0}) {
        TAsBarcode b;
        b.SetTyp(bcCode39);
        b.SetText("AB1");
        b.SetHeight(40);
        b.SetLeft(20);
        b.SetTop(30);
        b.SetModul(2);
        b.SetAngle(angle);
        const Painted p = paint(b);
        const QRect canvas(b.Left(), b.Top(), b.GetCanvasWidth(), b.GetCanvasHeight());
        EXPECT_TRUE(canvas.contains(p.box)) << angle << ": painted " << p.box.x() << "," << p.box.y() << " "
                                            << p.box.width() << "x" << p.box.height();
        // Bars are drawn whole: each bar module column times the height plus the pen's row.
        int barModules = 0;
        for (char c : b.MakeData()) {
            int w;
            TBarLineType lt;
            b.OneBarProps(c, w, lt);
            if (lt == black)
                barModules += w;
        }
        // Each black module column covers Height + 1 rows, the extra row coming from the pen, so
        // the bars are drawn whole and never clipped.
        EXPECT_EQ(p.barPixels, barModules * (b.Height() + 1)) << angle;
    }
}

// At oblique angles only a one-pixel margin past the canvas box is allowed, and some bar pixels
// must still be drawn.
TEST(Barcode, ObliqueDrawingStaysNearTheCanvas)
{
    for (double angle : {30.0, 45.0, 135.0, 225.0, 315.0, -60.0}) {
        TAsBarcode b;
        b.SetTyp(bcCode128B);
        b.SetText("Oblique");
        b.SetHeight(40);
        b.SetLeft(50);
        b.SetTop(50);
        b.SetAngle(angle);
        const Painted p = paint(b);
        // Rounding of each corner may reach one pixel past the box.
        const QRect canvas = QRect(b.Left(), b.Top(), b.GetCanvasWidth(), b.GetCanvasHeight()).adjusted(-1, -1, 1, 1);
        EXPECT_TRUE(canvas.contains(p.box)) << angle << ": painted " << p.box.x() << "," << p.box.y() << " "
                                            << p.box.width() << "x" << p.box.height();
        EXPECT_GT(p.barPixels, 0) << angle;
    }
}

// Row 5 is read across the barcode's width. Each pattern element should give w pixels, black for
// bars and half bars (both reach row 5 here) and not black for spaces.
TEST(Barcode, UnrotatedDrawingFollowsThePattern)
{
    TAsBarcode b;
    b.SetText("400638133393");
    b.SetChecksum(true);
    b.SetModul(2);
    b.SetHeight(10);
    b.SetLeft(3);
    QImage image(300, 20, QImage::Format_RGB32);
    image.fill(Qt::gray);
    {
        QPainter painter(&image);
        b.DrawBarcode(painter);
    }
    std::string row;
    for (int x = b.Left(); x < b.Left() + b.GetWidth(); ++x)
        row += image.pixelColor(x, 5) == QColor(Qt::black) ? '1' : '0';
    std::string expected;
    for (char c : b.MakeData()) {
        int w;
        TBarLineType lt;
        b.OneBarProps(c, w, lt);
        expected += std::string(w, lt == white ? '0' : '1');
    }
    EXPECT_EQ(row, expected);
}

// Column 0 is the full start bar, 25 + 1 = 26 pixels tall. Column 2 is a half bar, 25 * 2 / 5 = 10
// rows plus the pen's row, so 11.
TEST(Barcode, HalfBarsTakeTwoFifthsOfTheHeight)
{
    TAsBarcode b;
    b.SetTyp(bcCodePostNet);
    b.SetRatio(1.0);
    b.SetText("1");
    b.SetHeight(25);
    QImage image(100, 40, QImage::Format_RGB32);
    image.fill(Qt::gray);
    {
        QPainter painter(&image);
        b.DrawBarcode(painter);
    }
    // "1" begins with a half bar after the start bar and its space: x = 2.
    auto column = [&image](int x) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            n += image.pixelColor(x, y) == QColor(Qt::black);
        return n;
    };
    EXPECT_EQ(column(0), 26);
    EXPECT_EQ(column(2), 25 * 2 / 5 + 1);
}

// These types pad the text or add check digits, and painting must leave both MakeData and Text as
// they were after the first encoding.
TEST(Barcode, DrawingTwiceGivesTheSameBars)
{
    for (TBarcodeType t : {bcCodeEAN13, bcCodeEAN8, bcCodeUPC_A, bcCodeUPC_E0, bcCodeUPC_Supp5, bcCodeUPC_Supp2,
                           bcCodeEAN128C, bcCode39}) {
        TAsBarcode b;
        b.SetTyp(t);
        b.SetChecksum(true);
        b.SetText("12");
        b.SetHeight(5);
        const std::string first = b.MakeData();
        const std::string text = b.Text();
        paint(b, QSize(200, 10));
        EXPECT_EQ(b.MakeData(), first) << TAsBarcode::GetTypText(t);
        EXPECT_EQ(b.Text(), text) << TAsBarcode::GetTypText(t);
    }
}

// UPC types rewrite Text: it is padded with leading zeros, a check digit is appended, and a wrong
// final check digit is replaced, so 036000291459 becomes 036000291452.
TEST(Barcode, UpcTextsTakeTheirPaddedAndCheckedForms)
{
    struct Case
    {
        TBarcodeType typ;
        const char *text;
        bool checksum;
        const char *after;
    };
    const Case cases[] = {
        {bcCodeUPC_A, "123", false, "000000000123"},
        {bcCodeUPC_A, "03600029145", true, "036000291452"},
        {bcCodeUPC_A, "036000291459", true, "036000291452"},
        {bcCodeUPC_E0, "12", false, "0000012"},
        // The check digit is the one of the UPC-A number 01200000345.
        {bcCodeUPC_E0, "123450", true, "1234505"},
        {bcCodeUPC_E0, "1234509", true, "1234505"},
        {bcCodeUPC_Supp5, "7", false, "00007"},
        {bcCodeUPC_Supp5, "52495", true, "524951"},
        {bcCodeUPC_Supp5, "524951", true, "524951"},
        {bcCodeUPC_Supp2, "12", true, "121"},
        {bcCodeUPC_Supp2, "5", false, "05"},
    };
    for (const Case &c : cases) {
        TAsBarcode b;
        b.SetTyp(c.typ);
        b.SetChecksum(c.checksum);
        b.SetText(c.text);
        b.MakeData();
        EXPECT_EQ(b.Text(), c.after) << TAsBarcode::GetTypText(c.typ) << " " << c.text;
    }
}

// These types encode a changed text but leave Text as given. EAN128C with checksum appends the
// mod-10 digit to the data, Code128C and Interleaved 2 of 5 put a leading zero before an
// odd-length text, and Code39 Extended keeps lower case.
TEST(Barcode, EncodersLeaveOtherTextsAlone)
{
    TAsBarcode b;
    b.SetTyp(bcCodeEAN128C);
    b.SetChecksum(true);
    b.SetText("0112345678901");
    EXPECT_EQ(b.MakeData(), barcode::Code128('C', CheckSumModulo10("0112345678901"), true));
    EXPECT_EQ(b.Text(), "0112345678901");

    b.SetTyp(bcCode128C);
    b.SetChecksum(false);
    b.SetText("123");
    EXPECT_EQ(b.MakeData(), barcode::Code128('C', "0123", false));
    EXPECT_EQ(b.Text(), "123");

    b.SetTyp(bcCode39Extended);
    b.SetText("abc");
    b.MakeData();
    EXPECT_EQ(b.Text(), "abc");

    // An odd last digit of Interleaved 2 of 5 is kept, behind a leading zero.
    b.SetTyp(bcCode_2_5_interleaved);
    b.SetText("12345");
    EXPECT_EQ(b.MakeData(), barcode::Interleaved25("012345"));
    EXPECT_EQ(b.Text(), "12345");
}

// Every character from '!' to '_' must encode differently from a space in both sets.
TEST(Barcode, Code128SetsAAndBGiveEveryCharacterOfTheSharedRangeItsOwnBars)
{
    using barcode::Code128;
    for (char set : {'A', 'B'}) {
        SCOPED_TRACE(set);
        const std::string space = Code128(set, " ", false);
        for (char c = '!'; c <= '_'; ++c)
            EXPECT_NE(Code128(set, std::string(1, c), false), space) << c;
    }
}

// In set C, a pair of characters that is not two digits encodes as 00, while the other pairs keep
// their digits.
TEST(Barcode, Code128SetCReadsAPairThatIsNotTwoDigitsAsZeroZero)
{
    using barcode::Code128;
    EXPECT_EQ(Code128('C', "12x4", false), Code128('C', "1200", false));
    EXPECT_EQ(Code128('C', "x", false), Code128('C', "00", false));
    EXPECT_EQ(Code128('C', "1 ", true), Code128('C', "00", true));
    EXPECT_NE(Code128('C', "1234", false), Code128('C', "1200", false));
}

// csmNone returns the text unchanged. Traced for modulo 10 on "123": 3*3 + 2*1 + 1*3 = 14, so the
// check digit is 6.
TEST(Barcode, ChecksumMethodNoneLeavesTheDataAlone)
{
    TAsBarcode b;
    b.SetCheckSumMethod(csmNone);
    EXPECT_EQ(b.DoCheckSumming("123"), "123");
    b.SetCheckSumMethod(csmModulo10);
    EXPECT_EQ(b.DoCheckSumming("123"), "1236");
}

// Kind tells which exception type a case expects.
enum class Kind { general, assertion };

struct ErrorCase
{
    TBarcodeType typ;
    const char *text;
    bool checksum;
    TCheckSumMethod method;
    Kind kind;
    const char *message;
};

// Lets gtest show a failing case as its type name and its quoted text.
void PrintTo(const ErrorCase &c, std::ostream *os)
{
    *os << TAsBarcode::GetTypText(c.typ) << " " << ::testing::PrintToString(std::string(c.text));
}

class BarcodeError : public ::testing::TestWithParam<ErrorCase>
{
};

// The test name is built from the type name, the text and the case index.
std::string errorCaseName(const ::testing::TestParamInfo<ErrorCase> &info)
{
    return testnames::join({TAsBarcode::GetTypText(info.param.typ), info.param.text}, info.index);
}

// Assertion failures are checked through message() and source(), and component errors through
// what(). For types that are not digit-only, a failing MakeData must leave Text as it was.
TEST_P(BarcodeError, RaisesItsText)
{
    const ErrorCase &c = GetParam();
    TAsBarcode b;
    b.SetTyp(c.typ);
    b.SetText(c.text);
    b.SetChecksum(c.checksum);
    b.SetCheckSumMethod(c.method);
    const std::string before = b.Text();
    try {
        b.MakeData();
        FAIL() << "expected an exception";
    } catch (const EAssertionFailed &e) {
        EXPECT_EQ(c.kind, Kind::assertion);
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.source(), "OrvPackage/Barcode");
    } catch (const EComponentError &e) {
        EXPECT_EQ(c.kind, Kind::general);
        EXPECT_STREQ(e.what(), c.message);
    }
    if (!b.IsNumberOnly()) {
        EXPECT_EQ(b.Text(), before);
    }
}

// A text too long for its type fails with an assertion. An EAN13 text of 13 digits with checksum
// fails as well, and an EAN8 text of 7 digits with Checksum on but csmNone is rejected too.
INSTANTIATE_TEST_SUITE_P(Texts, BarcodeError, ::testing::Values(
    ErrorCase{bcCodeEAN13, "12a", false, csmModulo10, Kind::general, "Barcode must be numeric"},
    ErrorCase{bcCode128C, "12 34", false, csmModulo10, Kind::general, "Barcode must be numeric"},
    ErrorCase{static_cast<TBarcodeType>(23), "1", false, csmModulo10, Kind::general, "TAsBarcode: wrong BarcodeType"},
    ErrorCase{bcCode93, "abc", false, csmModulo10, Kind::general, "TAsBarcode:Code93 bad Data <abc>"},
    ErrorCase{bcCode93Extended, "a\xFF", false, csmModulo10, Kind::general, "TAsBarcode:Code93 bad Data <a\xFF>"},
    ErrorCase{bcCodeEAN8, "123456789", false, csmModulo10, Kind::assertion, "Invalid Text len (EAN8)"},
    ErrorCase{bcCodeEAN8, "1234567", true, csmNone, Kind::assertion, "Invalid Text len (EAN8)"},
    ErrorCase{bcCodeEAN13, "12345678901234", false, csmModulo10, Kind::assertion, "Invalid Text len (EAN13)"},
    ErrorCase{bcCodeEAN13, "4006381333931", true, csmModulo10, Kind::assertion, "Invalid Text len (EAN13)"},
    ErrorCase{bcCodeUPC_A, "1234567890123", false, csmModulo10, Kind::assertion, "Invalid Text len (UPC_A)"},
    ErrorCase{bcCodeUPC_E0, "12345678", false, csmModulo10, Kind::assertion, "Invalid Text len (UPC_E0)"},
    ErrorCase{bcCodeUPC_E1, "12345678", true, csmModulo10, Kind::assertion, "Invalid Text len (UPC_E1)"},
    ErrorCase{bcCodeUPC_Supp5, "1234567", false, csmModulo10, Kind::assertion, "Invalid Text len (UPC Supp5)"},
    ErrorCase{bcCodeUPC_Supp2, "1234", false, csmModulo10, Kind::assertion, "Invalid Text len (UPC Supp2)"},
    // The generic check digit of EAN 128 takes only digits.
    ErrorCase{bcCodeEAN128B, "1A", true, csmModulo10, Kind::general, "'A' is not a valid integer value"}),
    errorCaseName);

// Characters outside the pattern alphabet make OneBarProps throw the internal error message.
TEST(Barcode, AnUnknownPatternCharacterIsAnInternalError)
{
    TAsBarcode b;
    int w;
    TBarLineType lt;
    for (char c : {'4', '9', 'E', ' ', 'a'}) {
        try {
            b.OneBarProps(c, w, lt);
            FAIL() << c;
        } catch (const EComponentError &e) {
            EXPECT_STREQ(e.what(), "TAsBarcode: internal Error");
        }
    }
}

// Drawing must give the painter back its font, pen and brush. The caption is found through pixels
// with strong red and weak green, which also catches its blended edges.
TEST(Barcode, DrawingRestoresThePainterAndWritesTheCaption)
{
    QImage image(300, 120, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QPainter painter(&image);
    QFont font("Sans");
    font.setPixelSize(9);
    const QPen pen(Qt::magenta, 3);
    const QBrush brush(Qt::cyan);
    painter.setFont(font);
    painter.setPen(pen);
    painter.setBrush(brush);

    TAsBarcode b;
    b.SetText("400638133393");
    b.SetChecksum(true);
    b.SetHeight(30);
    b.SetTop(10);
    b.SetLeft(10);
    b.SetShowText(bcoCode);
    b.SetShowTextPosition(stpBottomCenter);
    TBarcodeFont caption;
    caption.Font = QFont("Sans");
    caption.Font.setPixelSize(12);
    caption.Color = Qt::red;
    b.SetShowTextFont(caption);
    b.DrawBarcode(painter);
    EXPECT_EQ(painter.font(), font);
    EXPECT_EQ(painter.pen(), pen);
    EXPECT_EQ(painter.brush(), brush);
    painter.end();

    // The caption lies below the bars, within the barcode's width.
    QRect red;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).red() > 200 && image.pixelColor(x, y).green() < 100)
                red |= QRect(x, y, 1, 1);
    ASSERT_FALSE(red.isEmpty());
    // The caption's top must lie below the bars and its horizontal extent within the barcode's
    // width.
    EXPECT_GT(red.top(), b.Top() + b.Height());
    EXPECT_GE(red.left(), b.Left());
    EXPECT_LE(red.right(), b.Left() + b.GetWidth());
}

// For each caption position, top or bottom is judged by comparing the caption's top with the
// bottom of the bars. Left, right or centre is judged by the caption's centre against the
// barcode's middle, with centred captions allowed within 4 pixels of it.
TEST(Barcode, CaptionPositions)
{
    struct Case
    {
        TShowTextPosition position;
        bool below;
        int side;  // -1 left, 0 centre, 1 right
    };
    const Case cases[] = {
        {stpTopLeft, false, -1},   {stpTopRight, false, 1},   {stpTopCenter, false, 0},
        {stpBottomLeft, true, -1}, {stpBottomRight, true, 1}, {stpBottomCenter, true, 0},
    };
    for (const Case &c : cases) {
        QImage image(300, 150, QImage::Format_RGB32);
        image.fill(Qt::gray);
        TAsBarcode b;
        b.SetTyp(bcCode128B);
        b.SetText("Ab");
        b.SetHeight(20);
        b.SetTop(40);
        b.SetLeft(50);
        b.SetColorBar(Qt::blue);
        b.SetShowText(bcoCode);
        b.SetShowTextPosition(c.position);
        TBarcodeFont caption;
        caption.Font = QFont("Sans");
        caption.Font.setPixelSize(10);
        caption.Color = Qt::red;
        b.SetShowTextFont(caption);
        {
            QPainter painter(&image);
            b.DrawBarcode(painter);
        }
        QRect red;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).red() > 200 && image.pixelColor(x, y).green() < 100)
                    red |= QRect(x, y, 1, 1);
        ASSERT_FALSE(red.isEmpty()) << c.position;
        if (c.below)
            EXPECT_GT(red.top(), b.Top() + b.Height()) << c.position;
        else
            EXPECT_LT(red.top(), b.Top() + b.Height()) << c.position;
        const int mid = b.Left() + b.GetWidth() / 2;
        if (c.side < 0)
            EXPECT_LT(red.center().x(), mid) << c.position;
        else if (c.side > 0)
            EXPECT_GT(red.center().x(), mid) << c.position;
        else
            EXPECT_NEAR(red.center().x(), mid, 4) << c.position;
    }
}

} // namespace
