#include "print/cell_number.h"

#include <charconv>
#include <string>

namespace print {
namespace {

// What a spreadsheet cell keeps of a number.
constexpr int significantDigits = 15;

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

} // namespace

std::optional<double> plainNumber(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        ++i;
    std::string digits; // the number without sign or point, for counting
    qsizetype point = -1;
    for (; i < n; ++i) {
        const QChar c = text[i];
        if (isDigit(c))
            digits += static_cast<char>(c.unicode());
        else if (c == QLatin1Char('.') && point < 0)
            point = static_cast<qsizetype>(digits.size());
        else
            return std::nullopt;
    }
    if (digits.empty())
        return std::nullopt;
    // Leading zeros and the fraction's trailing zeros carry no digit of the value.
    std::string::size_type first = digits.find_first_not_of('0');
    if (first != std::string::npos) {
        std::string::size_type last = digits.size();
        if (point >= 0)
            while (last > static_cast<std::string::size_type>(point) && digits[last - 1] == '0')
                --last;
        if (last > first && static_cast<int>(last - first) > significantDigits)
            return std::nullopt;
    }
    // from_chars reads the C locale's form, whatever locale the program runs in.
    QByteArray latin = text.toLatin1();
    if (latin.startsWith('+'))
        latin.remove(0, 1);
    double value = 0;
    if (std::from_chars(latin.constData(), latin.constData() + latin.size(), value).ec != std::errc())
        return std::nullopt;
    if (value == 0)
        value = 0; // "-0" is 0
    return value;
}

} // namespace print
