#pragma once
// Text kept on one line: what a one-line box shows of a line break, and how a
// cell stays on its row of a comma-separated file.

#include <QString>

namespace kit {

// Each line break (CR LF, CR, LF, a line or paragraph separator) becomes one space.
QString lineBreaksAsSpaces(const QString &text);

} // namespace kit
