#pragma once
// A box whose whole text is selected when it gets the focus or is double-clicked, so
// that what is typed replaces a starting "0" instead of following it.

class QLineEdit;

namespace kit {

void selectAllOnFocus(QLineEdit *edit);

} // namespace kit
