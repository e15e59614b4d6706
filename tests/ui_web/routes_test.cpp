// The routes the copy engine gets from the web cards.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/engine/routes.hpp"
#include "web_fixture.hpp"
#include "zorvane/multipliers.hpp"

namespace ui_web::testing {
namespace {

const PerFamily<std::string> WIN_MASTER{"MASTER", "DESATIVADO"};
const PerFamily<std::string> WIN_SLAVE{"SLAVE", "DESATIVADO"};

class Routes : public WebTest {};

// The engine's pass asks its host for the routes; what it gets is the
// cards' plan, with every slave in its master's group.
TEST_F(Routes, RoutesFromCardsAreWhatTheEngineGroups) {
  for (const auto& [name, pid] : std::vector<std::pair<std::string, platform::Pid>>{
           {"Mesa", 101}, {"Ana", 102}, {"Bia", 103}, {"Caio", 104}}) {
    add(name, pid);
  }
  make();
  web().refresh();
  web().update_card(101, Value{{"alias", " Mesa "}, {"roles", {{"WIN", "MASTER"}}}});
  web().update_card(102, Value{{"alias", "Ana"}, {"roles", {{"WIN", "SLAVE"}}}, {"multipliers", {{"WIN", "2"}}}});
  web().update_card(103, Value{{"alias", "Bia"}, {"roles", {{"WIN", "SLAVE"}}}, {"multipliers", {{"WIN", "0,5"}}},
                               {"sources", {{"WIN", " MESA "}}}});
  web().update_card(104, Value{{"roles", {{"WIN", "SLAVE"}, {"WDO", "MASTER"}}}, {"multipliers", {{"WDO", 3}}}});

  app::engine::Routes expected;
  const auto instance = [&](platform::Pid pid) { return web().cards_state.at(pid).instance; };
  const auto m = [](const char* text) { return zorvane::parse_multiplier(text); };
  expected.at("WIN").masters = {{instance(101), "Mesa", m("1")}};
  expected.at("WIN").slaves = {{instance(102), "Ana", m("2"), "Mesa"},
                               {instance(103), "Bia", m("0.5"), "Mesa"},
                               // MASTER in WDO: a master-section card's source is not repaired.
                               {instance(104), "PID 104", m("1"), ""}};
  expected.at("WDO").masters = {{instance(104), "PID 104", m("3")}};
  const app::engine::Routes routes = web()._collect_routes();
  EXPECT_EQ(routes, expected);

  const auto groups = app::engine::_iter_master_groups(routes);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].assigned_slaves.size(), 3u);
  EXPECT_TRUE(app::engine::_unassigned_slaves(routes).empty());
}

TEST_F(Routes, NoCardsGiveBothFamiliesEmpty) {
  make();
  EXPECT_EQ(web()._collect_routes(), app::engine::Routes());
}

TEST_F(Routes, FirstBadMultiplierStopsTheCollectionWhateverTheRole) {
  make();
  const struct {
    const char* description;
    std::string text;
    std::string error;
  } cases[] = {
      {"not a number, family off", "x", std::string("ValueError: ") + zorvane::MULTIPLIER_FORMAT_MESSAGE},
      {"zero", "0", std::string("ValueError: ") + zorvane::MULTIPLIER_RANGE_MESSAGE},
      {"over 100", "100,5", std::string("ValueError: ") + zorvane::MULTIPLIER_RANGE_MESSAGE},
      {"typed as nothing", "", std::string("ValueError: ") + zorvane::MULTIPLIER_FORMAT_MESSAGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    web().cards_state.clear();
    web()._card_order.clear();
    inject(1, "Mesa", WIN_MASTER);
    card(1).multipliers[1] = c.text;
    EXPECT_EQ(error([&] { web()._collect_routes(); }), c.error);
  }
}

TEST_F(Routes, DuplicateMasterLabelsReachTheEngineCheck) {
  make();
  inject(1, "Mesa", WIN_MASTER);
  inject(2, " mesa", WIN_MASTER);
  inject(3, "S", WIN_SLAVE, {"MESA", ""});
  const app::engine::Routes routes = web()._collect_routes();
  EXPECT_EQ(card(3).sources[0], "Mesa") << "repaired to the first master";
  EXPECT_EQ(error([&] { app::engine::check_master_labels(routes); }),
            "RuntimeError: Masters com o mesmo nome em WIN: mesa");
  const Value state = web().get_state();
  EXPECT_EQ(card_in(state, 3)["source_status"]["WIN"], "ok");
}

}  // namespace
}  // namespace ui_web::testing
