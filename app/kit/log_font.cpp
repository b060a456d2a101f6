/*
 * Packs a LogFont into its 60-byte little-endian record and back, and converts it to and from
 * QFont through the Ming face substitution. The face goes through the stored code page both ways.
 * toBytes and fromBytes share fixed offsets: the integers from 0, the eight flag bytes from 20 and
 * the face from 28.
 */
#include "kit/log_font.h"

#include "kit/fonts.h"
#include "kit/stored_text.h"

#include <QtEndian>

namespace kit {
namespace {

void putInt(QByteArray &out, int offset, std::int32_t value)
{
    qToLittleEndian<std::int32_t>(value, out.data() + offset);
}

std::int32_t getInt(QByteArrayView in, int offset)
{
    return qFromLittleEndian<std::int32_t>(in.data() + offset);
}

// The face in the stored code page, cut to 31 bytes without splitting a character.
QByteArray faceBytes(const QString &face)
{
    // Each character, a surrogate pair counted as one, is encoded alone. One the code page cannot
    // take is dropped, and the loop stops at the first that would pass 31 bytes, leaving room for
    // the NUL.
    QByteArray out;
    for (qsizetype i = 0; i < face.size();) {
        qsizetype len = (face.at(i).isHighSurrogate() && i + 1 < face.size()) ? 2 : 1;
        StoredBytes ch = encodeStored(face.mid(i, len));
        if (ch.ok()) {
            if (out.size() + ch.bytes.size() > logFontFaceSize - 1)
                break;
            out.append(ch.bytes);
        }
        i += len;
    }
    return out;
}

} // namespace

QByteArray LogFont::toBytes() const
{
    // All zero at first, so the face field is NUL-padded after the copied bytes.
    QByteArray out(logFontSize, '\0');
    putInt(out, 0, height);
    putInt(out, 4, width);
    putInt(out, 8, escapement);
    putInt(out, 12, orientation);
    putInt(out, 16, weight);
    const std::uint8_t flags[8] = {italic, underline, strikeOut, charSet,
                                   outPrecision, clipPrecision, quality, pitchAndFamily};
    for (int i = 0; i < 8; ++i)
        out[20 + i] = static_cast<char>(flags[i]);
    QByteArray face = faceBytes(faceName);
    std::copy(face.begin(), face.end(), out.begin() + 28);
    return out;
}

std::optional<LogFont> LogFont::fromBytes(QByteArrayView bytes)
{
    if (bytes.size() != logFontSize)
        return std::nullopt;
    LogFont f;
    f.height = getInt(bytes, 0);
    f.width = getInt(bytes, 4);
    f.escapement = getInt(bytes, 8);
    f.orientation = getInt(bytes, 12);
    f.weight = getInt(bytes, 16);
    auto byte = [&](int i) { return static_cast<std::uint8_t>(bytes[i]); };
    f.italic = byte(20);
    f.underline = byte(21);
    f.strikeOut = byte(22);
    f.charSet = byte(23);
    f.outPrecision = byte(24);
    f.clipPrecision = byte(25);
    f.quality = byte(26);
    f.pitchAndFamily = byte(27);
    // The face ends at its NUL, or at the field's end in a damaged record.
    qsizetype len = 0;
    while (len < logFontFaceSize && bytes[28 + len] != '\0')
        ++len;
    f.faceName = decodeStored(bytes.sliced(28, len));
    return f;
}

QFont LogFont::toFont() const
{
    QFont font(substituteFace(faceName));
    // Either sign is used as the pixel size: -16 and 16 both give 16 pixels, and 0 gives 13.
    int pixels = height < 0 ? -height : height;
    font.setPixelSize(pixels > 0 ? pixels : 13);
    // A weight of 0 or below gives Normal. Other weights are clamped to 1..1000 and passed on as
    // they stand, so 700 gives Bold.
    if (weight > 0)
        font.setWeight(static_cast<QFont::Weight>(qBound(1, static_cast<int>(weight), 1000)));
    else
        font.setWeight(QFont::Normal);
    font.setItalic(italic != 0);
    font.setUnderline(underline != 0);
    font.setStrikeOut(strikeOut != 0);
    return font;
}

LogFont LogFont::fromFont(const QFont &font, std::uint8_t charSet)
{
    LogFont f;
    int pixels = font.pixelSize();
    // A font set in points has no pixel size, so its point size is converted: 10.5 pt gives 14.
    if (pixels <= 0)
        pixels = pointsToPixels(font.pointSizeF());
    // Stored negative, as a character height.
    f.height = -pixels;
    f.weight = font.weight();
    f.italic = font.italic() ? 1 : 0;
    f.underline = font.underline() ? 1 : 0;
    f.strikeOut = font.strikeOut() ? 1 : 0;
    f.charSet = charSet;
    f.faceName = storedFace(font.family());
    return f;
}

LogFont defaultFooterLogFont()
{
    LogFont f;
    f.height = -16;
    f.weight = 400;
    f.charSet = chineseBig5Charset;
    f.faceName = mingFace;
    return f;
}

} // namespace kit
