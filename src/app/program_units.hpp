#pragma once
// The units of the program itself, as the start-up loads them: everything
// but the web component is linked in, so loading it cannot fail.

#include <utility>

#include "app/paths.hpp"
#include "app/startup.hpp"

namespace app {

class ProgramUnits : public StartupUnits {
 public:
  explicit ProgramUnits(Layout layout) : layout_(std::move(layout)) {}
  void load_main_unit() override {}
  bool load_accessibility_definitions() override;
  bool load_web_component() override;
  void load_update_units() override {}
  WebHostEntry load_web_host() override;
  void run_desktop_interface() override;

 private:
  Layout layout_;
};

}  // namespace app
