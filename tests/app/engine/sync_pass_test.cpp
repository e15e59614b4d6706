#include "app/engine/sync_pass.hpp"

#include <gtest/gtest.h>

#include "app/engine/engine_fixture.hpp"

namespace app::engine {
namespace {

using namespace std::chrono_literals;
using testing::open_order;
using testing::TerminalSetup;

class SyncFrameTest : public testing::EngineTest {};

TEST_F(SyncFrameTest, NoGroupWithASlaveReadsNoTerminal) {
  sim.add_terminal("M", 100);
  sim.add_terminal("S", 200);
  host.record_telemetry();
  const std::vector<std::function<void()>> plans = {
      [] {},                                              // no routes at all
      [this] { route("M", {}); },                         // a master alone
      [this] { card_of("S").families[0].role = "SLAVE"; },  // and a slave of a master that is no master
  };
  for (std::size_t i = 0; i < plans.size(); ++i) {
    SCOPED_TRACE(i);
    host.cards.clear();
    plans[i]();
    sim.desktop.reset_counters();
    EXPECT_TRUE(pass().empty());
    EXPECT_EQ(sim.desktop.handles_opened(), 0);
    EXPECT_TRUE(host.telemetry.empty());
  }
  EXPECT_EQ(host.routes_collected, 3);
}

TEST_F(SyncFrameTest, AMasterWithoutContractIsRefreshedAndLeftAlone) {
  TerminalSetup no_tickets;
  no_tickets.charts = {u"WDOF26"};
  sim.add_terminal("M", 100, no_tickets);
  sim.add_terminal("S", 200, {{u"WINZ25"}, {{u"WINZ25", 3}}, {}});
  route("M", {{"S", "1"}});
  host.record_telemetry();
  const OrderKey stale{100, "1"};
  host._tracked_open_orders.insert({stale, {}});
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(host.telemetry, (std::vector<std::pair<platform::Pid, std::size_t>>{{100, 1}}));
  EXPECT_EQ(fired("S"), 0) << "the slave's net of 3 stays: no correction without a contract";
  EXPECT_TRUE(host._tracked_open_orders.contains(stale));
}

TEST_F(SyncFrameTest, TelemetryRefreshesTheMasterThenEachSlaveOncePerGroup) {
  sim.add_terminal("M", 100, {{u"WINZ25", u"WDOF26"}, {{u"WINZ25", 0}, {u"WDOF26", 0}}, {}});
  sim.add_terminal("S1", 200);
  sim.add_terminal("S2", 300);
  route("M", {{"S1", "1"}, {"S2", "1"}});
  route("M", {{"S2", "1"}}, "WDO");
  host.record_telemetry();
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(host.telemetry,
            (std::vector<std::pair<platform::Pid, std::size_t>>{{100, 1}, {200, 1}, {300, 1}, {100, 1}, {300, 1}}));
}

TEST_F(SyncFrameTest, OnlyCopyableOpenOrdersOfTheFamilyAreCopiedAndTracked) {
  sim.add_terminal("M", 100, {{u"WINZ25"}, {{u"WINZ25", 0}}, {}});
  sim.add_terminal("S", 200);
  route("M", {{"S", "1"}});
  auto no_id = open_order(u"", 1, 2, 1, 127000.0);
  no_id.profit_id = 7;
  auto other_family = open_order(u"9002", 1, 2, 1, 5100.0, 0.0, u"WDOF26");
  auto native_exit = open_order(u"9003", 2, 2, 1, 129000.0);
  native_exit.strategy_id = 5;
  auto filled = open_order(u"9004", 1, 2, 1, 127000.0);
  filled.status = 2;
  sim.place("M", no_id);
  sim.place("M", other_family);
  sim.place("M", native_exit);
  sim.place("M", filled);
  sim.place("M", open_order(u"9005", 1, 2, 1, 127100.0));
  EXPECT_EQ(pass(), (std::vector<std::string>{"S (WINZ25): BUY_LIMIT 1 @ 127100.0"}));
  ASSERT_EQ(host._tracked_open_orders.size(), 1u);
  EXPECT_EQ(host._tracked_open_orders.begin()->first, (OrderKey{100, "9005"}));
}

TEST_F(SyncFrameTest, TheSameKeyInTwoAccountsKeepsThePlaceOfTheFirst) {
  sim.add_terminal("M", 100, {{u"WINZ25"}, {{u"WINZ25", 0}}, {}});
  sim.add_terminal("S", 200);
  route("M", {{"S", "1"}});
  auto& accounts = sim["M"].terminal->routing().brokers[0].accounts;
  accounts.push_back(accounts[0]);
  accounts[0].orders_today = {open_order(u"9001", 1, 2, 1, 127000.0), open_order(u"9002", 1, 2, 1, 127200.0)};
  accounts[0].orders_today[0].profit_id = 11;
  accounts[0].orders_today[1].profit_id = 12;
  accounts[1].orders_today = {open_order(u"9001", 1, 2, 1, 127100.0)};
  accounts[1].orders_today[0].profit_id = 13;
  accounts[1].orders_today[0].changing_price = 127150.0;  // not tracked while a change is pending
  sim["M"].terminal->publish_routing();
  host._synced_order_keys = {{100, "9001", 200}, {100, "9002", 200}};
  host._tracked_open_orders.insert({OrderKey{100, "9001"}, {}});
  EXPECT_TRUE(pass().empty());
  ASSERT_EQ(host._tracked_open_orders.size(), 2u);
  auto it = host._tracked_open_orders.begin();
  EXPECT_EQ(it->first.order, "9001");
  EXPECT_EQ(it->second.profit_id, 0) << "the pending change keeps the earlier copy";
  EXPECT_EQ((++it)->first.order, "9002");

  accounts[1].orders_today[0].changing_price = 0.0;
  sim["M"].terminal->publish_routing();
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(host._tracked_open_orders.begin()->second.profit_id, 13) << "the later account's order, in place";
}

TEST_F(SyncFrameTest, TrackingDropsOnlyTheGroupsOwnFamily) {
  sim.add_terminal("M", 100, {{u"WINZ25", u"WDOF26"}, {{u"WINZ25", 0}, {u"WDOF26", 0}}, {}});
  sim.add_terminal("S", 200);
  route("M", {{"S", "1"}});  // WIN only
  const auto tracked = [](std::string order, std::string asset) {
    zorvane::vcl::OrderSnapshot o{};
    o.order_id = order;
    o.asset = asset;
    return std::make_pair(OrderKey{100, std::move(order)}, o);
  };
  host._tracked_open_orders.insert(tracked("8001", "WINZ25"));  // filled since: goes
  host._tracked_open_orders.insert(tracked("8002", "WDOF26"));  // the other family: stays
  host._tracked_open_orders.insert({OrderKey{300, "8003"}, {}});  // another master: stays
  EXPECT_TRUE(pass().empty());
  std::vector<std::string> left;
  for (const auto& [key, order] : host._tracked_open_orders) left.push_back(key.order);
  EXPECT_EQ(left, (std::vector<std::string>{"8002", "8003"}));
}

TEST_F(SyncFrameTest, ASecondGroupsFailedMasterReadLeavesTheFirstGroupsWorkDone) {
  sim.add_terminal("M1", 100, {{u"WINZ25"}, {{u"WINZ25", 0}}, {}});
  sim.add_terminal("M2", 150, {{u"WDOF26"}, {{u"WDOF26", 0}}, {}});
  sim.add_terminal("S", 200, {{u"WINZ25", u"WDOF26"}, {}, {}});
  route("M1", {{"S", "1"}});
  route("M2", {{"S", "1"}}, "WDO");
  sim.place("M1", open_order(u"9001", 1, 2, 1, 127500.0));
  sim["M2"].terminal->image().set_routing_manager(0);
  EXPECT_EQ(pass_error(), "RuntimeError: TRoteamentoManager não encontrado no PID 150");
  EXPECT_EQ(saved_links().size(), 1u);
  EXPECT_TRUE(host._synced_order_keys.contains({100, "9001", 200}));
  EXPECT_EQ(open_orders("S").size(), 1u);
}

TEST_F(SyncFrameTest, SavesHoldTheLiveLinksThenTheInactiveOnesWhenTheHostKeepsThem) {
  sim.add_terminal("M", 100, {{u"WINZ25"}, {{u"WINZ25", 0}}, {}});
  sim.add_terminal("S", 200);
  route("M", {{"S", "1"}});
  const zorvane::OrderLink old{1, 2, 3, 4, "A", "B", "WINZ25", 1, 1, 10.0, 0.0, 0, 2};
  host._inactive_order_links = std::vector<zorvane::OrderLink>{old};
  sim.place("M", open_order(u"9001", 1, 2, 1, 127500.0));
  pass();
  auto links = saved_links();
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].master_order_id, "9001");
  EXPECT_EQ(links[1], old);

  host._inactive_order_links.reset();
  sim.place("M", open_order(u"9002", 1, 2, 1, 127400.0));
  pass();
  links = saved_links();
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[1].master_order_id, "9002");
}

TEST_F(SyncFrameTest, EqualMasterLabelsPauseEveryPassBeforeAnythingIsRead) {
  sim.add_terminal("M", 100);
  sim.add_terminal("N", 150);
  sim.add_terminal("S", 200);
  route("M", {{"S", "1"}});
  card_of("N").families[0].role = "MASTER";
  card_of("N").alias = " m ";
  for (int i = 0; i < 2; ++i) {
    sim.desktop.reset_counters();
    EXPECT_EQ(pass_error(), "RuntimeError: Masters com o mesmo nome em WIN: m");
    EXPECT_EQ(sim.desktop.handles_opened(), 0);
  }
}

TEST_F(SyncFrameTest, AMasterWhoseReadFailsEndsThePass) {
  sim.add_terminal("M", 100);
  sim.add_terminal("S", 200);
  route("M", {{"S", "1"}});
  sim.desktop.end_process(100);
  EXPECT_EQ(pass_error(), "RuntimeError: Leitura do processo Profit PID 100 indisponível");
}

}  // namespace
}  // namespace app::engine
