#include "kit/number_text.h"

#include <charconv>
#include <cmath>
#include <string>

namespace kit {
namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// [sign] digits [. digits] [e [sign] digits], with a digit before or after the point.
bool isNumberForm(const std::string &s)
{
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < s.size() && isDigit(s[i]))
        ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        size_t exponent = 0;
        while (i < s.size() && isDigit(s[i]))
            ++i, ++exponent;
        if (exponent == 0)
            return false;
    }
    return i == s.size();
}

} // namespace

std::optional<double> parseReal(const QString &text, double limit)
{
    const QString trimmed = text.trimmed();
    for (QChar c : trimmed)
        if (c.unicode() > 0x7f)
            return std::nullopt;
    std::string s = trimmed.toStdString();
    if (!isNumberForm(s))
        return std::nullopt;
    // from_chars reads no leading '+' and is the same in every locale.
    const char *first = s.data() + (s.front() == '+' ? 1 : 0);
    double value = 0;
    const auto [end, error] = std::from_chars(first, s.data() + s.size(), value);
    // Out of range either way (1e400, 1e-400) is not a value the box can hold.
    if (error != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    if (!std::isfinite(value) || std::fabs(value) > limit)
        return std::nullopt;
    return value;
}

std::optional<double> parseReal4(const QString &text)
{
    const std::optional<double> value = parseReal(text, std::numeric_limits<float>::max());
    if (!value)
        return std::nullopt;
    return double(float(*value));
}

} // namespace kit
