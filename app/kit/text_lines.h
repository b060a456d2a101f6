#pragma once
// Breaking a text into the lines a width holds, for the controls that show a stored
// text whole however long it is. Qt's own word wrap lets a word longer than the width
// run past it (a printer's queue name has no space to break at).

#include <QStringList>

class QFont;

namespace kit {

// The text broken into lines no wider than the width: at word boundaries where it can,
// anywhere in a word that has no room on a line of its own. A line break in the text
// always ends a line.
QStringList wrappedLines(const QString &text, const QFont &font, int width);

// The height of the text drawn on one line: the ascent and descent of the faces its
// glyphs come from, a fallback face's included, which may reach past the font's own.
int lineHeight(const QString &line, const QFont &font);

// Whether breaking at word boundaries alone leaves a line wider than the width.
bool hasWordWiderThan(const QString &text, const QFont &font, int width);

} // namespace kit
