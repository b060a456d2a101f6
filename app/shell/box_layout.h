#pragma once
// Shared by the two box windows.

class QWidget;

namespace shell_detail {
// Centres a window on the desktop it is shown on.
void centreOnDesktop(QWidget *window);
}
