#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <ctime>
#include <optional>

// Plain helpers of the backup archive: stored text, packed dates, percentages
// and the checked restore target. None of them touches a window.
namespace stockora::backup {

// Archive names and titles are stored in the Traditional Chinese code page
// (BIG5-HKSCS). nullopt when a character has no form there (or the bytes are
// not valid text), so nothing is dropped silently.
std::optional<QByteArray> encodeArchiveText(const QString &text);
std::optional<QString> decodeArchiveText(const QByteArray &bytes);

// Packed DOS date and time in local time: date in the high word
// (years from 1980, month, day), time in the low word (hours, minutes,
// seconds / 2). Times outside 1980..2107 are clamped to those years.
std::int32_t packDosDate(std::time_t t);
// nullopt for a packed value whose fields are not a calendar date and time.
std::optional<std::time_t> unpackDosDate(std::int32_t packed);

// num / den rounded to the nearest integer, halves to even (den > 0).
std::int64_t roundHalfEven(std::int64_t num, std::int64_t den);
// done / total * 100, rounded halves to even, kept within 0..100;
// 0 when total is not positive.
int progressPercent(std::int32_t done, std::int32_t total);

// Where a stored name may be restored. Splits on both "\" and "/".
// Without fullPath only the name's file part is used; with it, a leading
// drive ("C:\") or root separator is dropped and every component is kept.
// Empty, "." and ".." components (and NUL characters) refuse the name, so the
// result never leaves the folder. folder is empty or ends with "/"; without a
// folder the result is relative to the current folder.
std::optional<QString> restoreTargetPath(const QString &storedName, const QString &folder, bool fullPath);

// The file name with its extension replaced (or added): ".002" for volume 2.
QString changeFileExt(const QString &fileName, const QString &ext);
// The three digits of a volume number: the last three of "00" + number.
QString volumeDigits(unsigned number);

// Windows-style mask: "*" any run, "?" one character, "*.*" everything;
// case-sensitive as Linux names are.
bool matchFileMask(const QString &mask, const QString &name);

} // namespace stockora::backup
