#pragma once
// What the tooltip on the screen says, as plain text on one line.

#include <QString>
#include <QTextDocument>
#include <QToolTip>

namespace stockora::test {

inline QString toolTipText()
{
    QTextDocument document;
    document.setHtml(QToolTip::text());
    return document.toPlainText().remove(QLatin1Char('\n'));
}

} // namespace stockora::test
