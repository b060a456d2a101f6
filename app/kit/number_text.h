#pragma once
// Numbers as a person types them into a box: the one reading of every real-valued box,
// so that no box lets through a value its stored field cannot hold.

#include <QString>

#include <limits>
#include <optional>

namespace kit {

// A real number typed into a box: blanks around it, an optional sign, digits with at
// most one decimal point, and an optional exponent ("1e2"). That is the one form, in
// every locale: no thousands separators, no decimal comma, no "nan" or "inf". Only a
// finite value of at most limit in magnitude is a number.
std::optional<double> parseReal(const QString &text,
                                double limit = std::numeric_limits<double>::max());

// The same for a box whose value is stored in a 4-byte real: the value as that field
// holds it (rounded to the type, so that "1e-50" is 0), within the type's own range.
std::optional<double> parseReal4(const QString &text);

} // namespace kit
