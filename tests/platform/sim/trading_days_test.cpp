// Trading days: the close, where every working order expires and the market
// stops, and the next morning, where each terminal starts as a new process
// with an empty book. What the terminals hold is read back through the
// product's memory reader where the copy engine would read it.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/sim/terminal/scenario.hpp"
#include "zorvane/vcl_reader/routing_snapshot.hpp"
#include "zorvane/vcl_reader/singletons.hpp"

namespace platform::sim {
namespace {

using namespace std::chrono_literals;
using zorvane::vcl::OrderSnapshot;

constexpr double START = 128000.0;
constexpr double TICK = 5.0;
constexpr std::uint64_t FILETIME_PER_SECOND = 10000000;
constexpr std::int64_t FIRST_ID = 1001;  // the first Profit id a book hands out

class TradingDaysTest : public ::testing::Test {
 protected:
  TradingDaysTest() {
    zorvane::vcl::detail::clear_singleton_cache();
    ScenarioBuilder b;
    b.terminal("m").pid(5100).account("main", "1001").position("WINZ25", 3).chart("WINZ25").order_list();
    b.terminal("s").pid(5200).account("main", "2002").position("WINZ25", -2).chart("WINZ25");
    b.market_contract("WINZ25", {.start_price = START, .tick = TICK});
    scenario = b.build(desktop);
    scenario->market()->hold(true);
  }
  ~TradingDaysTest() override { zorvane::vcl::detail::clear_singleton_cache(); }

  Terminal& m() { return scenario->terminal("m"); }
  Terminal& s() { return scenario->terminal("s"); }

  std::vector<OrderSnapshot> read_orders(Pid pid) {
    zorvane::vcl::detail::clear_singleton_cache();
    return zorvane::vcl::read_routing_snapshot(pid).at(0).orders_today;
  }
  std::int64_t read_net(Pid pid) {
    zorvane::vcl::detail::clear_singleton_cache();
    const auto snapshot = zorvane::vcl::read_routing_snapshot(pid);
    for (const auto& p : snapshot.at(0).positions) {
      if (p.asset == "WINZ25") return p.net_quantity;
    }
    return 0;
  }

  Desktop desktop{23};
  ScopedApi installed{desktop};
  std::unique_ptr<Scenario> scenario;
};

// Working orders end unfilled at the close with their own status (not the
// cancelled one), their leaves kept; closed orders stay as they were; after
// the close nothing trades and the broker takes no order.
TEST_F(TradingDaysTest, TheCloseExpiresEveryWorkingOrderAndNothingTradesAfterIt) {
  m().options().timing.id_delay = 1h;  // "pending" never gets its id today
  m().place("pending", OrderDef::limit(Side::buy, "WINZ25", 2, START - 40 * TICK));
  m().options().timing.id_delay = 0ms;
  m().place("open", OrderDef::limit(Side::buy, "WINZ25", 3, START - 20 * TICK));
  m().place("partly", OrderDef::stop(Side::sell, "WINZ25", 4, START - 30 * TICK, START - 31 * TICK));
  m().place("filled", OrderDef::limit(Side::sell, "WINZ25", 1, START + 20 * TICK));
  m().place("cancelled", OrderDef::limit(Side::sell, "WINZ25", 1, START + 30 * TICK));
  desktop.advance(10ms);
  m().partial_fill("partly", 1);
  m().fill("filled");
  m().cancel("cancelled");
  desktop.advance(1s);
  const std::int64_t net = m().net("WINZ25");
  const std::int64_t event_before = m().last_event();

  scenario->close_day();
  desktop.advance(10ms);

  struct Row {
    const char* name;
    OrderState state;
    std::uint8_t status;
    std::int64_t leaves;
  };
  const Row rows[] = {
      {"pending", OrderState::expired, order_status::EXPIRED, 2},
      {"open", OrderState::expired, order_status::EXPIRED, 3},
      {"partly", OrderState::expired, order_status::EXPIRED, 3},
      {"filled", OrderState::filled, order_status::FILLED, 0},
      {"cancelled", OrderState::cancelled, order_status::CANCELLED, 0},
  };
  const auto memory = read_orders(m().pid());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const OrderRecord o = m().order(row.name);
    EXPECT_EQ(o.state, row.state);
    EXPECT_EQ(o.leaves_quantity, row.leaves);
    EXPECT_FALSE(o.is_open());
    const auto read = std::find_if(memory.begin(), memory.end(),
                                   [&](const OrderSnapshot& r) { return r.profit_id == o.profit_id; });
    ASSERT_NE(read, memory.end());
    EXPECT_EQ(read->status, row.status);
    EXPECT_EQ(read->leaves_quantity, row.leaves);
    EXPECT_GT(read->close_date, 0.0);
    EXPECT_FALSE(read->is_open());
  }
  // Only the expired ones changed: a watcher of the book sees just them.
  std::vector<std::string> changed;
  for (const OrderRecord& o : m().changed_orders(event_before)) changed.push_back(o.name);
  EXPECT_EQ(changed, (std::vector<std::string>{"pending", "open", "partly"}));

  // The market runs through every price the orders stood at: no fill.
  for (const double price : {START - 45 * TICK, START + 35 * TICK}) {
    scenario->market()->set_price("WINZ25", price);
    desktop.advance(3s);
  }
  EXPECT_EQ(m().net("WINZ25"), net);
  EXPECT_EQ(m().order("partly").traded_quantity, 1);
  // Orders sent after the close are rejected, market ones too.
  EXPECT_EQ(m().place("late", OrderDef::limit(Side::buy, "WINZ25", 1, START - 10 * TICK)).state, OrderState::rejected);
  EXPECT_EQ(m().market("late market", OrderDef::limit(Side::buy, "WINZ25", 1, 0.0)).state, OrderState::rejected);
  EXPECT_EQ(m().order("late market").message, u"Mercado fechado");
  EXPECT_EQ(m().net("WINZ25"), net);
  EXPECT_TRUE(m().day_closed());
  EXPECT_TRUE(s().day_closed());
}

// The next morning each terminal is a new process started at the wall
// clock's time, with an empty book; pids, Profit ids and positions as the
// morning says; broker ids unlike any of yesterday's; the market trades
// the new book.
TEST_F(TradingDaysTest, TheNextMorningStartsNewProcessesWithEmptyBooks) {
  struct Row {
    const char* what;
    bool new_pids;
    bool ids_restart;
    bool flattened;
  };
  const Row rows[] = {
      {"new pids, Profit ids go on, positions carried", true, false, false},
      {"the same pids, Profit ids start again, positions flattened", false, true, true},
      {"new pids, Profit ids start again, positions carried", true, true, false},
  };
  Pid next_pid = 6000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Pid old_m = m().pid();
    const Pid old_s = s().pid();
    const std::int64_t net_m = m().net("WINZ25");
    const std::int64_t net_s = s().net("WINZ25");
    const OrderRecord yesterday = m().place("y", OrderDef::limit(Side::buy, "WINZ25", 1, START - 50 * TICK));
    desktop.advance(10ms);
    const std::string yesterday_id(yesterday.order_id.begin(), yesterday.order_id.end());
    const std::int64_t next_id = m().next_profit_id();

    scenario->close_day();
    m().end();
    s().end();
    desktop.advance(1min);
    desktop.set_wall_clock_now(desktop.wall_clock_now() + 15 * 3600 * FILETIME_PER_SECOND);
    const std::uint64_t morning = desktop.wall_clock_now();
    MorningDef def;
    if (row.new_pids) def.pids = {{"m", next_pid}, {"s", next_pid + 1}};
    next_pid += 2;
    def.profit_ids_restart = row.ids_restart;
    def.positions_flattened = row.flattened;
    scenario->start_day(def);
    desktop.advance(10ms);

    EXPECT_EQ(m().pid(), row.new_pids ? next_pid - 2 : old_m);
    EXPECT_EQ(s().pid(), row.new_pids ? next_pid - 1 : old_s);
    EXPECT_TRUE(m().running());
    EXPECT_EQ(m().creation_time(), morning);
    EXPECT_EQ(s().creation_time(), morning + FILETIME_PER_SECOND);
    if (row.new_pids) {
      EXPECT_TRUE(desktop.process(old_m).exited);
    }
    EXPECT_TRUE(m().orders().empty());
    EXPECT_TRUE(read_orders(m().pid()).empty());
    EXPECT_EQ(read_net(m().pid()), row.flattened ? 0 : net_m);
    EXPECT_EQ(read_net(s().pid()), row.flattened ? 0 : net_s);

    // Today's first order: yesterday's Profit id again or the next one,
    // never yesterday's broker id.
    const OrderRecord today = m().place("t", OrderDef::limit(Side::buy, "WINZ25", 1, START - 50 * TICK));
    desktop.advance(10ms);
    EXPECT_EQ(today.profit_id, row.ids_restart ? FIRST_ID : next_id);
    const auto read = read_orders(m().pid());
    ASSERT_EQ(read.size(), 1u);
    EXPECT_TRUE(read[0].is_open());
    EXPECT_FALSE(read[0].order_id.empty());
    EXPECT_NE(read[0].order_id, yesterday_id);

    // The market trades again, and the new terminals see it.
    scenario->market()->set_price("WINZ25", START - 50 * TICK);
    desktop.advance(3s);
    EXPECT_EQ(m().order("t").state, OrderState::filled);
    EXPECT_EQ(m().net("WINZ25"), (row.flattened ? 0 : net_m) + 1);
    scenario->market()->set_price("WINZ25", START);
    desktop.advance(3s);
  }
  EXPECT_EQ(scenario->day(), 3);
}

}  // namespace
}  // namespace platform::sim
