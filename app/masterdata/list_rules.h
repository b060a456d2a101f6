#pragma once
// The rules of the list windows that need no window: the name search, the printed
// orientation, column-width storage, the texts of the shared messages.

#include "masterdata/stores.h"

#include <QString>

#include <optional>

namespace kit {
class StringGrid;
}

namespace masterdata {

// The like pattern of a search text: "%" + trimmed text + "%"; nothing for a blank
// text (every record is listed).
std::optional<QString> searchPattern(const QString &text);

// The query language's like on decoded text: "%" any run of characters, "_" one
// character, everything else itself; compared character by character (code points),
// so a pattern never matches inside a double-byte character.
bool likeMatches(const QString &pattern, const QString &text);

// A stored name passes the search when its decoded text matches the pattern
// (whatever a byte-level pre-filter found).
bool nameMatchesSearch(const QString &searchText, const QString &decodedName);

QString totalText(int records);                   // "總數: n"
QString deleteQuestion(const QString &name);      // "刪除資料 '...' 嗎?"
QString usedByMessage(const QString &kind, const QString &what); // kind '...' 使用這資料, 不能刪除.
inline const char *noSelectionMessage = "沒有選擇資料.";

// The saved widths of a grid number: applied when stored (rows whose column lies
// outside the grid are ignored), else one row per column inserted with the current
// chosen widths.
void restoreColumnWidths(kit::StringGrid &grid, int gridNumber, ColumnWidthStore &store);
void restoreColumnWidths(kit::StringGrid &grid, int gridNumber);
// Writes the chosen widths (what the user set, not the program's widening for
// numbers) into the stored rows of the grid number.
void saveColumnWidths(const kit::StringGrid &grid, int gridNumber, ColumnWidthStore &store);
void saveColumnWidths(const kit::StringGrid &grid, int gridNumber);

// Text to number as the editors read their fields: blanks around are allowed, digits
// with the decimal point (kit::parseReal). Every real of these records is a 4-byte
// real: the value is the one that field holds. An integer is one within the 32-bit
// fields.
std::optional<double> parseReal(const QString &text);
std::optional<int> parseInteger(const QString &text);

// A stored price as an editor shows it (formatAmount, formatAmountFixed); empty for a
// NaN or an infinity that older files hold, so that the user types a valid one.
QString storedAmountText(double value);
QString storedAmountFixedText(double value);

// A field that the stored code page cannot hold: the refusal naming the field
// ("名稱" and so on), or nothing when the text can be stored.
std::optional<QString> unstorableField(const QString &label, const QString &text);

} // namespace masterdata
