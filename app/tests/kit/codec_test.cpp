/*
 * Checks two kit codecs: encodeStored and decodeStored, which convert text to stored bytes and
 * report the first character that cannot be stored, and LogFont, which converts between a QFont
 * and a fixed 60-byte record. Round trips go from text to bytes to text, and from font to record
 * to font to record, so both directions must agree. Damaged bytes and damaged records must still
 * decode without reading past their bounds.
 */
#include "kit/log_font.h"
#include "kit/stored_text.h"

#include <gtest/gtest.h>

namespace {

// Named only for SCOPED_TRACE; an empty bytes value means that only the round trip is checked for
// that text.
struct RoundTrip {
    const char *name;
    QString text;
    QByteArray bytes;
};

TEST(StoredText, EncodesAndDecodesTraditionalChineseAndHongKongCharacters)
{
    const RoundTrip cases[] = {
        {"empty", QString(), QByteArray()},
        {"ascii", QStringLiteral("Paint 12, AB"), QByteArray("Paint 12, AB")},
        {"big5", QStringLiteral("細明體"), QByteArray("\xB2\xD3\xA9\xFA\xC5\xE9")},
        {"company", QStringLiteral("雲朗坊有限公司"), QByteArray()},
        {"hkscs", QStringLiteral("啲嘢"), QByteArray()},  // Cantonese characters beyond plain Big5
        {"mixed", QStringLiteral("地盤 (總承建商: ABC)"), QByteArray()},
    };
    for (const RoundTrip &c : cases) {
        SCOPED_TRACE(c.name);
        kit::StoredBytes stored = kit::encodeStored(c.text);
        ASSERT_TRUE(stored.ok()) << stored.badPos;
        // Exact bytes are compared where a row gives them, and for the empty text, whose expected
        // bytes are also empty.
        if (!c.bytes.isEmpty() || c.text.isEmpty()) {
            EXPECT_EQ(stored.bytes, c.bytes);
        }
        EXPECT_EQ(kit::decodeStored(stored.bytes), c.text);
        EXPECT_TRUE(kit::canStore(c.text));
    }
}

TEST(StoredText, NamesTheFirstCharacterThatCannotBeStored)
{
    // pos counts QString UTF-16 units. The emoji at 2 fills two units and badChar holds both,
    // while a lone 0xD800 is reported alone and a NUL also counts as unstorable.
    struct Case {
        QString text;
        qsizetype pos;
        QString ch;
    } cases[] = {
        {QStringLiteral("ab€cd"), 2, QStringLiteral("€")},
        {QStringLiteral("材料😀"), 2, QStringLiteral("😀")},
        {QStringLiteral("ไทย"), 0, QStringLiteral("ไ")},
        {QString("a") + QChar(0) + "b", 1, QString(QChar(0))},
        {QString("x") + QChar(0xD800), 1, QString(QChar(0xD800))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        kit::StoredBytes stored = kit::encodeStored(c.text);
        EXPECT_FALSE(stored.ok());
        EXPECT_EQ(stored.badPos, c.pos);
        EXPECT_EQ(stored.badChar, c.ch);
        // A failed encode keeps no partial bytes, and firstUnstorable must report the same
        // position as badPos.
        EXPECT_TRUE(stored.bytes.isEmpty());
        EXPECT_EQ(kit::firstUnstorable(c.text), c.pos);
    }
}

TEST(StoredText, DamagedBytesDecodeWithReplacementAndNothingIsLost)
{
    // A lone lead byte in the middle and a truncated pair at the end.
    QByteArray bytes("\xB2\xD3" "\x81" "A" "\xA9", 5);
    // Each damaged spot becomes exactly one U+FFFD, and the bytes after it are still read, so the
    // "A" survives.
    QString text = kit::decodeStored(bytes);
    EXPECT_EQ(text, QStringLiteral("細") + QChar(0xFFFD) + "A" + QChar(0xFFFD));
    // A null pointer decodes to an empty string, and a plain char pointer is read up to its NUL.
    EXPECT_EQ(kit::decodeStored(static_cast<const char *>(nullptr)), QString());
    EXPECT_EQ(kit::decodeStored("\xB2\xD3"), QStringLiteral("細"));
}

TEST(LogFontCodec, DefaultFooterFontHasTheWindowsBytes)
{
    // The expected record is 60 bytes, all zero except the head copied in. Decoding it must give
    // back a LogFont equal to the default, which maps to pixel size 16 and is not bold.
    QByteArray expected(60, '\0');
    const unsigned char head[] = {0xF0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0x90, 0x01, 0, 0, 0, 0, 0, 136, 0, 0, 0, 0,
                                  0xB2, 0xD3, 0xA9, 0xFA, 0xC5, 0xE9};
    for (size_t i = 0; i < sizeof head; ++i)
        expected[static_cast<int>(i)] = static_cast<char>(head[i]);
    EXPECT_EQ(kit::defaultFooterLogFont().toBytes(), expected);

    auto back = kit::LogFont::fromBytes(expected);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, kit::defaultFooterLogFont());
    QFont font = back->toFont();
    EXPECT_EQ(font.family(), QStringLiteral("AR PL UMing TW"));
    EXPECT_EQ(font.pixelSize(), 16);
    EXPECT_FALSE(font.bold());
}

TEST(LogFontCodec, FontsRoundTripInFaceHeightWeightItalicAndCharacterSet)
{
    struct Case {
        QString face;
        int pixels;
        int weight;
        bool italic;
        bool underline;
    } cases[] = {
        {QStringLiteral("AR PL UMing TW"), 16, 400, false, false},
        {QStringLiteral("DejaVu Sans"), 21, 700, true, true},
        {QStringLiteral("DejaVu Serif"), 9, 300, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.face.toStdString());
        QFont font(c.face);
        font.setPixelSize(c.pixels);
        font.setWeight(static_cast<QFont::Weight>(c.weight));
        font.setItalic(c.italic);
        font.setUnderline(c.underline);
        kit::LogFont lf = kit::LogFont::fromFont(font);
        // fromFont stores the pixel size as a negative height (21 pixels become -21) and always
        // sets the chineseBig5Charset constant, whatever the font asked for.
        EXPECT_EQ(lf.height, -c.pixels);
        EXPECT_EQ(lf.charSet, kit::chineseBig5Charset);
        QByteArray bytes = lf.toBytes();
        ASSERT_EQ(bytes.size(), 60);
        auto again = kit::LogFont::fromBytes(bytes);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, lf);
        QFont back = again->toFont();
        EXPECT_EQ(back.family(), c.face);
        EXPECT_EQ(back.pixelSize(), c.pixels);
        EXPECT_EQ(back.weight(), c.weight);
        EXPECT_EQ(back.italic(), c.italic);
        EXPECT_EQ(back.underline(), c.underline);
        // Stored again, the same 60 bytes.
        EXPECT_EQ(kit::LogFont::fromFont(back).toBytes(), bytes);
    }
}

TEST(LogFontCodec, MingLiuAndPositiveHeightsAndBadRecords)
{
    kit::LogFont lf;
    lf.faceName = QStringLiteral("MingLiU");
    lf.height = 20; // a cell height: taken as the pixel size
    // A positive height is also taken as the pixel size, and this face name is mapped to another
    // family.
    EXPECT_EQ(lf.toFont().family(), QStringLiteral("AR PL UMing TW"));
    EXPECT_EQ(lf.toFont().pixelSize(), 20);

    // Only a record of exactly 60 bytes is accepted; one byte fewer or one more gives no value.
    EXPECT_FALSE(kit::LogFont::fromBytes(QByteArray(59, '\0')).has_value());
    EXPECT_FALSE(kit::LogFont::fromBytes(QByteArray(61, '\0')).has_value());

    // A face filling the whole field without its NUL still decodes within bounds.
    QByteArray bytes = kit::defaultFooterLogFont().toBytes();
    // Bytes 28 to 59 make up the 32-byte face field; with no NUL in it, decoding stops at the
    // field's end and gives 32 characters.
    for (int i = 28; i < 60; ++i)
        bytes[i] = 'A';
    auto damaged = kit::LogFont::fromBytes(bytes);
    ASSERT_TRUE(damaged.has_value());
    EXPECT_EQ(damaged->faceName, QString(32, 'A'));

    // A face longer than the field is cut to 31 bytes, whole characters only.
    kit::LogFont longFace;
    longFace.faceName = QString(20, QChar(0x9AD4)); // 體, two bytes each
    QByteArray cut = longFace.toBytes();
    // Fifteen two-byte characters take 30 bytes; a sixteenth would need 32, more than the 31
    // allowed, so the cut stops at 15 and the byte at offset 58 holds the terminating NUL.
    EXPECT_EQ(kit::LogFont::fromBytes(cut)->faceName, QString(15, QChar(0x9AD4)));
    EXPECT_EQ(cut[28 + 30], '\0');
}

} // namespace
