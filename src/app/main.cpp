#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/paths.hpp"
#include "app/program_units.hpp"
#include "app/startup.hpp"

#ifndef _WIN32
#include "app/simulated_desktop.hpp"
#include "platform/sim/desktop/desktop.hpp"
#include "platform/win_api.hpp"
#include "zorvane/support/file_io.hpp"
#endif

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const app::Layout layout = app::current_layout();
#ifndef _WIN32
  // Off Windows the program runs on the simulated desktop, with the
  // scenario's terminals; the self-test needs none.
  platform::sim::Desktop desktop;
  platform::ScopedApi installed(desktop);
  std::unique_ptr<platform::sim::Scenario> scenario;
  if (std::find(arguments.begin(), arguments.end(), "--package-check") == arguments.end()) {
    const auto path = app::scenario_path(layout);
    try {
      scenario = app::load_scenario(desktop, path);
    } catch (const std::exception& e) {
      std::cerr << "Cenário " << zorvane::file_io::path_text(path) << " inválido: " << e.what() << "\n";
      return 1;
    }
  }
  // The demo's trace of the terminals' orders (scripts/run.sh).
  std::unique_ptr<app::OrderTrace> trace;
  if (const char* wanted = std::getenv("VELTRANO_DEMO_TRACE"); scenario && wanted != nullptr && *wanted != '\0') {
    trace = std::make_unique<app::OrderTrace>(*scenario, std::cout);
  }
#endif
  app::ProgramUnits units(layout);
  return app::run_startup(arguments, units, layout, std::cerr);
}
