/*
 * Turns a barcode's settings into a string of element codes and paints it. MakeData clamps Ratio,
 * fills the four module widths, checks numeric text and calls the barcode namespace encoder for
 * the type. For several types it also rewrites text_ with padding or a computed check digit.
 * OneBarProps turns each code character into a width and a white, black or half-height black
 * element. DrawBarcode draws those elements and the optional text on a QPainter (rotated by Angle)
 * or a kit::MmCanvas. The Set methods call the change handler only when a value changes.
 */
#include "components/barcode/barcode.h"

#include "components/barcode/barcode_symbologies.h"
#include "components/barcode/bcchksum.h"
#include "kit/mm_canvas.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPolygon>

#include <cmath>
#include <numbers>

namespace {

const std::string className = "TAsBarcode";
const std::string unitName = "OrvPackage/Barcode";

struct TBCdata
{
    const char *name;
    bool numeric;
};

// The table is indexed directly by TBarcodeType, so its entries must stay in the enum's order.
// numeric marks types whose text must be digits only.
const TBCdata bcData[] = {
    {"2_5_interleaved", true}, {"2_5_industrial", true}, {"2_5_matrix", true},  {"Code39", false},
    {"Code39 Extended", false}, {"Code128A", false},     {"Code128B", false},   {"Code128C", true},
    {"Code93", false},          {"Code93 Extended", false}, {"MSI", true},      {"PostNet", true},
    {"Codebar", false},         {"EAN8", true},          {"EAN13", true},       {"UPC_A", true},
    {"UPC_E0", true},           {"UPC_E1", true},        {"UPC Supp2", true},   {"UPC Supp5", true},
    {"EAN128A", false},         {"EAN128B", false},      {"EAN128C", true},
};
constexpr int typeCount = sizeof bcData / sizeof bcData[0];

bool validType(TBarcodeType typ)
{
    return static_cast<int>(typ) >= 0 && static_cast<int>(typ) < typeCount;
}

// Rounding to the nearest integer, halves away from zero.
int roundInt(double x)
{
    return static_cast<int>(std::lround(x));
}

std::string trimmed(const std::string &s)
{
    std::size_t b = 0, e = s.size();
    // Every character up to and including space counts as blank, control characters included.
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

std::string padLeft(const std::string &s, std::size_t length)
{
    // Longer text is returned unchanged, never cut: padLeft("123", 5) is "00123", and
    // padLeft("123456", 5) is "123456".
    return s.size() >= length ? s : std::string(length - s.size(), '0') + s;
}

[[noreturn]] void invalidLength(const char *symbology)
{
    throw EAssertionFailed(std::string("Invalid Text len (") + symbology + ")", unitName);
}

// Symbologies whose tables give element widths of one to four modules.
bool widthCoded(TBarcodeType typ)
{
    switch (typ) {
    case bcCode128A:
    case bcCode128B:
    case bcCode128C:
    case bcCodeEAN128A:
    case bcCodeEAN128B:
    case bcCodeEAN128C:
    case bcCode93:
    case bcCode93Extended:
    case bcCodeEAN8:
    case bcCodeEAN13:
    case bcCodeUPC_A:
    case bcCodeUPC_E0:
    case bcCodeUPC_E1:
    case bcCodeUPC_Supp2:
    case bcCodeUPC_Supp5:
        return true;
    default:
        return false;
    }
}

// Symbologies that keep any Ratio.
bool freeRatio(TBarcodeType typ)
{
    switch (typ) {
    case bcCode128A:
    case bcCode128B:
    case bcCode128C:
    case bcCodeEAN128A:
    case bcCodeEAN128B:
    case bcCodeEAN128C:
    case bcCode93:
    case bcCode93Extended:
    case bcCodeMSI:
    case bcCodePostNet:
        return true;
    default:
        return false;
    }
}

} // namespace

TAsBarcode::TAsBarcode() = default;

void TAsBarcode::changed()
{
    if (onChange_)
        onChange_(this);
}

#define STOCKORA_BARCODE_SETTER(Name, member, Type) \
    void TAsBarcode::Set##Name(Type value)          \
    {                                               \
        if (member == value)                        \
            return;                                 \
        member = value;                             \
        changed();                                  \
    }

STOCKORA_BARCODE_SETTER(Height, height_, int)
STOCKORA_BARCODE_SETTER(Text, text_, const std::string &)
STOCKORA_BARCODE_SETTER(Top, top_, int)
STOCKORA_BARCODE_SETTER(Left, left_, int)
STOCKORA_BARCODE_SETTER(Ratio, ratio_, double)
STOCKORA_BARCODE_SETTER(Typ, typ_, TBarcodeType)
STOCKORA_BARCODE_SETTER(Checksum, checksum_, bool)
STOCKORA_BARCODE_SETTER(CheckSumMethod, checkSumMethod_, TCheckSumMethod)
STOCKORA_BARCODE_SETTER(Angle, angle_, double)
STOCKORA_BARCODE_SETTER(ShowText, showText_, TBarcodeOption)
STOCKORA_BARCODE_SETTER(ShowTextFont, showTextFont_, const TBarcodeFont &)
STOCKORA_BARCODE_SETTER(ShowTextPosition, showTextPosition_, TShowTextPosition)
STOCKORA_BARCODE_SETTER(Color, color_, const QColor &)
STOCKORA_BARCODE_SETTER(ColorBar, colorBar_, const QColor &)

#undef STOCKORA_BARCODE_SETTER

void TAsBarcode::SetModul(int modul)
{
    // A width of 0 or of 50 and more is ignored silently, as is a value equal to the current
    // modul.
    if (modul < 1 || modul >= 50 || modul == modul_)
        return;
    modul_ = modul;
    changed();
}

// Fields are copied directly rather than through the setters, so no change notification is sent.
void TAsBarcode::Assign(const TAsBarcode &source)
{
    height_ = source.height_;
    text_ = source.text_;
    top_ = source.top_;
    left_ = source.left_;
    modul_ = source.modul_;
    ratio_ = source.ratio_;
    typ_ = source.typ_;
    checksum_ = source.checksum_;
    showText_ = source.showText_;
    angle_ = source.angle_;
    color_ = source.color_;
    colorBar_ = source.colorBar_;
    checkSumMethod_ = source.checkSumMethod_;
    onChange_ = source.onChange_;
}

std::string TAsBarcode::GetTypText(TBarcodeType typ)
{
    return validType(typ) ? bcData[typ].name : std::string();
}

bool TAsBarcode::IsNumberOnly(TBarcodeType typ)
{
    return validType(typ) && bcData[typ].numeric;
}

void TAsBarcode::MakeModules()
{
    // Fixed-ratio symbologies keep Ratio within 2..3 (2.25..3 for 2 of 5 matrix). Clamping goes
    // through SetRatio, so MakeData can notify the change handler.
    if (!freeRatio(typ_)) {
        const double low = typ_ == bcCode_2_5_matrix ? 2.25 : 2.0;
        if (ratio_ < low)
            SetRatio(low);
        if (ratio_ > 3.0)
            SetRatio(3.0);
    }
    if (widthCoded(typ_)) {
        // The tables count modules, so the widths are whole multiples of Modul.
        for (int i = 0; i < 4; ++i)
            modules_[i] = modul_ * (i + 1);
        return;
    }
    // Example: Modul 2 and Ratio 2.5 give widths 2, 5, 7 and 10. The 1.5 step uses integer
    // division, so 5*3/2 is 7.
    modules_[0] = modul_;
    modules_[1] = roundInt(modul_ * ratio_);
    modules_[2] = modules_[1] * 3 / 2;
    modules_[3] = modules_[1] * 2;
}

void TAsBarcode::OneBarProps(char code, int &width, TBarLineType &lineType) const
{
    // Digits 0..3 are white elements, 5..8 full-height black and A..D black at two fifths of the
    // height. Each picks module width 1..4. Any other code throws.
    if (code >= '0' && code <= '3') {
        width = modules_[code - '0'];
        lineType = white;
    } else if (code >= '5' && code <= '8') {
        width = modules_[code - '5'];
        lineType = black;
    } else if (code >= 'A' && code <= 'D') {
        width = modules_[code - 'A'];
        lineType = black_half;
    } else {
        throw EComponentError(className + ": internal Error");
    }
}

std::string TAsBarcode::DoCheckSumming(const std::string &data) const
{
    return checkSumMethod_ == csmModulo10 ? CheckSumModulo10(data) : data;
}

std::string TAsBarcode::MakeData()
{
    MakeModules();
    // Trimming rewrites text_ itself, so the stored text loses its blanks. This check runs before
    // the type check because IsNumberOnly is false for an unknown type.
    if (IsNumberOnly()) {
        text_ = trimmed(text_);
        for (unsigned char c : text_)
            if (c < '0' || c > '9')
                throw EComponentError("Barcode must be numeric");
    }
    if (!validType(typ_))
        throw EComponentError(className + ": wrong BarcodeType");
    return encode();
}

std::string TAsBarcode::encode()
{
    using namespace barcode;
    switch (typ_) {
    case bcCode_2_5_interleaved:
        // An odd count gets a leading zero rather than losing its last digit.
        return Interleaved25(text_.size() % 2 ? "0" + text_ : text_);
    case bcCode_2_5_industrial:
        return Industrial25(text_);
    case bcCode_2_5_matrix:
        return Matrix25(text_);
    case bcCode39:
        return Code39(text_, checksum_);
    case bcCode39Extended:
        return Code39Extended(text_, checksum_);
    case bcCode128A:
        return Code128('A', text_, false);
    case bcCode128B:
        return Code128('B', text_, false);
    case bcCode128C:
        return Code128('C', text_, false);
    case bcCodeEAN128A:
    case bcCodeEAN128B:
    case bcCodeEAN128C: {
        // The check step applies only with Checksum on and the modulo 10 method. The set letter
        // comes from the type's distance from EAN128A, so the three EAN128 types must stay
        // consecutive in the enum.
        const std::string data = checksum_ ? DoCheckSumming(text_) : text_;
        const char set = static_cast<char>('A' + (typ_ - bcCodeEAN128A));
        return Code128(set, data, true);
    }
    case bcCode93:
        return Code93(text_);
    case bcCode93Extended:
        return Code93Extended(text_);
    case bcCodeMSI:
        return Msi(text_);
    case bcCodePostNet:
        return PostNet(text_);
    case bcCodeCodabar:
        return Codabar(text_);
    case bcCodeEAN8: {
        std::string data;
        if (checksum_) {
            // The text is padded to seven, and only its last seven characters get the check step.
            // Without Checksum it is padded to eight. Any other resulting length throws.
            data = padLeft(text_, 7);
            data = DoCheckSumming(data.substr(data.size() - 7));
        } else {
            data = padLeft(text_, 8);
        }
        if (data.size() != 8)
            invalidLength("EAN8");
        return Ean8(data);
    }
    case bcCodeEAN13: {
        // The text is padded to 12 before the check step, or to 13 without it. Longer text is
        // never shortened, so the length check throws.
        const std::string data = checksum_ ? DoCheckSumming(padLeft(text_, 12)) : padLeft(text_, 13);
        if (data.size() != 13)
            invalidLength("EAN13");
        return Ean13(data);
    }
    case bcCodeUPC_A: {
        // Eleven digits and the check digit; with Checksum the twelfth is replaced.
        if (text_.size() > 12)
            invalidLength("UPC_A");
        if (checksum_) {
            // Twelve digits lose their own check digit and get a recomputed one. text_ then holds
            // the number as encoded, which drawText shows.
            const std::string data = text_.size() == 12 ? text_.substr(0, 11) : padLeft(text_, 11);
            text_ = CheckSumModulo10(data);
        } else {
            text_ = padLeft(text_, 12);
        }
        return UpcA(text_);
    }
    case bcCodeUPC_E0:
    case bcCodeUPC_E1: {
        // Six digits and the check digit, which only the parity carries.
        const char numberSystem = typ_ == bcCodeUPC_E0 ? '0' : '1';
        if (text_.size() > 7)
            invalidLength(bcData[typ_].name);
        std::string six;
        // With Checksum, seven characters lose their given check digit. Without it, the text is
        // padded to seven and the first six kept: "123456" becomes "0123456", giving "012345".
        if (checksum_)
            six = text_.size() == 7 ? text_.substr(0, 6) : padLeft(text_, 6);
        else
            six = padLeft(text_, 7).substr(0, 6);
        // The parity comes from the check digit of the UPC-A number it stands for.
        const std::string full = CheckSumModulo10(UpcEToUpcA(numberSystem, six));
        const int check = full.back() - '0';
        // Without Checksum, text_ keeps the padded seven characters. The shown seventh digit is
        // then the given one, while the parity uses the computed check digit.
        text_ = checksum_ ? six + full.back() : padLeft(text_, 7);
        return UpcE(numberSystem, six, check);
    }
    case bcCodeUPC_Supp5:
    case bcCodeUPC_Supp2: {
        // The digits, and after them the place of a check value written earlier.
        const std::size_t n = typ_ == bcCodeUPC_Supp5 ? 5 : 2;
        if (text_.size() > n + 1)
            invalidLength(bcData[typ_].name);
        // Up to n+1 characters are accepted. Taking the first n leaves an extra last character out
        // of the bars, and with Checksum it is replaced by the computed value.
        text_ = padLeft(text_, n);
        const std::string digits = text_.substr(0, n);
        if (checksum_)
            text_ = digits + static_cast<char>('0' + UpcSupplementCheckValue(digits));
        return n == 5 ? UpcSupp5(digits) : UpcSupp2(digits);
    }
    }
    // Reached only for a type value outside the enumerators, which MakeData already refuses.
    throw EComponentError(className + ": wrong BarcodeType");
}

int TAsBarcode::patternWidth(const std::string &data) const
{
    int sum = 0;
    for (char c : data) {
        int w;
        TBarLineType lt;
        OneBarProps(c, w, lt);
        sum += w;
    }
    return sum;
}

int TAsBarcode::GetWidth()
{
    // Re-encodes on every call, so it may rewrite text_ and Ratio just as drawing does.
    return patternWidth(MakeData());
}

void TAsBarcode::SetWidth(int w)
{
    const int s = GetWidth();
    // Scales Modul by the wanted width over the present width, with integer division. Example:
    // Modul 2, present width 150 and wanted 300 give Modul 4. A result below 1 is ignored by
    // SetModul.
    if (s > 0)
        SetModul(modul_ * w / s);
}

int TAsBarcode::GetCanvasWidth()
{
    const double a = angle_ * std::numbers::pi / 180.0;
    // Gives the bounding box of the width-by-height rectangle turned by Angle degrees: |w cos| +
    // |h sin| across.
    return roundInt(GetWidth() * std::fabs(std::cos(a)) + height_ * std::fabs(std::sin(a)) + 0.5);
}

int TAsBarcode::GetCanvasHeight()
{
    const double a = angle_ * std::numbers::pi / 180.0;
    return roundInt(GetWidth() * std::fabs(std::sin(a)) + height_ * std::fabs(std::cos(a)) + 0.5);
}

TAsBarcode::Origin TAsBarcode::origin(int width) const
{
    const double a = angle_ * std::numbers::pi / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    const double w = width, h = height_;
    Origin o{0, 0};
    // Each quadrant of the angle shifts the rotated pattern so its bounding box starts at Left and
    // Top. Example at 90 degrees, width 100, height 50: cos is about zero, the offset is (0, 100),
    // and pattern point (100, 0) lands on the top edge.
    if (s >= 0 && c >= 0)
        o = {0, roundInt(w * s)};
    else if (s >= 0)
        o = {-roundInt(w * c), roundInt(w * s - h * c)};
    else if (c >= 0)
        o = {-roundInt(h * s), 0};
    else
        o = {-roundInt(w * c) - roundInt(h * s), -roundInt(h * c)};
    return {left_ + o.x, top_ + o.y};
}

void TAsBarcode::DrawBarcode(QPainter &canvas)
{
    const QFont font = canvas.font();
    const QPen pen = canvas.pen();
    const QBrush brush = canvas.brush();
    // Restores font, pen and brush when the function leaves, also when MakeData or OneBarProps
    // throws. The references point to the copies declared above it, which outlive it.
    struct Restore
    {
        QPainter &canvas;
        const QFont &font;
        const QPen &pen;
        const QBrush &brush;
        ~Restore()
        {
            canvas.setFont(font);
            canvas.setPen(pen);
            canvas.setBrush(brush);
        }
    } restore{canvas, font, pen, brush};

    const std::string data = MakeData();
    doLines(canvas, data);
    if (showText_ != bcoNone)
        drawText(canvas, patternWidth(data));
}

void TAsBarcode::doLines(QPainter &canvas, const std::string &data)
{
    const double a = angle_ * std::numbers::pi / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    const Origin o = origin(patternWidth(data));
    // Pattern x runs along the bars and y down them. The y' = -x sin + y cos form turns
    // counter-clockwise on a screen whose y grows downwards.
    auto rotated = [&](int x, int y) {
        return QPoint(o.x + roundInt(x * c + y * s), o.y + roundInt(-x * s + y * c));
    };

    int x = 0;
    for (char code : data) {
        int w;
        TBarLineType lt;
        OneBarProps(code, w, lt);
        // Half elements start at the pattern's top edge and are two fifths of the height: 20 for a
        // height of 50.
        const int h = lt == black_half ? height_ * 2 / 5 : height_;
        // White elements are painted in Color and black ones in ColorBar.
        const QColor &colour = lt == white ? color_ : colorBar_;
        canvas.setPen(QPen(colour, 1));
        canvas.setBrush(colour);
        QPolygon polygon;
        // The outline pen is one pixel wide, so the right edge sits at x + w - 1 and the painted
        // element covers w columns.
        polygon << rotated(x, 0) << rotated(x, h) << rotated(x + w - 1, h) << rotated(x + w - 1, 0);
        canvas.drawPolygon(polygon);
        x += w;
    }
}

void TAsBarcode::drawText(QPainter &canvas, int width)
{
    // The caller restores the painter's font, pen and brush, also on an error.
    canvas.setFont(showTextFont_.Font);
    canvas.setPen(QPen(showTextFont_.Color));
    canvas.setBrush(Qt::white);
    const QFontMetrics metrics(showTextFont_.Font, canvas.device());
    const QString text = QString::fromLatin1(text_.data(), static_cast<qsizetype>(text_.size()));
    const int textWidth = metrics.horizontalAdvance(text);

    int x = left_;
    switch (showTextPosition_) {
    case stpTopLeft:
    case stpBottomLeft:
        x = left_;
        break;
    case stpTopRight:
    case stpBottomRight:
        // Right alignment starts left of Left when the text is wider than the pattern. Centring
        // splits the excess evenly.
        x = left_ + width - textWidth;
        break;
    case stpTopCenter:
    case stpBottomCenter:
        x = left_ + (width - textWidth) / 2;
        break;
    }
    const bool top = showTextPosition_ == stpTopLeft || showTextPosition_ == stpTopRight ||
                     showTextPosition_ == stpTopCenter;
    // Bottom text starts one pixel below the bars.
    const int y = top ? top_ : top_ + height_ + 1;

    // Text is placed by its top-left corner on the white of the brush.
    auto textOut = [&](int tx, int ty, const QString &s) {
        canvas.fillRect(QRect(tx, ty, metrics.horizontalAdvance(s), metrics.height()), canvas.brush());
        // QPainter::drawText takes a baseline, so the ascent is added to reach the top-left
        // placement.
        canvas.drawText(tx, ty + metrics.ascent(), s);
    };
    if (showText_ == bcoCode || showText_ == bcoBoth)
        textOut(x, y, text);
    // The type name goes two and a half text lines below Top, whatever the code text's position.
    if (showText_ == bcoTyp || showText_ == bcoBoth)
        textOut(left_, top_ + roundInt(metrics.height() * 2.5), QString::fromLatin1(GetTypText().c_str()));
}

void TAsBarcode::DrawBarcode(kit::MmCanvas &canvas)
{
    const QFont font = canvas.font();
    const QColor fontColor = canvas.fontColor();
    const QPen pen = canvas.pen();
    const QBrush brush = canvas.brush();
    // Works like the QPainter version, but also restores the canvas's separate font colour.
    struct Restore
    {
        kit::MmCanvas &canvas;
        const QFont &font;
        const QColor &fontColor;
        const QPen &pen;
        const QBrush &brush;
        ~Restore()
        {
            canvas.setFont(font);
            canvas.setFontColor(fontColor);
            canvas.setPen(pen);
            canvas.setBrush(brush);
        }
    } restore{canvas, font, fontColor, pen, brush};

    const std::string data = MakeData();
    doLines(canvas, data);
    if (showText_ != bcoNone)
        drawText(canvas, patternWidth(data));
}

void TAsBarcode::doLines(kit::MmCanvas &canvas, const std::string &data)
{
    const Origin o = origin(patternWidth(data));
    // Filled without an outline, so neighbouring elements keep their widths.
    canvas.setPen(Qt::NoPen);
    int x = 0;
    for (char code : data) {
        int w;
        TBarLineType lt;
        OneBarProps(code, w, lt);
        const int h = lt == black_half ? height_ * 2 / 5 : height_;
        canvas.setBrush(lt == white ? color_ : colorBar_);
        // Rectangles take corner coordinates, so the right edge is x + w here rather than x + w -
        // 1.
        canvas.rectangle(o.x + x, o.y, o.x + x + w, o.y + h);
        x += w;
    }
}

void TAsBarcode::drawText(kit::MmCanvas &canvas, int width)
{
    canvas.setFont(showTextFont_.Font);
    canvas.setFontColor(showTextFont_.Color);
    canvas.setPen(QPen(showTextFont_.Color));
    canvas.setBrush(Qt::white);
    const QString text = QString::fromLatin1(text_.data(), static_cast<qsizetype>(text_.size()));
    const int textWidth = roundInt(canvas.textWidth(text));
    // The code text is centred on the pattern's width for every position. Only top or bottom is
    // taken from ShowTextPosition.
    const int x = left_ + (width - textWidth) / 2;
    const bool top = showTextPosition_ == stpTopLeft || showTextPosition_ == stpTopRight ||
                     showTextPosition_ == stpTopCenter;
    const int y = top ? top_ : top_ + height_ + 1;
    if (showText_ == bcoCode || showText_ == bcoBoth)
        canvas.textOut(x, y, text);
    if (showText_ == bcoTyp || showText_ == bcoBoth)
        canvas.textOut(left_, top_ + roundInt(canvas.textHeight() * 2.5), QString::fromLatin1(GetTypText().c_str()));
}
