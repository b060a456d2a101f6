// The archive's plain helpers: packed dates, rounding, stored text, names.

#include "backup/backup_support.h"

#include <gtest/gtest.h>

#include <climits>

using namespace stockora::backup;

namespace {

TEST(PackedDate, FieldsInLocalTime)
{
    // Tests run in Asia/Hong_Kong (UTC+8, no daylight saving).
    struct Case { std::time_t t; std::uint32_t packed; std::time_t unpacked; };
    // Years since 1980 from bit 25, month from bit 21, day from bit 16, hour from bit 11, minute
    // from bit 5, and half the seconds in the low bits: 2024 stores 44 and 36 seconds store 18.
    const std::uint32_t mar5 = (44u << 25) | (3u << 21) | (5u << 16) | (14u << 11) | (7u << 5) | 18u;
    // 1980-01-01 00:00:00, the earliest date the format can hold.
    const std::uint32_t start = (0u << 25) | (1u << 21) | (1u << 16);
    const Case cases[] = {
        {1709618856, mar5, 1709618856},  // 2024-03-05 14:07:36
        {1709618857, mar5, 1709618856},  // the odd second drops
        {315504000, start, 315504000},   // 1980-01-01 00:00 in Hong Kong
        {0, start, 315504000},           // before 1980: clamped
        {4102415999, (119u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u, 4102415998}, // 2099-12-31 23:59:59
    };
    // unpackDosDate gives an empty optional for an impossible date; -1 marks that case here.
    for (const Case &c : cases) {
        EXPECT_EQ(static_cast<std::uint32_t>(packDosDate(c.t)), c.packed) << c.t;
        EXPECT_EQ(unpackDosDate(static_cast<std::int32_t>(c.packed)).value_or(-1), c.unpacked) << c.t;
    }
    // Two seconds is the resolution, so an older file compares lower.
    EXPECT_LT(packDosDate(1709618854), packDosDate(1709618856));
    // Values that are no calendar date.
    for (std::uint32_t bad : {0u, (44u << 25) | (13u << 21) | (1u << 16), (44u << 25) | (2u << 21) | (30u << 16),
                              (43u << 25) | (2u << 21) | (29u << 16), (44u << 25) | (1u << 21) | (1u << 16) | (24u << 11),
                              (44u << 25) | (1u << 21) | (1u << 16) | (60u << 5), (44u << 25) | (1u << 21) | (1u << 16) | 30u})
        EXPECT_FALSE(unpackDosDate(static_cast<std::int32_t>(bad))) << std::hex << bad;
    // 2024 is a leap year, so 29 February is valid.
    EXPECT_TRUE(unpackDosDate(static_cast<std::int32_t>((44u << 25) | (2u << 21) | (29u << 16)))); // 2024-02-29
}

TEST(Rounding, HalvesToEvenAndPercentsStayInRange)
{
    struct Case { std::int64_t num, den, expect; };
    // Halves go to the even neighbour: 15/10 and 25/10 both give 2, 5/10 gives 0, and -15/10 gives
    // -2.
    for (const Case c : {Case{5, 10, 0}, Case{15, 10, 2}, Case{25, 10, 2}, Case{26, 10, 3}, Case{24, 10, 2},
                         Case{-5, 10, 0}, Case{-15, 10, -2}, Case{-16, 10, -2}, Case{7, 1, 7}})
        EXPECT_EQ(roundHalfEven(c.num, c.den), c.expect) << c.num << "/" << c.den;

    struct P { std::int32_t done, total; int expect; };
    // A total of zero or less or a negative done gives 0, and done above the total caps at 100;
    // halves round to even, so 1/8 (12.5) gives 12 and 3/8 (37.5) gives 38. The INT_MAX rows show
    // done times 100 does not overflow.
    for (const P p : {P{0, 0, 0}, P{5, 0, 0}, P{1, 200, 0}, P{1, 8, 12}, P{3, 8, 38}, P{1, 40, 2}, P{3, 40, 8},
                      P{199, 200, 100}, P{300, 200, 100}, P{-3, 200, 0}, P{5, -1, 0}, P{INT_MAX, INT_MAX, 100},
                      P{INT_MAX / 2, INT_MAX, 50}})
        EXPECT_EQ(progressPercent(p.done, p.total), p.expect) << p.done << "/" << p.total;
}

TEST(StoredText, TraditionalChineseCodePage)
{
    // Both conversions return an empty optional when a character has no form in the code page or
    // the bytes do not decode.
    EXPECT_EQ(encodeArchiveText(QStringLiteral("Backup Orvane")).value(), QByteArray("Backup Orvane"));
    EXPECT_EQ(encodeArchiveText(QStringLiteral("地盤")).value(), QByteArray("\xA6\x61\xBD\x4C"));
    EXPECT_EQ(decodeArchiveText(QByteArray("\xA6\x61\xBD\x4C")).value(), QStringLiteral("地盤"));
    // A Hong Kong character (HKSCS) and one the code page has no form for.
    const QString hk = QString::fromUtf8("\xE4\x97\x8C"); // U+45CC
    // Checked only when the character encodes, since the code page may lack it.
    if (auto b = encodeArchiveText(hk)) {
        EXPECT_EQ(decodeArchiveText(*b).value(), hk);
    }
    EXPECT_FALSE(encodeArchiveText(QString::fromUtf8("\xF0\x9F\x98\x80"))); // emoji
    EXPECT_FALSE(decodeArchiveText(QByteArray("\xFF\xFF")));
    EXPECT_FALSE(decodeArchiveText(QByteArray("\xA6"))); // cut in a character
}

TEST(Names, VolumesAndMasks)
{
    // Only the last extension of the file name changes; a dot in a folder name is left alone.
    EXPECT_EQ(changeFileExt("/d/archive.ovk", ".002"), QString("/d/archive.002"));
    EXPECT_EQ(changeFileExt("/d.x/archive", ".002"), QString("/d.x/archive.002"));
    EXPECT_EQ(changeFileExt("a.b.ovk", ".010"), QString("a.b.010"));
    EXPECT_EQ(volumeDigits(2), QString("002"));
    EXPECT_EQ(volumeDigits(45), QString("045"));
    EXPECT_EQ(volumeDigits(999), QString("999"));
    // Three digits only, so volume 1000 wraps to "000".
    EXPECT_EQ(volumeDigits(1000), QString("000"));

    struct M { const char *mask, *name; bool match; };
    // Masks are case-sensitive, "*.*" also matches a name without a dot, brackets are literal, an
    // empty mask matches nothing and "*" matches an empty name.
    for (const M m : {M{"*.ovd", "Stockora.ovd", true}, M{"*.ovd", "Stockora.OVD", false}, M{"*.*", "noext", true},
                      M{"?.txt", "b.txt", true}, M{"?.txt", "bb.txt", false}, M{"Stock*", "Stockora.ovd", true},
                      M{"a[1].ovd", "a[1].ovd", true}, M{"*a*b", "xxaxxb", true}, M{"*a*b", "xxaxxbc", false},
                      M{"", "x", false}, M{"*", "", true}})
        EXPECT_EQ(matchFileMask(m.mask, m.name), m.match) << m.mask << " " << m.name;
}

TEST(Names, RestoreTargets)
{
    struct R { const char *stored; bool full; const char *expect; };
    // Refused, as an empty optional, for "..", an empty name, only a root or drive, or an empty
    // component.
    for (const R r : {R{"/home/u/Stockora.ovd", false, "/t/Stockora.ovd"}, R{"C:\\data\\Stockora.ovd", false, "/t/Stockora.ovd"},
                      R{"C:\\data\\Stockora.ovd", true, "/t/data/Stockora.ovd"}, R{"/home/u/x", true, "/t/home/u/x"},
                      R{"x", true, "/t/x"}, R{"../x", true, nullptr}, R{"a/../x", true, nullptr}, R{"..", false, nullptr},
                      R{"", false, nullptr}, R{"/", true, nullptr}, R{"C:\\", true, nullptr}, R{"a//b", true, nullptr}})
        EXPECT_EQ(restoreTargetPath(r.stored, "/t/", r.full).value_or("refused"), QString(r.expect ? r.expect : "refused"))
            << r.stored << " " << r.full;
    // An empty folder gives the bare file name, a path relative to the current folder.
    EXPECT_EQ(restoreTargetPath("/home/u/x.ovd", QString(), false).value(), QString("x.ovd"));
}

} // namespace
