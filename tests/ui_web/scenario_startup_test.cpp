// The Linux program's terminals: the scenario named by VELTRANO_SCENARIO or
// the demo shipped in the tree, seen by the web controller as cards.

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/simulated_desktop.hpp"
#include "scoped_env.hpp"
#include "test_support/files.hpp"
#include "ui_web/controller.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/vcl_reader/singletons.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

TEST(ScenarioPath, EnvironmentFirstThenTheDemo) {
  const Layout layout = current_layout();
  {
    ScopedEnv chosen("VELTRANO_SCENARIO", "/tmp/outro.json");
    EXPECT_EQ(scenario_path(layout), fs::path("/tmp/outro.json"));
  }
  for (const std::optional<std::string>& unset : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv chosen("VELTRANO_SCENARIO", unset);
    EXPECT_EQ(scenario_path(layout), layout.source_folder / "demo_scenario.json");
  }
}

TEST(DemoScenario, OneMasterThreeSlavesBecomeFourReadyCards) {
  zorvane::vcl::detail::clear_singleton_cache();
  const test_support::ScratchFolder scratch;
  platform::sim::Desktop desktop;
  platform::ScopedApi installed(desktop);
  const auto scenario = load_scenario(desktop, scenario_path(current_layout()));
  EXPECT_EQ(scenario->terminal_names(), (std::vector<std::string>{"Mesa", "Ana", "Bia", "Caio"}));
  EXPECT_GE(scenario->actions_total(), 5u);

  ui_web::ControllerOptions options;
  options.auto_refresh = false;
  options.link_path = scratch / "order_links.json";
  options.config_path = scratch / "config.json";
  zorvane::UpdateManager::Options update_options;
  update_options.storage_path = scratch / "updater.json";
  options.update_manager = std::make_shared<zorvane::UpdateManager>(update_options);
  ui_web::WebCopyController controller(options);
  const auto state = controller.refresh();
  EXPECT_EQ(state["total_count"], 4);
  EXPECT_EQ(state["ready_count"], 4) << state.dump(2);
  EXPECT_EQ(state["env_label"], "REAL + SIMULADOR");

  // The timeline runs on: the master's first order shows in its card.
  desktop.advance(std::chrono::seconds(25));
  const auto later = controller.refresh_telemetry();
  for (const auto& card : later["others"]) {
    if (card["pid"] == 5100) {
      EXPECT_EQ(card["orders_open"], 2);
    }
  }
  EXPECT_TRUE(scenario->failed_actions().empty());
}

TEST(DemoScenario, AFileThatIsNoScenarioIsRefused) {
  const test_support::ScratchFolder scratch;
  platform::sim::Desktop desktop;
  platform::ScopedApi installed(desktop);
  test_support::write_bytes(scratch / "bad.json", R"({"terminals": [{"nome": "x"}]})");
  EXPECT_THROW(load_scenario(desktop, scratch / "bad.json"), std::invalid_argument);
  EXPECT_THROW(load_scenario(desktop, scratch / "missing.json"), zorvane::OsError);
}

}  // namespace
}  // namespace app
