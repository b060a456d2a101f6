#pragma once
// The 60-byte Windows LOGFONTA record in which the settings keep the footer font,
// and its conversion to and from QFont.

#include <QByteArray>
#include <QByteArrayView>
#include <QFont>
#include <QString>

#include <cstdint>
#include <optional>

namespace kit {

inline constexpr int logFontSize = 60;
inline constexpr int logFontFaceSize = 32;

inline constexpr std::uint8_t ansiCharset = 0;
inline constexpr std::uint8_t defaultCharset = 1;
inline constexpr std::uint8_t chineseBig5Charset = 136;

struct LogFont {
    std::int32_t height = 0;      // < 0: character height in pixels; > 0: cell height
    std::int32_t width = 0;
    std::int32_t escapement = 0;
    std::int32_t orientation = 0;
    std::int32_t weight = 0;      // 0 default, 400 normal, 700 bold
    std::uint8_t italic = 0;
    std::uint8_t underline = 0;
    std::uint8_t strikeOut = 0;
    std::uint8_t charSet = 0;
    std::uint8_t outPrecision = 0;
    std::uint8_t clipPrecision = 0;
    std::uint8_t quality = 0;
    std::uint8_t pitchAndFamily = 0;
    QString faceName;             // kept as up to 31 bytes of the stored code page

    bool operator==(const LogFont &) const = default;

    // The 60 bytes: five little-endian int32, eight bytes, 32-byte NUL-padded face.
    // A face too long for the field is cut at a character boundary.
    QByteArray toBytes() const;
    // Nothing when the bytes are not exactly 60 long.
    static std::optional<LogFont> fromBytes(QByteArrayView bytes);

    // The font this record makes (細明體 becomes its substitute face).
    QFont toFont() const;
    // The record of a font; the character set is not part of QFont, so it is given.
    static LogFont fromFont(const QFont &font, std::uint8_t charSet = chineseBig5Charset);
};

// The footer's default font: 細明體, 16-pixel characters, regular, Big5 character set.
LogFont defaultFooterLogFont();

} // namespace kit
