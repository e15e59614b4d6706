// The shared market: its seeded price path, each terminal seeing it late,
// working orders trading against what their terminal sees (limits, stops,
// partial fills, the terminal's OCO exits), hold, and the scenario file's
// market keys. What the terminals hold is read back through the product's
// memory reader where the copy engine would read it.
#include "platform/sim/terminal/market.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/sim/terminal/scenario.hpp"
#include "zorvane/vcl_reader/routing_snapshot.hpp"
#include "zorvane/vcl_reader/singletons.hpp"

namespace platform::sim {
namespace {

using namespace std::chrono_literals;
using zorvane::vcl::OrderSnapshot;

constexpr double START = 128000.0;
constexpr double TICK = 5.0;

class MarketTest : public ::testing::Test {
 protected:
  MarketTest() { zorvane::vcl::detail::clear_singleton_cache(); }
  ~MarketTest() override { zorvane::vcl::detail::clear_singleton_cache(); }

  // Terminals "a" (pid 5100) and "b" (5200), each with one account and a
  // WINZ25 chart, in a market of WINZ25 held still unless `moving`.
  Scenario& start(std::chrono::nanoseconds delay_a = 0ms, std::chrono::nanoseconds delay_b = 0ms,
                  double partial_fill_chance = 0.0, TerminalTiming timing = {}, bool moving = false) {
    ScenarioBuilder b;
    b.terminal("a").pid(5100).account("main", "1001").position("WINZ25", 0).chart("WINZ25").order_list()
        .market_delay(delay_a).timing(timing);
    b.terminal("b").pid(5200).account("main", "2002").position("WINZ25", 0).chart("WINZ25").market_delay(delay_b);
    b.market_contract("WINZ25", {.start_price = START, .tick = TICK});
    b.def().market->partial_fill_chance = partial_fill_chance;
    scenario = b.build(desktop);
    market = scenario->market();
    market->hold(!moving);
    return *scenario;
  }
  Terminal& a() { return scenario->terminal("a"); }
  Terminal& b() { return scenario->terminal("b"); }

  std::optional<OrderSnapshot> read_order(Pid pid, std::int64_t profit_id) {
    const auto snapshot = zorvane::vcl::read_routing_snapshot(pid);
    for (const auto& o : snapshot.at(0).orders_today) {
      if (o.profit_id == profit_id) return o;
    }
    return std::nullopt;
  }
  std::int64_t read_net(Pid pid) {
    const auto snapshot = zorvane::vcl::read_routing_snapshot(pid);
    for (const auto& p : snapshot.at(0).positions) {
      if (p.asset == "WINZ25") return p.net_quantity;
    }
    return 0;
  }
  // The market moves to `price`; every terminal has seen it `after` later.
  void see(double price, std::chrono::nanoseconds after = 10ms) {
    market->set_price("WINZ25", price);
    desktop.advance(after);
  }

  Desktop desktop{11};
  ScopedApi installed{desktop};
  std::unique_ptr<Scenario> scenario;
  Market* market = nullptr;
};

TEST_F(MarketTest, ALimitFillsOnceThePathReachesItAndOneItNeverReachesStays) {
  start(0ms, 700ms, 0.0, {}, true);
  // A ladder of orders 1-80 ticks away on both sides, standing before the
  // price moves.
  struct Rung {
    std::string name;
    Side side;
    double price;
  };
  std::vector<Rung> ladder;
  for (int k = 1; k <= 80; ++k) {
    ladder.push_back({"buy" + std::to_string(k), Side::buy, START - k * TICK});
    ladder.push_back({"sell" + std::to_string(k), Side::sell, START + k * TICK});
  }
  for (const Rung& r : ladder) {
    a().place(r.name, OrderDef::limit(r.side, "WINZ25", 1, r.price));
    b().place(r.name, OrderDef::limit(r.side, "WINZ25", 1, r.price));
  }
  // Half an hour of the path, step by step: its lowest and highest prices.
  double low = START, high = START;
  for (int step = 0; step < 3600; ++step) {
    desktop.advance(500ms);
    low = std::min(low, market->price("WINZ25"));
    high = std::max(high, market->price("WINZ25"));
  }
  market->hold(true);
  desktop.advance(1s);  // b sees the last prices too

  int filled = 0, standing = 0;
  for (Terminal* t : {&a(), &b()}) {
    for (const Rung& r : ladder) {
      SCOPED_TRACE(t->name() + " " + r.name);
      const bool reached = r.side == Side::buy ? low <= r.price : high >= r.price;
      const OrderRecord o = t->order(r.name);
      EXPECT_EQ(o.state, reached ? OrderState::filled : OrderState::open);
      const auto memory = read_order(t->pid(), o.profit_id);
      ASSERT_TRUE(memory);
      EXPECT_EQ(memory->is_open(), !reached);
      ++(reached ? filled : standing);
    }
  }
  // The path went some way each side, and stayed within reach of its start.
  EXPECT_GT(filled, 40);
  EXPECT_GT(standing, 40);
  EXPECT_LT(START - low, 200 * TICK);
  EXPECT_LT(high - START, 200 * TICK);
  for (Terminal* t : {&a(), &b()}) {
    SCOPED_TRACE(t->name());
    EXPECT_EQ(market->counts(t->name()).fills, filled / 2);
    std::int64_t net = 0;
    for (const Rung& r : ladder) {
      if (t->order(r.name).state == OrderState::filled) net += r.side == Side::buy ? 1 : -1;
    }
    EXPECT_EQ(read_net(t->pid()), net);
  }
}

TEST_F(MarketTest, AStopTriggersWhenThePriceCrossesItThenFillsAsItsLimitAllows) {
  const struct {
    const char* name;
    OrderDef order;
    std::vector<double> prices;      // seen one after another
    std::vector<bool> filled_after;  // after each
  } cases[] = {
      {"buy: below the trigger, then at it", OrderDef::stop(Side::buy, "WINZ25", 1, 128100.0, 128150.0),
       {128050.0, 128100.0}, {false, true}},
      {"buy: gaps past its limit, fills when the price comes back below the trigger",
       OrderDef::stop(Side::buy, "WINZ25", 1, 128100.0, 128150.0), {128200.0, 128050.0}, {false, true}},
      {"buy: never triggered, a price under its limit does nothing",
       OrderDef::stop(Side::buy, "WINZ25", 1, 128100.0, 128150.0), {128050.0, 127900.0}, {false, false}},
      {"sell: gaps past its limit, then back up to it", OrderDef::stop(Side::sell, "WINZ25", 1, 127900.0, 127850.0),
       {127800.0, 127850.0}, {false, true}},
      {"sell: above the trigger does nothing", OrderDef::stop(Side::sell, "WINZ25", 1, 127900.0, 127850.0),
       {127950.0, 128300.0}, {false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    const std::int64_t id = a().place("s", c.order).profit_id;
    for (std::size_t i = 0; i < c.prices.size(); ++i) {
      SCOPED_TRACE(c.prices[i]);
      see(c.prices[i]);
      const auto o = read_order(5100, id);
      ASSERT_TRUE(o);
      EXPECT_EQ(o->order_type, 4);  // a stop order still, triggered or not
      EXPECT_EQ(o->status, c.filled_after[i] ? 2 : 0);
      EXPECT_EQ(read_net(5100), c.filled_after[i] ? (c.order.side == Side::buy ? 1 : -1) : 0);
    }
  }
}

TEST_F(MarketTest, AnOrderMeetsThePriceWhenItBecomesWorkingOrIsMoved) {
  const struct {
    const char* name;
    std::function<void(Terminal&)> act;
    bool filled;
  } cases[] = {
      {"a limit buy above the price fills as soon as its id arrives",
       [](Terminal& t) { t.place("o", OrderDef::limit(Side::buy, "WINZ25", 2, 128100.0)); }, true},
      {"a limit buy below it waits", [](Terminal& t) { t.place("o", OrderDef::limit(Side::buy, "WINZ25", 2, 127900.0)); },
       false},
      {"a limit moved to the price fills once the edit is accepted",
       [](Terminal& t) {
         t.place("o", OrderDef::limit(Side::sell, "WINZ25", 2, 128200.0));
         t.edit("o", 127950.0);
       },
       true},
      {"a stop moved to a trigger already passed triggers and fills",
       [](Terminal& t) {
         t.place("o", OrderDef::stop(Side::buy, "WINZ25", 2, 128100.0, 128150.0));
         t.edit("o", 128050.0, 127950.0);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalTiming timing;
    timing.id_delay = 300ms;
    start(0ms, 0ms, 0.0, timing);
    c.act(a());
    EXPECT_EQ(a().order("o").state, OrderState::pending);
    desktop.advance(1s);
    EXPECT_EQ(a().order("o").state, c.filled ? OrderState::filled : OrderState::open);
  }
}

TEST_F(MarketTest, PartialFillsShowInMemoryUntilTheOrderCompletes) {
  start(0ms, 0ms, 1.0);
  const std::int64_t id = a().place("m", OrderDef::limit(Side::buy, "WINZ25", 5, 127900.0)).profit_id;
  see(127900.0);
  auto o = read_order(5100, id);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->status, 1);
  EXPECT_TRUE(o->is_open());
  EXPECT_GT(o->traded_quantity, 0);
  EXPECT_EQ(o->leaves_quantity + o->traded_quantity, 5);
  EXPECT_EQ(read_net(5100), o->traded_quantity);

  // Away from the limit nothing more trades.
  const std::int64_t traded = o->traded_quantity;
  see(128000.0);
  EXPECT_EQ(read_order(5100, id)->traded_quantity, traded);

  // Back at it, each price seen takes another part, leaves falling, until done.
  std::int64_t leaves = o->leaves_quantity;
  for (int i = 0; i < 5 && leaves > 0; ++i) {
    see(127895.0 - i * TICK);
    o = read_order(5100, id);
    EXPECT_LT(o->leaves_quantity, leaves);
    EXPECT_EQ(read_net(5100), o->traded_quantity);
    leaves = o->leaves_quantity;
  }
  EXPECT_EQ(o->status, 2);
  EXPECT_FALSE(o->is_open());
  EXPECT_EQ(o->traded_quantity, 5);
  EXPECT_EQ(read_net(5100), 5);
  const OrderRecord record = a().order("m");
  EXPECT_EQ(record.history.back().what, "filled");
  const MarketCounts counts = market->counts("a");
  EXPECT_EQ(counts.fills, 1);
  EXPECT_EQ(counts.partial_fills, static_cast<std::int64_t>(record.history.size()) - 3);  // placed, id, filled
}

TEST_F(MarketTest, TerminalsSeeThePriceAfterTheirOwnDelays) {
  start(0ms, 1500ms);
  a().place("m", OrderDef::limit(Side::buy, "WINZ25", 2, 127900.0));
  b().place("c", OrderDef::limit(Side::buy, "WINZ25", 2, 127900.0));
  see(127900.0, 100ms);
  EXPECT_EQ(market->seen_price("a", "WINZ25"), 127900.0);
  EXPECT_EQ(market->seen_price("b", "WINZ25"), START);
  EXPECT_EQ(a().order("m").state, OrderState::filled);
  EXPECT_EQ(b().order("c").state, OrderState::open);
  EXPECT_EQ(read_net(5100), 2);
  EXPECT_EQ(read_net(5200), 0);

  desktop.advance(1500ms);
  EXPECT_EQ(market->seen_price("b", "WINZ25"), 127900.0);
  EXPECT_EQ(b().order("c").state, OrderState::filled);
  EXPECT_EQ(read_net(5200), 2);
  EXPECT_EQ(market->delay("b"), 1500ms);
  EXPECT_THROW(market->seen_price("nobody", "WINZ25"), std::out_of_range);
  EXPECT_THROW(market->price("WDOF26"), std::out_of_range);
}

TEST_F(MarketTest, WhatATerminalSeesIsItsLastPriceForMarketOrders) {
  start(0ms, 2s);
  see(128250.0, 500ms);
  EXPECT_EQ(a().def().last_prices.at(u"WINZ25"), 128250.0);
  EXPECT_EQ(b().def().last_prices.at(u"WINZ25"), START);
  EXPECT_EQ(a().market("ka", OrderDef::limit(Side::sell, "WINZ25", 1, 0.0)).price, 128250.0);
  EXPECT_EQ(b().market("kb", OrderDef::limit(Side::sell, "WINZ25", 1, 0.0)).price, START);
}

TEST_F(MarketTest, OneExitLegFilledByTheMarketCancelsTheOther) {
  const struct {
    const char* name;
    double price;
    const char* fills;
    const char* cancelled;
  } cases[] = {
      {"the take profit", 128100.0, "m.take", "m.stop"},
      {"the stop loss", 127900.0, "m.stop", "m.take"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    a().place("m", OrderDef::limit(Side::buy, "WINZ25", 2, 128000.0));
    desktop.advance(10ms);
    ASSERT_EQ(a().order("m").state, OrderState::filled);
    a().oco_exit("m", 128100.0, 127900.0);
    desktop.advance(10ms);
    see(c.price);
    const OrderRecord filled = a().order(c.fills);
    const OrderRecord cancelled = a().order(c.cancelled);
    EXPECT_EQ(read_order(5100, filled.profit_id)->status, 2);
    EXPECT_EQ(read_order(5100, cancelled.profit_id)->status, 4);
    EXPECT_EQ(read_net(5100), 0);
    EXPECT_EQ(market->counts("a").fills, 2);
  }
}

TEST_F(MarketTest, FillsGoOnWhateverTheTerminalsUiThreadOrProcessDoes) {
  const auto rule = [this](FaultAction::Kind kind) {
    desktop.faults().add(Call::order_placed, Target::process(5100), Occurrence::always(), FaultAction::terminal(kind));
  };
  const struct {
    const char* name;
    bool fault_first;  // before the order is placed
    std::function<void()> fault;
    OrderState state;
  } cases[] = {
      {"its UI thread hangs", false, [this] { desktop.hang_ui_thread(a().ui_thread(), 1s); }, OrderState::filled},
      {"it restarts", false, [this] { a().restart(5s); }, OrderState::filled},
      {"it ended", false, [this] { a().end(); }, OrderState::filled},
      {"the broker rejected the order", true, [&] { rule(FaultAction::Kind::reject_order); }, OrderState::rejected},
      {"its id is withheld: it never reaches the exchange", true, [&] { rule(FaultAction::Kind::withhold_order_id); },
       OrderState::pending},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    if (c.fault_first) c.fault();
    a().place("m", OrderDef::limit(Side::buy, "WINZ25", 1, 127900.0));
    if (!c.fault_first) c.fault();
    see(127900.0);
    EXPECT_EQ(a().order("m").state, c.state);
    EXPECT_EQ(a().net("WINZ25"), c.state == OrderState::filled ? 1 : 0);
    desktop.faults().clear();
    desktop.advance(1s);  // the hang is over
  }
  // A late id: the order trades once it arrives, at the price seen by then.
  start();
  desktop.faults().add(Call::order_placed, Target::process(5100), Occurrence::always(),
                       FaultAction::terminal(FaultAction::Kind::delay_order_id, 3s));
  a().place("m", OrderDef::limit(Side::buy, "WINZ25", 1, 127900.0));
  see(127900.0, 1s);
  EXPECT_EQ(a().order("m").state, OrderState::pending);
  desktop.advance(3s);
  EXPECT_EQ(a().order("m").state, OrderState::filled);
  desktop.faults().clear();
  // And a restarted terminal's memory shows the fill made while it was away.
  start();
  const std::int64_t id = a().place("r", OrderDef::limit(Side::buy, "WINZ25", 1, 127900.0)).profit_id;
  a().restart(2s);
  see(127900.0);
  EXPECT_FALSE(a().running());
  desktop.advance(3s);
  zorvane::vcl::detail::clear_singleton_cache();
  ASSERT_TRUE(a().running());
  EXPECT_EQ(read_order(5100, id)->status, 2);
  EXPECT_EQ(read_net(5100), 1);
}

TEST_F(MarketTest, HoldFreezesThePriceAndResumeMovesItAgain) {
  start(0ms, 800ms, 0.0, {}, true);
  desktop.advance(20s);
  market->hold(true);
  const double frozen = market->price("WINZ25");
  desktop.advance(1s);
  for (int i = 0; i < 60; ++i) {
    desktop.advance(1s);
    ASSERT_EQ(market->price("WINZ25"), frozen);
    ASSERT_EQ(market->seen_price("a", "WINZ25"), frozen);
    ASSERT_EQ(market->seen_price("b", "WINZ25"), frozen);
  }
  market->hold(false);
  bool moved = false;
  for (int i = 0; i < 60 && !moved; ++i) {
    desktop.advance(1s);
    moved = market->price("WINZ25") != frozen;
  }
  EXPECT_TRUE(moved);
}

// The path and the seeded delays as one desktop makes them.
struct PathRun {
  std::vector<double> prices;
  std::chrono::nanoseconds delay{0};
  friend bool operator==(const PathRun&, const PathRun&) = default;
};

PathRun run_market(std::uint64_t desktop_seed, std::optional<std::uint64_t> market_seed) {
  Desktop desktop(desktop_seed);
  ScopedApi installed(desktop);
  ScenarioBuilder b;
  b.terminal("t").pid(5100).account("main", "1001");
  b.market_contract("WINZ25", {.start_price = START});
  b.market_contract("WDOF26", {.start_price = 5150.0, .step = 250ms, .max_ticks = 3});
  if (market_seed) b.market_seed(*market_seed);
  auto scenario = b.build(desktop);
  PathRun r;
  for (int i = 0; i < 400; ++i) {
    desktop.advance(250ms);
    r.prices.push_back(scenario->market()->price("WINZ25"));
    r.prices.push_back(scenario->market()->price("WDOF26"));
  }
  r.delay = scenario->market()->delay("t");
  return r;
}

TEST(MarketPath, TheSameSeedMakesTheSamePathAndDelays) {
  const PathRun first = run_market(3, std::nullopt);
  EXPECT_EQ(run_market(3, std::nullopt), first);
  EXPECT_NE(run_market(4, std::nullopt).prices, first.prices);
  // A market's own seed wins over the desktop's.
  EXPECT_EQ(run_market(4, 99), run_market(5, 99));
  EXPECT_LE(first.delay, Market::MAX_DEFAULT_DELAY);
  // Prices stay on the tick grid.
  for (std::size_t i = 0; i < first.prices.size(); ++i) {
    const double tick = i % 2 == 0 ? 5.0 : 0.5;
    EXPECT_EQ(std::fmod(first.prices[i], tick), 0.0) << first.prices[i];
  }
}

TEST(MarketScenarioFile, TheMarketKeysAreReadIntoTheDefinitionAndTheMarketMadeFromThem) {
  const ScenarioBuilder read = ScenarioBuilder::from_json(R"({
    "market": {"seed": 42, "contracts": {
      "WINZ25": {"start_price": 127000.0, "tick": 5.0, "step_ms": 250, "max_ticks": 4},
      "WDOF26": {"start_price": 5150.0}}},
    "terminals": [{"name": "m", "market_delay_ms": 1200}, {"name": "s"}]})");
  const MarketDef& m = *read.def().market;
  EXPECT_EQ(m.seed, 42u);
  const ContractDef win = m.contracts.at("WINZ25");
  EXPECT_EQ(win.start_price, 127000.0);
  EXPECT_EQ(win.tick, 5.0);
  EXPECT_EQ(win.step, 250ms);
  EXPECT_EQ(win.max_ticks, 4);
  const ContractDef wdo = m.contracts.at("WDOF26");
  EXPECT_EQ(wdo.tick, 0.5);  // the family's
  EXPECT_EQ(wdo.step, 500ms);
  EXPECT_EQ(wdo.max_ticks, 2);
  EXPECT_EQ(read.def().terminals.at(0).market_delay, 1200ms);
  EXPECT_FALSE(read.def().terminals.at(1).market_delay);

  Desktop desktop;
  ScopedApi installed(desktop);
  auto scenario = read.build(desktop);
  ASSERT_NE(scenario->market(), nullptr);
  EXPECT_EQ(scenario->market()->price("WINZ25"), 127000.0);
  EXPECT_EQ(scenario->market()->delay("m"), 1200ms);
  EXPECT_EQ(scenario->terminal("s").def().last_prices.at(u"WDOF26"), 5150.0);
  EXPECT_EQ(ScenarioBuilder::from_json(R"({"terminals": [{"name": "x", "pid": 6000}]})").build(desktop)->market(),
            nullptr);
}

}  // namespace
}  // namespace platform::sim
