// The controller's construction, its event log, its pause and the
// maintenance thread's start; the web page's location and the logo.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <regex>
#include <string>

#include "ui_web/web_host.hpp"
#include "web_fixture.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace ui_web::testing {
namespace {

namespace fs = std::filesystem;

class Controller : public WebTest {
 protected:
  // A controller with its maintenance thread, its update manager asking
  // `server_url` (empty: the configured one) and counting the checks.
  void make_with_maintenance(const std::string& server_url) {
    ControllerOptions options;
    options.auto_refresh = false;
    options.link_path = scratch / "order_links.json";
    options.config_path = scratch / "config.json";
    zorvane::UpdateManager::Options update_options;
    update_options.server_url = server_url;
    update_options.storage_path = scratch / "updater.json";
    update_options.http_get = [checks = checks](const std::string&) -> Value {
      ++*checks;
      throw zorvane::OsError("sem rede");
    };
    options.update_manager = std::make_shared<zorvane::UpdateManager>(update_options);
    options.start_background_checks = true;
    controller = std::make_unique<WebCopyController>(options);
  }
  std::shared_ptr<std::atomic<int>> checks = std::make_shared<std::atomic<int>>(0);
};

TEST_F(Controller, StartLineAndPauseLineInTheEventLog) {
  make();
  web()._stop_copy("Cópia pausada pelo usuário.");
  EXPECT_FALSE(web().copy_active);
  EXPECT_EQ(web()._stop_reason, "Cópia pausada pelo usuário.");
  EXPECT_EQ(web().status, "Cópia pausada pelo usuário.");
  EXPECT_TRUE(web()._poll_stop.is_set());
  const std::string expected_start = "INÍCIO_WEB pid=" + std::to_string(getpid()) +
                                     " portátil=False vínculos=" + (scratch / "order_links.json").string();
  const std::regex lines("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (.*)\n\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (.*)\n");
  std::smatch m;
  const std::string log = log_text();
  ASSERT_TRUE(std::regex_match(log, m, lines)) << log;
  EXPECT_EQ(m[1], expected_start);
  EXPECT_EQ(m[2], "PAUSA Cópia pausada pelo usuário.");
}

TEST_F(Controller, UnwritableDiagnosticsFolderLosesLinesQuietly) {
  test_support::write_bytes(scratch / "plain-file", "x");
  ControllerOptions options;
  options.auto_refresh = false;
  options.link_path = scratch / "plain-file" / "order_links.json";
  options.config_path = scratch / "config.json";
  options.logo_path = scratch / "none.png";
  zorvane::UpdateManager::Options update_options;
  update_options.storage_path = scratch / "updater.json";
  options.update_manager = std::make_shared<zorvane::UpdateManager>(update_options);
  WebCopyController controller(options);
  controller._stop_copy("x");
  EXPECT_EQ(controller.logo_data_uri, "") << "a missing logo leaves the header without it";
}

TEST_F(Controller, BuiltAsTheWindowHostBuildsItOrWithTheDefaults) {
  add("Mesa", 101);
  make(false);
  EXPECT_TRUE(web().initializing);
  EXPECT_TRUE(web().cards_state.empty());
  EXPECT_EQ(web().status, "Conectando às instâncias do Profit no Simulador...");
  make(true);
  EXPECT_FALSE(web().initializing);
  EXPECT_EQ(web().cards_state.size(), 1u);
  EXPECT_EQ(web().status, "Todas as instâncias verificadas. Clique em 'Ativar cópia' quando quiser iniciar.");
  EXPECT_TRUE(web().background_cancel());
  EXPECT_EQ(web()._family_net_quantity({}, "WIN"), 0);
  ASSERT_TRUE(web()._inactive_order_links.has_value());
  EXPECT_EQ(web()._link_path, scratch / "order_links.json");
}

TEST_F(Controller, MaintenanceThreadStartsOnceAndAgainAfterItEnded) {
  make_with_maintenance("https://atualizacoes.invalid");
  sim.desktop.advance(std::chrono::seconds(1));
  EXPECT_EQ(*checks, 1) << "one check at the start";
  web()._start_maintenance_thread();
  sim.desktop.advance(std::chrono::seconds(1));
  EXPECT_EQ(*checks, 1) << "no second thread while the first runs";
  web().shutdown();
  web()._start_maintenance_thread();
  sim.desktop.advance(std::chrono::seconds(1));
  EXPECT_EQ(*checks, 2) << "a new thread after the first ended";
}

TEST_F(Controller, NoUpdateServerMeansNoAutomaticCheckAndNoFailureShown) {
  // The setting left empty (set, so a developer's own value does not count).
  ::setenv("VELTRANO_UPDATE_URL", "", 1);
  make_with_maintenance("");
  ::unsetenv("VELTRANO_UPDATE_URL");
  sim.desktop.advance(std::chrono::minutes(3));
  EXPECT_EQ(*checks, 0);
  const Value updater = web().get_state()["updater"];
  EXPECT_EQ(updater["error"], "") << "no red line at start";
  EXPECT_FALSE(updater["server_configured"]);
  EXPECT_TRUE(updater["last_checked_at"].is_null());

  make();
  EXPECT_TRUE(web().get_state()["updater"]["server_configured"]) << "the fixture's server";
}

TEST(WebAssetPath, BaseFolderByPackaging) {
  const app::Layout source{{std::nullopt, false, false}, "/opt/Veltrano", "/src/veltrano/src/app"};
  const struct {
    const char* description;
    app::PackagingMarkers markers;
    fs::path expected;
  } cases[] = {
      {"released program: beside the executable", {std::nullopt, false, true}, "/opt/Veltrano/web_ui/index.html"},
      {"frozen: beside the executable", {std::nullopt, true, false}, "/opt/Veltrano/web_ui/index.html"},
      {"extraction folder first", {fs::path("/tmp/_MEI9"), false, true}, "/tmp/_MEI9/web_ui/index.html"},
      {"empty extraction folder is none", {fs::path(), false, true}, "/opt/Veltrano/web_ui/index.html"},
      {"source tree: the project root", {std::nullopt, false, false}, "/src/veltrano/web_ui/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    app::Layout layout = source;
    layout.markers = c.markers;
    EXPECT_EQ(_web_asset_path(layout, "web_ui/index.html"), c.expected);
  }
  EXPECT_TRUE(fs::is_regular_file(_web_asset_path("web_ui/index.html"))) << "this build runs from the source tree";
}

TEST(LogoDataUri, Base64OfTheFileOrNothing) {
  const test_support::ScratchFolder scratch;
  test_support::write_bytes(scratch / "a.png", std::string("\x89PNG\r\n", 6));
  EXPECT_EQ(_load_logo_data_uri(scratch / "a.png"), "data:image/png;base64,iVBORw0K");
  EXPECT_EQ(_load_logo_data_uri(scratch / "missing.png"), "");
  EXPECT_EQ(_load_logo_data_uri().rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u) << "the shipped logo";
}

}  // namespace
}  // namespace ui_web::testing
