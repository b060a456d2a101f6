// The barcode on the print kit's millimetre canvas.
#include "components/barcode/barcode.h"
#include "kit/mm_canvas.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Keeps only the operations of one kind recorded on page 1, in recording order, so a test can
// match the i-th rectangle to the i-th pattern character.
std::vector<kit::PageOp> opsOf(const kit::PageDocument &doc, kit::PageOp::Kind kind)
{
    std::vector<kit::PageOp> out;
    for (const kit::PageOp &op : doc.pageOps(1))
        if (op.kind == kind)
            out.push_back(op);
    return out;
}

// A one-character PostNet code at left 20, top 30 and height 10 should give one rectangle per
// pattern character, placed side by side in millimetres and converted with mmToUnits. White
// elements use a white brush, the others the bar colour, and no rectangle has an outline pen.
TEST(BarcodePrint, ElementsAreRectanglesInMillimetres)
{
    kit::PageDocument doc;
    kit::MmCanvas canvas(doc);
    TAsBarcode b;
    b.SetTyp(bcCodePostNet);
    b.SetRatio(1.0);
    b.SetText("1");
    b.SetHeight(10);
    b.SetLeft(20);
    b.SetTop(30);
    b.SetColorBar(Qt::darkBlue);
    b.DrawBarcode(canvas);

    const std::string data = b.MakeData();
    const auto rects = opsOf(doc, kit::PageOp::Rectangle);
    ASSERT_EQ(rects.size(), data.size());
    // x moves on by each element's module width, so element i starts where element i - 1 ended.
    double x = 20;
    for (std::size_t i = 0; i < data.size(); ++i) {
        int w;
        TBarLineType lt;
        b.OneBarProps(data[i], w, lt);
        // 10 * 2 / 5 is integer arithmetic, so a half bar is expected to be 4 mm tall and a full
        // bar 10 mm.
        const double h = lt == black_half ? 10 * 2 / 5 : 10;
        const QRectF expected(QPointF(kit::mmToUnits(x), kit::mmToUnits(30)),
                              QPointF(kit::mmToUnits(x + w), kit::mmToUnits(30 + h)));
        EXPECT_NEAR(rects[i].rect.left(), expected.left(), 1e-9) << i;
        EXPECT_NEAR(rects[i].rect.right(), expected.right(), 1e-9) << i;
        EXPECT_NEAR(rects[i].rect.top(), expected.top(), 1e-9) << i;
        EXPECT_NEAR(rects[i].rect.bottom(), expected.bottom(), 1e-9) << i;
        EXPECT_EQ(rects[i].brush.color(), lt == white ? QColor(Qt::white) : QColor(Qt::darkBlue)) << i;
        EXPECT_EQ(rects[i].pen.style(), Qt::NoPen) << i;
        x += w;
    }
}

// At each right angle the first bar's corner should move by that angle's origin, while every bar
// stays upright at the full 20 mm height.
TEST(BarcodePrint, RotationMovesTheOriginButNotTheBars)
{
    for (double angle : {0.0, 90.0, 180.0, 270.0}) {
        kit::PageDocument doc;
        kit::MmCanvas canvas(doc);
        TAsBarcode b;
        b.SetText("123");
        b.SetHeight(20);
        b.SetLeft(10);
        b.SetTop(10);
        b.SetAngle(angle);
        b.DrawBarcode(canvas);
        const auto rects = opsOf(doc, kit::PageOp::Rectangle);
        ASSERT_FALSE(rects.empty());
        const int w = b.GetWidth();
        // Origins of the rotation cases: (0, W), (W, H), (H, 0) for 0/90, 180 and 270 degrees.
        const double ox = angle == 180 ? w : angle == 270 ? 20 : 0;
        // Traced: at 90 degrees ox = 0 and oy = W, so the first bar starts at (10, 10 + W). At 180
        // degrees it starts at (10 + W, 10 + 20).
        const double oy = angle == 90 ? w : angle == 180 ? 20 : 0;
        EXPECT_NEAR(rects.front().rect.left(), kit::mmToUnits(10 + ox), 1e-9) << angle;
        EXPECT_NEAR(rects.front().rect.top(), kit::mmToUnits(10 + oy), 1e-9) << angle;
        // The distance from the first bar's left edge to the last bar's right edge stays W at
        // every angle, so the bars are shifted but never turned on this canvas.
        EXPECT_NEAR(rects.back().rect.right() - rects.front().rect.left(), kit::mmToUnits(w), 1e-9) << angle;
        for (const auto &r : rects)
            EXPECT_NEAR(r.rect.height(), kit::mmToUnits(20), 1e-9) << angle;
    }
}

// Font, font colour, pen and brush are set on the canvas before drawing, and each must come back
// unchanged afterwards, while the caption texts carry the caption's own red.
TEST(BarcodePrint, CaptionsAreCentredAndTheCanvasIsRestored)
{
    kit::PageDocument doc;
    kit::MmCanvas canvas(doc);
    QFont before("Sans");
    before.setPixelSize(13);
    canvas.setFont(before);
    canvas.setFontColor(Qt::green);
    canvas.setPen(QPen(Qt::magenta, 2));
    canvas.setBrush(Qt::cyan);

    TAsBarcode b;
    b.SetText("400638133393");
    b.SetChecksum(true);
    b.SetHeight(15);
    b.SetLeft(10);
    b.SetTop(20);
    b.SetModul(1);
    b.SetShowText(bcoBoth);
    b.SetShowTextPosition(stpBottomLeft);
    TBarcodeFont caption;
    caption.Font = QFont("Sans");
    caption.Font.setPixelSize(8);
    caption.Color = Qt::red;
    b.SetShowTextFont(caption);
    b.DrawBarcode(canvas);

    // A pixel size of 13 shows the canvas is back on the font set before drawing, not the 8-pixel
    // caption font.
    EXPECT_EQ(canvas.font(), doc.font());
    EXPECT_EQ(canvas.font().pixelSize(), 13);
    EXPECT_EQ(canvas.fontColor(), QColor(Qt::green));
    EXPECT_EQ(canvas.pen(), QPen(Qt::magenta, 2));
    EXPECT_EQ(canvas.brush(), QBrush(Qt::cyan));

    const auto texts = opsOf(doc, kit::PageOp::Text);
    // bcoBoth gives two texts: the code first, then the symbology name.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, "400638133393");
    EXPECT_EQ(texts[0].fontColor, QColor(Qt::red));
    // Centred whatever the position asks; below the bars for a bottom position.
    kit::MmCanvas measure(doc);
    measure.setFont(caption.Font);
    // A second canvas on the same document measures the caption in the caption font. Rounding to
    // int keeps the centring offset in integer division, for example a width of 40 gives (95 - 40)
    // / 2 = 27.
    const int textWidth = static_cast<int>(std::lround(measure.textWidth("400638133393")));
    EXPECT_NEAR(texts[0].pos.x(), kit::mmToUnits(10 + (95 - textWidth) / 2), 1e-9);
    // The caption's y is one millimetre below the bars: 20 + 15 + 1 = 36.
    EXPECT_NEAR(texts[0].pos.y(), kit::mmToUnits(20 + 15 + 1), 1e-9);
    EXPECT_EQ(texts[1].text, "EAN13");
    // The type name stays at the left edge, x = 10, while the code text is centred.
    EXPECT_NEAR(texts[1].pos.x(), kit::mmToUnits(10), 1e-9);
}

} // namespace
