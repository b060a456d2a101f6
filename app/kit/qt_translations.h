#pragma once
// Qt's own texts (the buttons of message boxes, the file dialogs) in Traditional
// Chinese, as the program's windows are.

#include <memory>

class QTranslator;

namespace kit {

// Loads Qt's Traditional Chinese translations and installs them in the application;
// they hold while the translator returned lives. None when they are not installed:
// Qt's texts then stay in English.
std::unique_ptr<QTranslator> installQtTranslations();

} // namespace kit
