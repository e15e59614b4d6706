#pragma once
// Opening the desktop window from the program's start-up.

namespace app::tk {

// Builds the desktop window and runs its event loop on the calling thread
// until the user closes it. 0 when the window ran; 1 when Tk could not
// start (the reason on stderr).
int run_desktop_window();

}  // namespace app::tk
