// The start-up: which interface the switches open (seen through the units
// seam, no window), the fallback to the desktop interface, the exit status,
// the taskbar identity and the installation self-test.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/program_units.hpp"
#include "app/startup.hpp"
#include "platform/sim/desktop/desktop.hpp"
#include "scoped_env.hpp"
#include "test_support/files.hpp"
#include "ui_web/web_host.hpp"
#include "zorvane/support/errors.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

// Units that record what the start-up asked of them; each step may be
// given a failure.
class RecordingUnits : public StartupUnits {
 public:
  std::vector<std::string> calls;
  std::function<void()> main_unit_fails, web_component_fails, web_host_fails, web_app_fails, desktop_fails;
  bool accessibility = true;
  std::function<fs::path(std::string_view)> web_asset_path;

  void load_main_unit() override { step("main unit", main_unit_fails); }
  bool load_accessibility_definitions() override {
    calls.push_back("accessibility");
    return accessibility;
  }
  bool load_web_component() override {
    step("web component", web_component_fails);
    return true;
  }
  void load_update_units() override { calls.push_back("update units"); }
  WebHostEntry load_web_host() override {
    step("web host", web_host_fails);
    return {web_asset_path, [this] { step("WEB INTERFACE", web_app_fails); }};
  }
  void run_desktop_interface() override { step("DESKTOP INTERFACE", desktop_fails); }

  // The interface that opened, if any.
  std::string opened() const {
    std::string out;
    for (const auto& c : calls) {
      if (c == "WEB INTERFACE" || c == "DESKTOP INTERFACE") out += (out.empty() ? "" : "+") + c;
    }
    return out.empty() ? "none" : out;
  }

 private:
  void step(const char* name, const std::function<void()>& failure) {
    calls.push_back(name);
    if (failure) failure();
  }
};

class Startup : public ::testing::Test {
 public:
  Startup() {
    // A complete installation, released layout, in the scratch folder.
    fs::create_directories(scratch / "web_ui");
    fs::create_directories(scratch / "assets");
    for (const char* file : {"web_ui/index.html", "assets/Veltrano.ico", "assets/Veltrano.png"}) {
      test_support::write_bytes(scratch / file, "x");
    }
    layout.markers.compiled_build = true;
    layout.executable_folder = scratch.path();
    layout.source_folder = scratch / "src" / "app";
    units.web_asset_path = [this](std::string_view relative) { return ui_web::_web_asset_path(layout, relative); };
  }

  int start(const std::vector<std::string>& arguments) {
    errors.str("");
    units.calls.clear();
    return run_startup(arguments, units, layout, errors);
  }

  test_support::ScratchFolder scratch;
  platform::sim::Desktop desktop;
  platform::ScopedApi installed{desktop};
  Layout layout;
  RecordingUnits units;
  std::ostringstream errors;
};

TEST_F(Startup, SwitchesChooseTheInterface) {
  const struct {
    std::vector<std::string> arguments;
    std::string opened;
  } cases[] = {
      {{}, "WEB INTERFACE"},
      {{"--tk"}, "DESKTOP INTERFACE"},
      {{"arquivo", "--tk", "-v"}, "DESKTOP INTERFACE"},
      {{"--TK"}, "WEB INTERFACE"},
      {{"-tk"}, "WEB INTERFACE"},
      {{"--tk=1"}, "WEB INTERFACE"},
      {{"--tk", "--package-check"}, "none"},
      {{"--package-check"}, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    EXPECT_EQ(start(c.arguments), 0) << errors.str();
    EXPECT_EQ(units.opened(), c.opened);
  }
}

TEST_F(Startup, TaskbarIdentityFirstWhenShellHasIt) {
  start({"--package-check"});
  EXPECT_EQ(desktop.app_user_model_ids(), std::vector<std::u16string>{u"Veltrano.Veltrano"});
  desktop.set_app_user_model_id_function_available(false);
  EXPECT_EQ(start({"--tk"}), 0) << "a system without the function skips the step";
}

TEST_F(Startup, FailuresAndWhereTheyLead) {
  const auto load_error = [] { throw LoadError("unidade ausente"); };
  const auto runtime_error = [] { throw zorvane::RuntimeError("janela não criada"); };
  const struct {
    const char* description;
    std::vector<std::string> arguments;
    std::function<void(RecordingUnits&)> fault;
    int status;
    std::string opened;
  } cases[] = {
      {"no web component: the desktop, silently", {}, [&](RecordingUnits& u) { u.web_component_fails = load_error; },
       0, "DESKTOP INTERFACE"},
      {"no web host: the desktop", {}, [&](RecordingUnits& u) { u.web_host_fails = load_error; }, 0,
       "DESKTOP INTERFACE"},
      {"web component fails otherwise: no desktop", {},
       [&](RecordingUnits& u) { u.web_component_fails = runtime_error; }, 1, "none"},
      {"web window fails: no desktop", {}, [&](RecordingUnits& u) { u.web_app_fails = runtime_error; }, 1,
       "WEB INTERFACE"},
      {"web window raises a load error: no desktop", {}, [&](RecordingUnits& u) { u.web_app_fails = load_error; }, 1,
       "WEB INTERFACE"},
      {"desktop fails", {"--tk"}, [&](RecordingUnits& u) { u.desktop_fails = runtime_error; }, 1,
       "DESKTOP INTERFACE"},
      {"fallback desktop fails", {},
       [&](RecordingUnits& u) {
         u.web_component_fails = load_error;
         u.desktop_fails = runtime_error;
       },
       1, "DESKTOP INTERFACE"},
      {"main unit missing, web", {}, [&](RecordingUnits& u) { u.main_unit_fails = load_error; }, 1, "none"},
      {"main unit missing, desktop", {"--tk"}, [&](RecordingUnits& u) { u.main_unit_fails = load_error; }, 1, "none"},
      {"main unit missing, self-test", {"--package-check"},
       [&](RecordingUnits& u) { u.main_unit_fails = load_error; }, 1, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    units = RecordingUnits{};
    units.web_asset_path = [this](std::string_view relative) { return ui_web::_web_asset_path(layout, relative); };
    c.fault(units);
    EXPECT_EQ(start(c.arguments), c.status);
    EXPECT_EQ(units.opened(), c.opened);
    if (c.status == 1) {
      EXPECT_FALSE(errors.str().empty()) << "the error goes to standard error";
    } else {
      EXPECT_EQ(errors.str(), "");
    }
  }
}

TEST_F(Startup, SelfTestRequirementsTable) {
  const struct {
    const char* description;
    std::function<void(Startup&)> change;
    int status;
  } cases[] = {
      {"complete installation", [](Startup&) {}, 0},
      {"web_ui/index.html missing", [](Startup& t) { fs::remove(t.scratch / "web_ui/index.html"); }, 1},
      {"web_ui/index.html is a folder",
       [](Startup& t) {
         fs::remove(t.scratch / "web_ui/index.html");
         fs::create_directory(t.scratch / "web_ui/index.html");
       },
       1},
      {"Veltrano.ico missing", [](Startup& t) { fs::remove(t.scratch / "assets/Veltrano.ico"); }, 1},
      {"Veltrano.png missing", [](Startup& t) { fs::remove(t.scratch / "assets/Veltrano.png"); }, 1},
      {"accessibility definitions empty", [](Startup& t) { t.units.accessibility = false; }, 1},
      {"web component cannot load",
       [](Startup& t) { t.units.web_component_fails = [] { throw LoadError("WebView2Loader.dll"); }; }, 1},
      {"web host cannot load", [](Startup& t) { t.units.web_host_fails = [] { throw LoadError("ui_web"); }; }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    c.change(*this);
    EXPECT_EQ(run_package_check(units, layout, errors), c.status) << errors.str();
    EXPECT_EQ(units.opened(), "none");
    // Put the installation back for the next case.
    units.accessibility = true;
    units.web_component_fails = nullptr;
    units.web_host_fails = nullptr;
    std::error_code ec;
    fs::remove(scratch / "web_ui/index.html", ec);
    for (const char* file : {"web_ui/index.html", "assets/Veltrano.ico", "assets/Veltrano.png"}) {
      test_support::write_bytes(scratch / file, "x");
    }
  }
}

// Only a frozen build looks at the links path, which then lies in the data
// folder; the released program passes without looking.
TEST_F(Startup, FrozenBuildChecksTheLinksPath) {
  ScopedEnv local("LOCALAPPDATA", (scratch / "Local").string());
  EXPECT_EQ(run_package_check(units, layout, errors), 0) << errors.str();
  layout.markers.frozen = true;
  EXPECT_EQ(run_package_check(units, layout, errors), 0) << errors.str();
}

// The program's own units, in this build tree: everything is in place.
TEST(PackageCheck, PassesInTheBuildTree) {
  platform::sim::Desktop desktop;
  platform::ScopedApi installed(desktop);
  const Layout layout = current_layout();
  ProgramUnits units(layout);
  std::ostringstream errors;
  EXPECT_EQ(run_startup({"--package-check"}, units, layout, errors), 0) << errors.str();
  EXPECT_EQ(desktop.app_user_model_ids().size(), 1u);

  // Without the accessibility definitions the program's self-test fails.
  desktop.faults().add(platform::sim::Call::accessibility_interfaces, platform::sim::Target::any(),
                       platform::sim::Occurrence::always(), platform::sim::FaultAction::fail());
  EXPECT_EQ(run_package_check(units, layout, errors), 1);
}

TEST(PackageCheck, FailsWithoutTheWebPage) {
  const test_support::ScratchFolder scratch;
  platform::sim::Desktop desktop;
  platform::ScopedApi installed(desktop);
  // An installed program whose web_ui folder lacks the page.
  Layout layout;
  layout.markers.compiled_build = true;
  layout.executable_folder = scratch.path();
  fs::create_directories(scratch / "assets");
  const Layout here = current_layout();
  for (const char* file : {"Veltrano.ico", "Veltrano.png"}) fs::copy_file(_asset_path(here, file), scratch / "assets" / file);
  ProgramUnits units(layout);
  std::ostringstream errors;
  EXPECT_EQ(run_package_check(units, layout, errors), 1);
  EXPECT_NE(errors.str().find("index.html"), std::string::npos) << errors.str();
  fs::create_directories(scratch / "web_ui");
  fs::copy_file(ui_web::_web_asset_path(here, "web_ui/index.html"), scratch / "web_ui" / "index.html");
  EXPECT_EQ(run_package_check(units, layout, errors), 0) << errors.str();
}

}  // namespace
}  // namespace app
