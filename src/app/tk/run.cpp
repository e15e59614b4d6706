// The desktop interface as the start-up opens it.
#include <chrono>

#include "app/tk/app.hpp"
#include "app/ui_choice.hpp"
#include "platform/win_api.hpp"

namespace app {

namespace {

#ifndef _WIN32
// Off Windows the terminals are simulated on a virtual clock that moves
// only while the interface thread waits through the seam; while the window
// idles, each tick of Tk's real-time timer lets as much virtual time pass,
// so the terminals and their timeline keep pace with the window.
constexpr int PACE_MS = 20;

void keep_simulated_clock_in_pace(tk::Interp& tcl) {
  tcl.after(PACE_MS, [&tcl] {
    platform::api().sleep(std::chrono::milliseconds(PACE_MS));
    keep_simulated_clock_in_pace(tcl);
  });
}
#endif

}  // namespace

void run_desktop_interface() {
  tk::App window;
#ifndef _WIN32
  keep_simulated_clock_in_pace(window.tcl());
#endif
  window.run();
}

}  // namespace app
