#pragma once
// Work that waits on something outside the program (a print server) without holding
// up the windows: it runs on a thread of its own while this thread goes on handling
// its events, so that the windows repaint and timers fire. Meanwhile the windows on
// the screen refuse the user's input (kit/input_guard), so that no click or key acts
// on a window whose work is not done, and once the wait lasts the cursor says so.

#include <functional>

namespace kit {

// Runs work and returns once it has ended; an exception it throws is thrown here.
// The work must not touch widgets. Off the window thread, or with no application
// yet, it simply runs here.
void runAside(const std::function<void()> &work);

} // namespace kit
