#include "platform/sim/terminal/scenario.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support/build_paths.hpp"
#include "zorvane/discovery.hpp"
#include "zorvane/vcl_reader/routing_snapshot.hpp"
#include "zorvane/vcl_reader/singletons.hpp"

namespace platform::sim {
namespace {

using namespace std::chrono_literals;

std::string scenario_file(const char* name) {
  return (std::filesystem::path(test_support::build_paths::tests_folder) / "platform/sim/scenarios" / name).string();
}

class ScenarioTest : public ::testing::Test {
 protected:
  ScenarioTest() { zorvane::vcl::detail::clear_singleton_cache(); }
  ~ScenarioTest() override { zorvane::vcl::detail::clear_singleton_cache(); }

  std::vector<zorvane::vcl::OrderSnapshot> read_orders(Pid pid) {
    return zorvane::vcl::read_routing_snapshot(pid).at(0).orders_today;
  }

  Desktop desktop;
  ScopedApi installed{desktop};
};

TEST_F(ScenarioTest, TerminalsOfEveryBuildAreFoundAndReadUnderTheirNames) {
  ScenarioBuilder b;
  b.terminal("first").pid(5100).account("main", "1001").position("WINZ25", 3).chart("WINZ25").order(
      "standing", OrderDef::limit(Side::sell, "WINZ25", 2, 128500.0));
  b.terminal("second").pid(5200).build(TerminalBuild::second_known_globals).account("main", "2002").chart("WINZ25");
  b.terminal("scan").pid(5300).build(TerminalBuild::globals_found_by_scan).account("main", "3003").chart("WDOF26");
  auto scenario = b.build(desktop);

  const auto found = zorvane::discover();
  ASSERT_EQ(found.size(), 3u);
  for (const auto& [name, pid, account] :
       {std::tuple{"first", 5100u, "1001"}, std::tuple{"second", 5200u, "2002"}, std::tuple{"scan", 5300u, "3003"}}) {
    SCOPED_TRACE(name);
    Terminal& t = scenario->terminal(name);
    EXPECT_EQ(t.pid(), pid);
    const auto snapshots = zorvane::vcl::read_routing_snapshot(pid);
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].account_id, account);
    EXPECT_EQ(std::count_if(found.begin(), found.end(), [&](const auto& i) { return i.hwnd == t.main_window(); }), 1);
  }
  const OrderRecord standing = scenario->terminal("first").order("standing");
  const auto orders = read_orders(5100);
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].profit_id, standing.profit_id);
  EXPECT_EQ(orders[0].side, 2);
  EXPECT_EQ(orders[0].price, 128500.0);
  EXPECT_TRUE(orders[0].is_open());
  EXPECT_EQ(scenario->terminal("first").net("WINZ25"), 3);
  EXPECT_THROW(scenario->terminal("nobody"), std::out_of_range);
  EXPECT_THROW(scenario->terminal("first").order("nothing"), std::out_of_range);
}

TEST_F(ScenarioTest, AScenarioFileRunsItsTimelineOnTheVirtualClock) {
  auto scenario = ScenarioBuilder::load(scenario_file("one_master_two_slaves.json")).build(desktop);
  Terminal& master = scenario->terminal("master");
  EXPECT_EQ(scenario->terminal("slave-a").pid(), 5200u);
  EXPECT_EQ(desktop.window(master.main_window()).text, u"ProfitPro - Mestre");
  EXPECT_TRUE(desktop.is_iconic(scenario->terminal("slave-a").main_window()));
  EXPECT_EQ(scenario->actions_total(), 8u);

  desktop.advance(1200ms);
  EXPECT_EQ(scenario->actions_done(), 1u);
  const OrderRecord m1 = master.order("m1");
  EXPECT_EQ(m1.state, OrderState::open);
  EXPECT_EQ(m1.leaves_quantity, 2);
  EXPECT_EQ(m1.price, 127500.0);

  desktop.advance(850ms);  // the edit is pending
  EXPECT_EQ(master.order("m1").changing_price, 127600.0);
  EXPECT_EQ(master.order("m1").price, 127500.0);
  desktop.advance(200ms);
  EXPECT_EQ(master.order("m1").price, 127600.0);
  EXPECT_EQ(master.order("m1").changing_price, 0.0);

  desktop.advance(5s);
  EXPECT_EQ(scenario->actions_done(), 8u);
  EXPECT_TRUE(scenario->failed_actions().empty());
  EXPECT_EQ(master.order("m1").state, OrderState::filled);
  EXPECT_EQ(master.order("m2").state, OrderState::cancelled);
  EXPECT_EQ(master.order("m2").status, 4);
  const OrderRecord take = master.order("m1.take");
  EXPECT_EQ(take.strategy_id > 0 && take.strategy_copy == 0 && take.oco_type == 2, true);
  EXPECT_EQ(take.side, 2);
  EXPECT_EQ(take.leaves_quantity, 2);
  // 1 standing, +2 filled, -1 market
  EXPECT_EQ(master.net("WINZ25"), 2);

  // What the terminal's memory shows is what its book holds.
  const auto orders = read_orders(5100);
  ASSERT_EQ(orders.size(), master.orders().size());
  for (std::size_t i = 0; i < orders.size(); ++i) {
    const OrderRecord r = master.orders()[i];
    EXPECT_EQ(orders[i].profit_id, r.profit_id);
    EXPECT_EQ(orders[i].status, r.status);
    EXPECT_EQ(orders[i].price, r.price);
    EXPECT_EQ(orders[i].leaves_quantity, r.leaves_quantity);
  }
  std::vector<std::string> life;
  for (const OrderEvent& e : master.order("m1").history) life.push_back(e.what);
  EXPECT_EQ(life, (std::vector<std::string>{"placed", "id", "edit requested", "edit accepted", "partly filled", "filled"}));
}

TEST_F(ScenarioTest, ABadScenarioFileIsRefusedNamingWhere) {
  const struct {
    const char* text;
    const char* where;
  } cases[] = {
      {R"({"terminals": [{"pid": 1}]})", "scenario.terminals[0]"},
      {R"({"terminals": [{"name": "a", "pid": "x"}]})", "scenario.terminals[0].pid"},
      {R"({"terminals": [{"name": "a", "colour": 1}]})", "unknown key \"colour\""},
      {R"({"terminals": [{"name": "a", "switches": {"popups": "sometimes"}}]})", "unknown value \"sometimes\""},
      {R"({"terminals": [{"name": "a"}], "timeline": [{"terminal": "a", "action": "fill", "order": "x"}]})",
       "\"at_ms\" missing"},
      {R"({"terminals": [{"name": "a", "orders": [{"name": "o", "account": "none"}]}]})", "no account none"},
      {R"({"terminals": [)", "scenario file, text"},
      // the shared market
      {R"({"market": {"contracts": {"WINZ25": {"start_price": 1.0e5}}, "colour": 1}})", "unknown key \"colour\""},
      {R"({"market": {"contracts": {"WINZ25": {"start_price": 1.0e5, "ticks": 5}}}})",
       "scenario.market.contracts.WINZ25: unknown key \"ticks\""},
      {R"({"market": {"contracts": {"WINZ25": {"tick": 5.0}}}})", "\"start_price\" missing"},
      {R"({"market": {"contracts": {"WINZ25": {"start_price": "high"}}}})", "WINZ25.start_price: not a number"},
      {R"({"market": {"contracts": {"WINZ25": {"start_price": 1.0e5, "max_ticks": 1.5}}}})", "max_ticks: not an integer"},
      {R"({"market": {"contracts": {"WINZ25": {"start_price": 1.0e5, "step_ms": 0}}}})", "the step must be above 0"},
      {R"({"market": {"contracts": {"WINZ25": {"start_price": 1.0e5, "max_ticks": -1}}}})", "max ticks"},
      {R"({"market": {"contracts": {"PETR4": {"start_price": 30.0}}}})", "PETR4: market contract PETR4: the tick"},
      {R"({"market": {"contracts": {"WINZ25": {"start_price": 0.0}}}})", "the start price"},
      {R"({"market": {"contracts": {"WINZ25": 128000.0}}})", "scenario.market.contracts.WINZ25: not an object"},
      {R"({"market": {"seed": -1}})", "scenario.market.seed: below 0"},
      {R"({"market": []})", "scenario.market: not an object"},
      {R"({"terminals": [{"name": "a", "market_delay_ms": -5}]})", "market_delay_ms: below 0"},
      {R"({"terminals": [{"name": "a", "market_delay_ms": "soon"}]})", "market_delay_ms: not an integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ScenarioBuilder::from_json(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.where), std::string::npos) << e.what();
    }
  }
  ScenarioBuilder unknown_terminal = ScenarioBuilder::from_json(
      R"({"terminals": [{"name": "a"}], "timeline": [{"at_ms": 1, "terminal": "b", "action": "fill", "order": "x"}]})");
  EXPECT_THROW(unknown_terminal.build(desktop), std::invalid_argument);
}

}  // namespace
}  // namespace platform::sim
