#pragma once
// Printing a list grid through the print preview: in the orientation its chosen
// column widths give, headed by the owner's company name, a subtitle and a third
// line, the grid at (50, 150) page units.

#include <QString>

class QWidget;

namespace kit {
class StringGrid;
}

void printList(QWidget *owner, kit::StringGrid &grid, const QString &subtitle,
               const QString &thirdLine, int lastLeftColumn);
