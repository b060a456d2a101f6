/*
 * Converts archive text between Qt strings and the BIG5-HKSCS code page through iconv, packs and
 * unpacks DOS date-time words, rounds progress percentages, checks restore paths and matches file
 * masks. The functions share no state, and each iconv descriptor is opened and closed within one
 * convert call. Pure-ASCII text skips iconv because those bytes read the same in both encodings.
 */
#include "backup/backup_support.h"

#include <QStringList>

#include <cerrno>
#include <iconv.h>

namespace stockora::backup {

namespace {

const char *const kCodePage = "BIG5-HKSCS";

bool isAscii(const QByteArray &bytes)
{
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

std::optional<QByteArray> convert(const char *to, const char *from, const QByteArray &in)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    QByteArray out;
    // Four output bytes per input byte plus some slack is the first guess. When iconv still
    // reports E2BIG, the buffer doubles and dst is rebased on the new data, because resize may
    // move it.
    out.resize(in.size() * 4 + 16);
    char *src = const_cast<char *>(in.constData());
    size_t srcLeft = static_cast<size_t>(in.size());
    char *dst = out.data();
    size_t dstLeft = static_cast<size_t>(out.size());
    bool ok = true;
    while (srcLeft > 0) {
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) {
            if (errno == E2BIG) {
                const qsizetype used = dst - out.data();
                out.resize(out.size() * 2);
                dst = out.data() + used;
                dstLeft = static_cast<size_t>(out.size() - used);
                continue;
            }
            // Any other error fails the whole conversion, such as an invalid or incomplete input
            // sequence or a character the target cannot hold.
            ok = false;
            break;
        }
    }
    // Flush any shift state; a conversion that "succeeded" with substitutions
    // is not possible here because no //TRANSLIT or //IGNORE is asked for.
    if (ok && iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1))
        ok = false;
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    out.resize(dst - out.data());
    return out;
}

} // namespace

std::optional<QByteArray> encodeArchiveText(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    if (isAscii(utf8))
        return utf8;
    return convert(kCodePage, "UTF-8", utf8);
}

std::optional<QString> decodeArchiveText(const QByteArray &bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    const std::optional<QByteArray> utf8 = convert("UTF-8", kCodePage, bytes);
    if (!utf8)
        return std::nullopt;
    return QString::fromUtf8(*utf8);
}

std::int32_t packDosDate(std::time_t t)
{
    std::tm tm{};
    // If the time cannot be broken down, the zeroed tm reads as year 1900, and the clamp below
    // turns it into 1 January 1980.
    if (!localtime_r(&t, &tm))
        tm = std::tm{};
    int year = tm.tm_year + 1900;
    int month = tm.tm_mon + 1, day = tm.tm_mday, hour = tm.tm_hour, minute = tm.tm_min, second = tm.tm_sec;
    if (year < 1980) {
        year = 1980; month = 1; day = 1; hour = 0; minute = 0; second = 0;
    } else if (year > 2107) {
        // The year field has seven bits, so 2107 is the last year it can hold. Seconds are stored
        // halved, so the clamp stores 58 seconds.
        year = 2107; month = 12; day = 31; hour = 23; minute = 59; second = 58;
    }
    if (second > 59)
        second = 59; // leap second
    // Example: 15 March 2024 10:30:45 gives date (44<<9)|(3<<5)|15 = 22639 and time
    // (10<<11)|(30<<5)|22 = 21462. Odd seconds lose one, so 45 reads back as 44.
    const std::uint32_t date = static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
    const std::uint32_t time = static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (second / 2));
    return static_cast<std::int32_t>((date << 16) | time);
}

std::optional<std::time_t> unpackDosDate(std::int32_t packed)
{
    const std::uint32_t v = static_cast<std::uint32_t>(packed);
    const int year = static_cast<int>(v >> 25) + 1980;
    const int month = static_cast<int>((v >> 21) & 0x0F);
    const int day = static_cast<int>((v >> 16) & 0x1F);
    const int hour = static_cast<int>((v >> 11) & 0x1F);
    const int minute = static_cast<int>((v >> 5) & 0x3F);
    const int second = static_cast<int>(v & 0x1F) * 2;
    // Day 0, month 0 or 13..15, hour 24..31, minute 60..63 and second 60..62 all fit the bit
    // fields but are not times, so they are refused.
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > monthDays[month - 1] || (month == 2 && day == 29 && !leap))
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return std::nullopt;
    return t;
}

std::int64_t roundHalfEven(std::int64_t num, std::int64_t den)
{
    std::int64_t q = num / den;
    std::int64_t r = num % den;
    // C++ division truncates toward zero; this turns it into floor division, so r stays in
    // 0..den-1. Example: -7/2 gives q=-3, r=-1, corrected to q=-4, r=1.
    if (r < 0) { // floor division
        q -= 1;
        r += den;
    }
    const std::int64_t twice = 2 * r;
    // Ties go to the even quotient: 5/2 stays 2, 7/2 becomes 4, and -7/2 stays -4.
    if (twice > den || (twice == den && (q & 1) != 0))
        ++q;
    return q;
}

int progressPercent(std::int32_t done, std::int32_t total)
{
    if (total <= 0 || done <= 0)
        return 0;
    if (done >= total)
        return 100;
    // The multiplication is done in 64 bits, so done*100 cannot overflow. 3 of 8 is 37.5 and
    // rounds to 38; 1 of 8 is 12.5 and rounds to 12.
    return static_cast<int>(roundHalfEven(static_cast<std::int64_t>(done) * 100, total));
}

std::optional<QString> restoreTargetPath(const QString &storedName, const QString &folder, bool fullPath)
{
    if (storedName.contains(QChar(0)))
        return std::nullopt;
    QString rest = storedName;
    if (fullPath) {
        // The stored path's root: a drive ("C:\") or a leading separator.
        if (rest.size() >= 3 && rest[0].isLetter() && rest[0].unicode() < 0x80 && rest[1] == u':'
            && (rest[2] == u'\\' || rest[2] == u'/'))
            rest = rest.mid(3);
        else if (rest.startsWith(u'/') || rest.startsWith(u'\\'))
            rest = rest.mid(1);
    }
    QString normalized = rest;
    normalized.replace(u'\\', u'/');
    QStringList parts = normalized.split(u'/');
    if (!fullPath)
        parts = QStringList{parts.last()};
    for (const QString &part : parts) {
        if (part.isEmpty() || part == u"." || part == u"..")
            return std::nullopt;
    }
    return folder + parts.join(u'/');
}

QString changeFileExt(const QString &fileName, const QString &ext)
{
    const qsizetype slash = fileName.lastIndexOf(u'/');
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // Only a dot after the last slash counts. "dir.v1/backup" gets the extension appended, while
    // "backup.zip" with ".002" becomes "backup.002".
    if (dot > slash)
        return fileName.left(dot) + ext;
    return fileName + ext;
}

QString volumeDigits(unsigned number)
{
    // Number 2 gives "002", 12 gives "012" and 1234 gives "234".
    return (QStringLiteral("00") + QString::number(number)).right(3);
}

namespace {

bool matchFrom(const QString &mask, qsizetype m, const QString &name, qsizetype n)
{
    // Iterative match with one backtrack point for the last "*".
    qsizetype starMask = -1, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == u'?' || mask[m] == name[n])) {
            ++m;
            ++n;
        } else if (m < mask.size() && mask[m] == u'*') {
            starMask = m++;
            starName = n;
        } else if (starMask >= 0) {
            // On a mismatch, the latest star takes one more name character and matching restarts
            // just after it. Example: "*.db" against "a.b.db" retries until ".db" meets the end.
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == u'*')
        ++m;
    return m == mask.size();
}

} // namespace

bool matchFileMask(const QString &mask, const QString &name)
{
    // "*.*" is taken as everything, including names with no dot, which the general matcher would
    // reject.
    if (mask == u"*.*")
        return true;
    return matchFrom(mask, 0, name, 0);
}

} // namespace stockora::backup
