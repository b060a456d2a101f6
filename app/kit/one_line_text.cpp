#include "kit/one_line_text.h"

#include <algorithm>

namespace kit {
namespace {

bool isLineBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator;
}

} // namespace

QString lineBreaksAsSpaces(const QString &text)
{
    if (std::none_of(text.begin(), text.end(), isLineBreak))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!isLineBreak(c)) {
            out += c;
            continue;
        }
        out += QLatin1Char(' ');
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            ++i;
    }
    return out;
}

} // namespace kit
