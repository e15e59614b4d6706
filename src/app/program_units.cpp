#include "app/program_units.hpp"

#include "app/ui_choice.hpp"
#include "platform/win_api.hpp"
#include "ui_web/web_component.hpp"
#include "ui_web/web_host.hpp"

namespace app {

bool ProgramUnits::load_accessibility_definitions() { return platform::api().accessibility_interfaces_available(); }

bool ProgramUnits::load_web_component() {
  ui_web::load_web_component();
  return true;
}

WebHostEntry ProgramUnits::load_web_host() {
  return WebHostEntry{[layout = layout_](std::string_view relative) { return ui_web::_web_asset_path(layout, relative); },
                      [] { ui_web::run_web_app(); }};
}

void ProgramUnits::run_desktop_interface() { app::run_desktop_interface(); }

}  // namespace app
