#include "app/startup.hpp"

#include <algorithm>
#include <exception>
#include <system_error>

#include "platform/win_api.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/support/file_io.hpp"

namespace app {
namespace {

constexpr std::string_view PACKAGE_CHECK = "--package-check";
constexpr std::string_view DESKTOP = "--tk";

bool has_switch(const std::vector<std::string>& arguments, std::string_view name) {
  return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
}

// A requirement of the self-test that does not hold.
class RequirementFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void require(bool holds, const std::string& what) {
  if (!holds) throw RequirementFailed(what);
}

bool regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

void require_file(const std::filesystem::path& path) {
  require(regular_file(path), "arquivo ausente: " + zorvane::file_io::path_text(path));
}

void set_taskbar_identity() {
  const std::string_view id = APP_USER_MODEL_ID;
  // The result is not examined; a system without the function skips it.
  platform::api().set_current_process_explicit_app_user_model_id(std::u16string(id.begin(), id.end()), nullptr);
}

const char* kind_of(const std::exception& error) {
  if (dynamic_cast<const LoadError*>(&error) != nullptr) return "LoadError";
  if (dynamic_cast<const RequirementFailed*>(&error) != nullptr) return "AssertionError";
  return zorvane::kind_name_of(error);
}

int run_web_or_desktop(StartupUnits& units) {
  WebHostEntry web;
  try {
    units.load_web_component();
    web = units.load_web_host();
    if (!web.run_web_app) throw LoadError("run_web_app");
  } catch (const LoadError&) {
    units.run_desktop_interface();
    return 0;
  }
  web.run_web_app();
  return 0;
}

}  // namespace

int run_package_check(StartupUnits& units, const Layout& layout, std::ostream& errors) {
  try {
    const bool accessibility = units.load_accessibility_definitions();
    const bool web_component = units.load_web_component();
    units.load_update_units();
    const WebHostEntry web = units.load_web_host();
    if (!web.web_asset_path) throw LoadError("_web_asset_path");
    require(accessibility, "definições de IAccessible ausentes");
    require(web_component, "componente web ausente");
    require_file(web.web_asset_path("web_ui/index.html"));
    require_file(_asset_path(layout, "Veltrano.ico"));
    require_file(_asset_path(layout, "Veltrano.png"));
    if (layout.markers.frozen) {
      const std::string links = zorvane::file_io::path_text(_default_link_path(layout));
      require(links.find("ZorvanePrototype") != std::string::npos, "vínculos fora da pasta de dados: " + links);
    }
  } catch (const std::exception& e) {
    errors << kind_of(e) << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}

int run_startup(const std::vector<std::string>& arguments, StartupUnits& units, const Layout& layout,
                std::ostream& errors) {
  try {
    set_taskbar_identity();
    units.load_main_unit();
    if (has_switch(arguments, PACKAGE_CHECK)) return run_package_check(units, layout, errors);
    if (has_switch(arguments, DESKTOP)) {
      units.run_desktop_interface();
      return 0;
    }
    return run_web_or_desktop(units);
  } catch (const std::exception& e) {
    errors << kind_of(e) << ": " << e.what() << "\n";
    return 1;
  } catch (...) {
    errors << "erro desconhecido\n";
    return 1;
  }
}

}  // namespace app
