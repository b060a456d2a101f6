#pragma once
// Numbers as a person types them into a box: the one reading of every real-valued box,
// so that no box lets through a value its stored field cannot hold.

#include <QString>

#include <limits>
#include <optional>

namespace kit {

// The largest magnitude a 4-byte real field takes as typed.
inline constexpr double real4Limit = 3.4e38;

// A real number typed into a box: blanks around it allowed, the system's decimal
// separator first, then the point. Only a finite value of at most limit in magnitude
// is a number; "nan", the infinities and values beyond the limit are not.
std::optional<double> parseReal(const QString &text,
                                double limit = std::numeric_limits<double>::max());

// The same for a box whose value is stored in a 4-byte real.
inline std::optional<double> parseReal4(const QString &text)
{
    return parseReal(text, real4Limit);
}

} // namespace kit
