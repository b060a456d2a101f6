#pragma once
// The engine's failures as the user reads them: the program's own sentence, and the
// engine's reason after it.

#include <QString>

// The open failure; without a reason the sentence alone.
QString openErrorMessage(const QString &reason);
// An error the program cannot go on from: it ends once the box is closed.
QString fatalErrorMessage(const QString &reason);

// Shows the fatal error's message in a box, on the window thread (elsewhere the
// reason stays on the error stream alone).
void showFatalError(const QString &reason);
