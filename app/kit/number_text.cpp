#include "kit/number_text.h"

#include <QLocale>

#include <cmath>

namespace kit {

std::optional<double> parseReal(const QString &text, double limit)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    bool ok = false;
    double value = QLocale::system().toDouble(trimmed, &ok);
    if (!ok)
        value = QLocale::c().toDouble(trimmed, &ok);
    // NaN compares false with every bound, so finiteness is asked first.
    if (!ok || !std::isfinite(value) || std::fabs(value) > limit)
        return std::nullopt;
    return value;
}

} // namespace kit
