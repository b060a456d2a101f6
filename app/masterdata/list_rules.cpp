/*
 * Holds the list rules that need no window: a like matcher over code points for the name search,
 * the shared message texts, the loading and saving of column widths against a ColumnWidthStore,
 * and conversions between editor text and stored numbers. The width overloads that take no store
 * use stores().columnWidths and do nothing when it is null.
 */
#include "masterdata/list_rules.h"

#include "kit/number_text.h"
#include "kit/stored_text.h"
#include "kit/string_grid.h"
#include "model/money.h"

#include <cmath>


namespace masterdata {

std::optional<QString> searchPattern(const QString &text)
{
    // The text "  abc " gives "%abc%", while a blank text gives nothing, so every record is
    // listed.
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return QStringLiteral("%") + trimmed + QStringLiteral("%");
}

namespace {

bool matchFrom(const std::u32string &p, size_t i, const std::u32string &t, size_t j)
{
    while (i < p.size()) {
        char32_t c = p[i];
        if (c == U'%') {
            // A run of % counts as one, and a % at the end of the pattern matches the rest of the
            // text.
            while (i < p.size() && p[i] == U'%')
                i++;
            if (i == p.size())
                return true;
            // Because k runs up to t.size() inclusive, a % may match an empty run: "%ab%" on
            // "xaby" fails at k = 0 and succeeds at k = 1.
            for (size_t k = j; k <= t.size(); k++)
                if (matchFrom(p, i, t, k))
                    return true;
            return false;
        }
        if (j == t.size())
            return false;
        if (c != U'_' && c != t[j])
            return false;
        i++;
        j++;
    }
    // The pattern is used up here, so the match holds only when the text is used up as well.
    return j == t.size();
}

} // namespace

bool likeMatches(const QString &pattern, const QString &text)
{
    // UTF-32 gives one element per code point, so _ takes a whole character even outside the Basic
    // Multilingual Plane.
    return matchFrom(pattern.toStdU32String(), 0, text.toStdU32String(), 0);
}

bool nameMatchesSearch(const QString &searchText, const QString &decodedName)
{
    auto pattern = searchPattern(searchText);
    return !pattern || likeMatches(*pattern, decodedName);
}

QString totalText(int records)
{
    return QStringLiteral("總數: ") + QString::number(records);
}

QString deleteQuestion(const QString &name)
{
    return QStringLiteral("刪除資料 '") + name + QStringLiteral("' 嗎?");
}

QString usedByMessage(const QString &kind, const QString &what)
{
    return kind + QStringLiteral(" '") + what + QStringLiteral("' 使用這資料, 不能刪除.");
}

void restoreColumnWidths(kit::StringGrid &grid, int gridNumber, ColumnWidthStore &store)
{
    std::vector<ColumnWidthRow> saved = store.rows(gridNumber);
    // Stored rows take priority; otherwise one row per column is inserted with the current chosen
    // widths, which seeds the store for this grid number.
    if (!saved.empty()) {
        for (const ColumnWidthRow &row : saved)
            if (row.col >= 0 && row.col < grid.colCount())
                grid.setColWidth(row.col, row.width);
        return;
    }
    std::vector<ColumnWidthRow> rows;
    for (int col = 0; col < grid.colCount(); col++)
        rows.push_back({col, grid.chosenColWidth(col)});
    store.insertRows(gridNumber, rows);
}

void restoreColumnWidths(kit::StringGrid &grid, int gridNumber)
{
    if (ColumnWidthStore *store = stores().columnWidths)
        restoreColumnWidths(grid, gridNumber, *store);
}

void saveColumnWidths(const kit::StringGrid &grid, int gridNumber, ColumnWidthStore &store)
{
    std::vector<int> widths;
    // The user's widths: what the program widens for the numbers shown is not saved.
    for (int col = 0; col < grid.colCount(); col++)
        widths.push_back(grid.chosenColWidth(col));
    store.updateRows(gridNumber, widths);
}

void saveColumnWidths(const kit::StringGrid &grid, int gridNumber)
{
    if (ColumnWidthStore *store = stores().columnWidths)
        saveColumnWidths(grid, gridNumber, *store);
}

std::optional<double> parseReal(const QString &text)
{
    return kit::parseReal4(text);
}

QString storedAmountText(double value)
{
    return std::isfinite(value) ? formatAmount(value) : QString();
}

QString storedAmountFixedText(double value)
{
    return std::isfinite(value) ? formatAmountFixed(value) : QString();
}

std::optional<int> parseInteger(const QString &text)
{
    bool ok = false;
    // toInt fails on anything other than a whole number in int range: " 42 " gives 42, and "4.2"
    // gives nothing.
    int value = text.trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<QString> unstorableField(const QString &label, const QString &text)
{
    qsizetype pos = kit::firstUnstorable(text);
    if (pos < 0)
        return std::nullopt;
    // When pos is a high surrogate with a unit after it, both units are quoted, so the refused
    // character is shown whole.
    int len = text.at(pos).isHighSurrogate() && pos + 1 < text.size() ? 2 : 1;
    return label + QStringLiteral(" 有不能儲存的字 '") + text.mid(pos, len) + QStringLiteral("'.");
}

} // namespace masterdata
