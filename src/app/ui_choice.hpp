#pragma once
// The two interfaces as the program's start-up opens them. Each returns
// when its window closes and raises what stops it from opening.

namespace app {

// The desktop (Tk) interface: builds the window with all its state and runs
// its event loop on the calling thread. Defined by the desktop interface
// (app/tk).
void run_desktop_interface();

}  // namespace app
