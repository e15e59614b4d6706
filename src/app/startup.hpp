#pragma once
// The process's entry: its taskbar identity, the two command-line switches,
// the installation self-test, and the choice between the web interface and
// the desktop one. What the start-up loads and opens is reached through
// StartupUnits, so tests see which interface would start without a window.

#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/paths.hpp"

namespace app {

inline constexpr const char* APP_USER_MODEL_ID = "Veltrano.Veltrano";

// A unit that cannot be loaded: it is absent, fails to load, or lacks a
// name asked of it. Only this error turns the web interface into the
// desktop one.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the start-up takes from the web host module.
struct WebHostEntry {
  std::function<std::filesystem::path(std::string_view relative)> web_asset_path;
  std::function<void()> run_web_app;
};

class StartupUnits {
 public:
  virtual ~StartupUnits() = default;
  // The main program unit with the core library; throws LoadError.
  virtual void load_main_unit() = 0;
  // The accessibility interface definitions (IAccessible): false when
  // they are empty; throws LoadError when they cannot be loaded.
  virtual bool load_accessibility_definitions() = 0;
  // The web component: false when it is empty; throws LoadError when it
  // cannot be loaded.
  virtual bool load_web_component() = 0;
  // The updater and version units; throws LoadError.
  virtual void load_update_units() = 0;
  // The web host module; throws LoadError.
  virtual WebHostEntry load_web_host() = 0;
  // Builds the desktop window and runs its event loop until it closes.
  virtual void run_desktop_interface() = 0;
};

// Runs the start-up with the command-line arguments (without the program
// name) and returns the process's exit status. Errors that reach the top
// are written to `errors`.
int run_startup(const std::vector<std::string>& arguments, StartupUnits& units, const Layout& layout,
                std::ostream& errors);

// The installation self-test alone: 0 when every requirement holds, else
// 1 with the failed requirement written to `errors`.
int run_package_check(StartupUnits& units, const Layout& layout, std::ostream& errors);

}  // namespace app
