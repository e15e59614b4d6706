#include <iostream>
#include <string>
#include <vector>

#include "app/paths.hpp"
#include "app/program_units.hpp"
#include "app/startup.hpp"

#ifndef _WIN32
#include "platform/sim/desktop/desktop.hpp"
#include "platform/win_api.hpp"
#endif

int main(int argc, char** argv) {
#ifndef _WIN32
  // Off Windows the program runs on the simulated desktop.
  platform::sim::Desktop desktop;
  platform::ScopedApi installed(desktop);
#endif
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const app::Layout layout = app::current_layout();
  app::ProgramUnits units(layout);
  return app::run_startup(arguments, units, layout, std::cerr);
}
