#pragma once
// Stored texts of any length for the tests that look at long names.

#include <QString>

namespace stockora::test {

// The text repeated until it has that many characters (0: the text as it is).
inline QString stretched(const QString &text, int length)
{
    if (length <= 0 || text.isEmpty())
        return text;
    QString out;
    while (out.size() < length)
        out += text;
    return out.left(length);
}

} // namespace stockora::test
