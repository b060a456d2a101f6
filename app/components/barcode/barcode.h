#pragma once

// TAsBarcode turns a text into the bars of one of 23 linear symbologies and
// draws them, rotated and with a caption if asked, on a screen painter or on
// the print kit's page canvas.
//
// A symbology's bars and spaces are first written as a pattern, one character
// per element: '0'..'3' a space, '5'..'8' a full-height bar, 'A'..'D' a bar of
// two fifths of the height, of width class 0..3 (see MakeModules).

#include "components/component_error.h"

#include <QColor>
#include <QFont>

#include <functional>
#include <string>

class QPainter;

enum TBarcodeType {
    bcCode_2_5_interleaved = 0,
    bcCode_2_5_industrial,
    bcCode_2_5_matrix,
    bcCode39,
    bcCode39Extended,
    bcCode128A,
    bcCode128B,
    bcCode128C,
    bcCode93,
    bcCode93Extended,
    bcCodeMSI,
    bcCodePostNet,
    bcCodeCodabar,
    bcCodeEAN8,
    bcCodeEAN13,
    bcCodeUPC_A,
    bcCodeUPC_E0,
    bcCodeUPC_E1,
    bcCodeUPC_Supp2,
    bcCodeUPC_Supp5,
    bcCodeEAN128A,
    bcCodeEAN128B,
    bcCodeEAN128C,
};

enum TBarLineType { white, black, black_half };

enum TBarcodeOption { bcoNone, bcoCode, bcoTyp, bcoBoth };

enum TShowTextPosition { stpTopLeft, stpTopRight, stpTopCenter, stpBottomLeft, stpBottomRight, stpBottomCenter };

enum TCheckSumMethod { csmNone, csmModulo10 };

// The caption font: a font and the colour its text is written in.
struct TBarcodeFont
{
    QFont Font;
    QColor Color = QColor(0, 0, 0);
    bool operator==(const TBarcodeFont &other) const { return Font == other.Font && Color == other.Color; }
};

class TAsBarcode;
using TNotifyEvent = std::function<void(TAsBarcode *sender)>;

namespace kit {
class MmCanvas;
}

class TAsBarcode
{
public:
    TAsBarcode();

    int Height() const { return height_; }
    void SetHeight(int height);
    const std::string &Text() const { return text_; }
    void SetText(const std::string &text);
    int Top() const { return top_; }
    void SetTop(int top);
    int Left() const { return left_; }
    void SetLeft(int left);
    int Modul() const { return modul_; }
    void SetModul(int modul);  // 1 to 49; anything else is ignored
    double Ratio() const { return ratio_; }
    void SetRatio(double ratio);
    TBarcodeType Typ() const { return typ_; }
    void SetTyp(TBarcodeType typ);
    bool Checksum() const { return checksum_; }
    void SetChecksum(bool checksum);
    TCheckSumMethod CheckSumMethod() const { return checkSumMethod_; }
    void SetCheckSumMethod(TCheckSumMethod method);
    double Angle() const { return angle_; }
    void SetAngle(double angle);
    TBarcodeOption ShowText() const { return showText_; }
    void SetShowText(TBarcodeOption option);
    const TBarcodeFont &ShowTextFont() const { return showTextFont_; }
    // The font is copied, not shared.
    void SetShowTextFont(const TBarcodeFont &font);
    TShowTextPosition ShowTextPosition() const { return showTextPosition_; }
    void SetShowTextPosition(TShowTextPosition position);
    const QColor &Color() const { return color_; }
    void SetColor(const QColor &color);
    const QColor &ColorBar() const { return colorBar_; }
    void SetColorBar(const QColor &color);
    const TNotifyEvent &OnChange() const { return onChange_; }
    void SetOnChange(TNotifyEvent handler) { onChange_ = std::move(handler); }

    // The total width: the sum of the element widths of the pattern.
    int Width() { return GetWidth(); }
    int GetWidth();
    // Scales Modul so that the width comes near w.
    void SetWidth(int w);
    // The size of the bounding box of the rotated barcode.
    int GetCanvasWidth();
    int GetCanvasHeight();

    // Copies the settings of another barcode, its change handler included.
    void Assign(const TAsBarcode &source);

    std::string GetTypText() const { return GetTypText(typ_); }
    static std::string GetTypText(TBarcodeType typ);
    bool IsNumberOnly() const { return IsNumberOnly(typ_); }
    static bool IsNumberOnly(TBarcodeType typ);

    // Builds the pattern of the current text; may trim or pad Text and bring
    // Ratio into the symbology's range first.
    std::string MakeData();
    // The element widths of the four width classes.
    void MakeModules();
    int ModuleWidth(int widthClass) const { return modules_[widthClass]; }
    void OneBarProps(char code, int &width, TBarLineType &lineType) const;
    std::string DoCheckSumming(const std::string &data) const;

    // On a screen canvas, in pixels, rotated by Angle.
    void DrawBarcode(QPainter &canvas);
    // On the print kit's page canvas: every measure is taken in millimetres
    // and the bars are not rotated.
    void DrawBarcode(kit::MmCanvas &canvas);

private:
    void changed();
    std::string encode();
    struct Origin
    {
        int x;
        int y;
    };
    Origin origin(int width) const;
    void doLines(QPainter &canvas, const std::string &data);
    void drawText(QPainter &canvas, int width);
    void doLines(kit::MmCanvas &canvas, const std::string &data);
    void drawText(kit::MmCanvas &canvas, int width);
    int patternWidth(const std::string &data) const;

    int height_ = 0;
    std::string text_;
    int top_ = 0;
    int left_ = 0;
    int modul_ = 1;
    double ratio_ = 2.0;
    TBarcodeType typ_ = bcCodeEAN13;
    bool checksum_ = false;
    TCheckSumMethod checkSumMethod_ = csmModulo10;
    double angle_ = 0;
    TBarcodeOption showText_ = bcoNone;
    TBarcodeFont showTextFont_;
    TShowTextPosition showTextPosition_ = stpTopLeft;
    QColor color_ = QColor(0xFF, 0xFF, 0xFF);
    QColor colorBar_ = QColor(0, 0, 0);
    TNotifyEvent onChange_;
    int modules_[4] = {1, 2, 3, 4};
};
