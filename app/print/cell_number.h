#pragma once
// How the spreadsheet application reads a text given as a cell's value: a plain number
// becomes that number, as typing it would give ("0012" is 12, "12." is 12, ".5" is
// 0.5, "-3" is -3); any other text stays text ("1,234", "1e5", " 12", "2026/3/14").
// A plain number is an optional sign, digits and at most one decimal point, with at
// least one digit. One with more than 15 significant digits stays text, since a
// number cell would lose its last digits.

#include <QStringView>

#include <optional>

namespace print {

std::optional<double> plainNumber(QStringView text);

} // namespace print
