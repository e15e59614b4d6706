// The terminal's order book as its memory shows it: each state of an
// order's life, edits and cancels answered late or refused, ids late or
// never, the terminal's own OCO exits, fills moving the net.
#include <gtest/gtest.h>

#include "platform/sim/terminal_fixture.hpp"

namespace platform::sim {
namespace {

using namespace std::chrono_literals;
using testing::TerminalTest;
using zorvane::vcl::OrderSnapshot;

class OrderLifeTest : public TerminalTest {};

TEST_F(OrderLifeTest, EachStateOfAnOrdersLifeShowsInMemoryAsTheReaderJudgesIt) {
  TerminalTiming timing;
  timing.id_delay = 200ms;
  start([&](TerminalBuilder& t) { t.timing(timing).position("WINZ25", 0); });
  const std::int64_t id = terminal->place("m1", OrderDef::limit(Side::buy, "WINZ25", 3, 127500.0)).profit_id;
  EXPECT_GE(id, 1001);

  const struct {
    const char* step;
    std::function<void()> act;
    int status;
    bool has_id;
    std::int64_t leaves, traded, net;
    bool open;
  } steps[] = {
      {"placed: pending without id", [] {}, 10, false, 3, 0, 0, true},
      {"the id arrives", [&] { settle(250ms); }, 0, true, 3, 0, 0, true},
      {"partly filled", [&] { terminal->partial_fill("m1", 2); }, 1, true, 1, 2, 2, true},
      {"filled", [&] { terminal->fill("m1"); }, 2, true, 0, 3, 3, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    s.act();
    const auto o = read_order(id);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->status, s.status);
    EXPECT_EQ(!o->order_id.empty(), s.has_id);
    EXPECT_EQ(o->leaves_quantity, s.leaves);
    EXPECT_EQ(o->traded_quantity, s.traded);
    EXPECT_EQ(o->is_open(), s.open);
    EXPECT_EQ(terminal->net("WINZ25"), s.net);
    EXPECT_EQ(o->close_date != 0.0, !s.open);
  }
}

TEST_F(OrderLifeTest, AnEditShowsItsChangingPricesUntilTheBrokerAnswers) {
  const struct {
    const char* name;
    OrderDef order;
    double price;
    std::optional<double> stop;
    bool rejected;
    bool filled_meanwhile;
    double price_after, stop_after;
    const char* last;
  } cases[] = {
      {"limit accepted", OrderDef::limit(Side::buy, "WINZ25", 1, 127500.0), 127600.0, std::nullopt, false, false,
       127600.0, 0.0, "edit accepted"},
      {"stop accepted", OrderDef::stop(Side::buy, "WINZ25", 1, 128600.0, 128650.0), 128700.0, 128690.0, false, false,
       128700.0, 128690.0, "edit accepted"},
      {"rejected keeps the old prices", OrderDef::limit(Side::sell, "WINZ25", 1, 128500.0), 128400.0, std::nullopt, true,
       false, 128500.0, 0.0, "edit rejected"},
      {"filled before the answer", OrderDef::limit(Side::buy, "WINZ25", 1, 127500.0), 127600.0, std::nullopt, false,
       true, 127500.0, 0.0, "edit rejected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    const std::int64_t id = terminal->place("m", c.order).profit_id;
    if (c.rejected) {
      desktop.faults().add(Call::order_modified, Target::process(PID), Occurrence::always(),
                           FaultAction::terminal(FaultAction::Kind::reject_order));
    }
    terminal->edit("m", c.price, c.stop);
    const auto pending = read_order(id);
    EXPECT_EQ(pending->changing_price, c.price);
    EXPECT_EQ(pending->changing_stop_price, c.stop.value_or(0.0));
    EXPECT_EQ(pending->price, c.order.price);
    if (c.filled_meanwhile) terminal->fill("m");
    settle(150ms);
    const auto answered = read_order(id);
    EXPECT_EQ(answered->changing_price, 0.0);
    EXPECT_EQ(answered->changing_stop_price, 0.0);
    EXPECT_EQ(answered->price, c.price_after);
    EXPECT_EQ(answered->stop_price, c.stop_after);
    EXPECT_EQ(terminal->order("m").history.back().what, c.last);
    desktop.faults().clear();
  }
}

TEST_F(OrderLifeTest, ACancelClosesWithStatusFourOrIsRefusedAndStaysOpen) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "accepted");
    start();
    const std::int64_t id = terminal->place("m", OrderDef::limit(Side::buy, "WINZ25", 2, 127500.0)).profit_id;
    if (refused) {
      desktop.faults().add(Call::order_modified, Target::process(PID), Occurrence::always(),
                           FaultAction::terminal(FaultAction::Kind::reject_order));
    }
    terminal->cancel("m");
    EXPECT_TRUE(read_order(id)->is_open()) << "not before the broker answers";
    settle(150ms);
    const OrderSnapshot o = *read_order(id);
    EXPECT_EQ(o.is_open(), refused);
    EXPECT_EQ(o.status, refused ? 0 : 4);
    EXPECT_EQ(o.leaves_quantity, refused ? 2 : 0);
    desktop.faults().clear();
  }
}

TEST_F(OrderLifeTest, TheBrokersIdComesWithTheOrderLateOrNeverAsTheFaultPlanSays) {
  const struct {
    const char* name;
    std::chrono::nanoseconds id_delay;
    std::optional<FaultRule> rule;
    std::chrono::nanoseconds shows_after;  // none after 10 s: never
    int status_at_the_end;
  } cases[] = {
      {"with the order", 0ms, std::nullopt, 0ms, 0},
      {"after the id delay", 300ms, std::nullopt, 300ms, 0},
      {"delayed by a rule", 0ms,
       FaultRule{Call::order_id, Target::process(PID), Occurrence::always(),
                 FaultAction::terminal(FaultAction::Kind::delay_order_id, 1s)},
       1s, 0},
      {"withheld when the order is placed", 0ms,
       FaultRule{Call::order_placed, Target::process(PID), Occurrence::always(),
                 FaultAction::terminal(FaultAction::Kind::withhold_order_id)},
       10s, 10},
      {"withheld by a rule on a post before the order", 0ms,
       FaultRule{Call::post_message, Target::process(PID), Occurrence::always(),
                 FaultAction::terminal(FaultAction::Kind::withhold_order_id)},
       10s, 10},
      {"rejected", 0ms,
       FaultRule{Call::order_placed, Target::process(PID), Occurrence::always(),
                 FaultAction::terminal(FaultAction::Kind::reject_order)},
       10s, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalTiming timing;
    timing.id_delay = c.id_delay;
    start([&](TerminalBuilder& t) { t.timing(timing); });
    if (c.rule) desktop.faults().add(*c.rule);
    desktop.post_message_w(terminal->main_window(), win::WM_NULL, 0, 0);
    const auto placed_at = desktop.now();
    const std::int64_t id = terminal->place("m", OrderDef::limit(Side::buy, "WINZ25", 1, 127500.0)).profit_id;
    while (read_order(id)->order_id.empty() && desktop.now() - placed_at < 10s) desktop.advance(10ms);
    const auto waited = desktop.now() - placed_at;
    if (c.shows_after < 10s) {
      EXPECT_GE(waited, c.shows_after);
      EXPECT_LT(waited, c.shows_after + 20ms);
    } else {
      EXPECT_TRUE(read_order(id)->order_id.empty());
    }
    EXPECT_EQ(read_order(id)->status, c.status_at_the_end);
    desktop.faults().clear();
  }
}

TEST_F(OrderLifeTest, OcoExitsAreTheTerminalsOwnAndOneFilledCancelsTheOther) {
  start();
  terminal->place("m1", OrderDef::limit(Side::buy, "WINZ25", 2, 127500.0));
  terminal->fill("m1");
  terminal->oco_exit("m1", 128500.0, 127000.0);
  const OrderSnapshot take = *read_order(terminal->order("m1.take").profit_id);
  const OrderSnapshot stop = *read_order(terminal->order("m1.stop").profit_id);
  for (const OrderSnapshot* o : {&take, &stop}) {
    EXPECT_TRUE(o->is_native_oco_exit());
    EXPECT_TRUE(o->is_open());
    EXPECT_EQ(o->side, 2);
    EXPECT_EQ(o->leaves_quantity, 2);
  }
  EXPECT_EQ(take.order_type, 2);
  EXPECT_EQ(stop.order_type, 4);
  EXPECT_EQ(stop.stop_price, 127000.0);
  terminal->fill("m1.take");
  EXPECT_EQ(read_order(stop.profit_id)->status, 4);
  EXPECT_EQ(terminal->net("WINZ25"), 0);
}

TEST_F(OrderLifeTest, AMarketOrderFillsAtOnceAndMovesTheNetAfterTheFillDelay) {
  TerminalTiming timing;
  timing.fill_delay = 1s;
  start([&](TerminalBuilder& t) { t.timing(timing); });
  OrderDef sell;
  sell.side = Side::sell;
  sell.quantity = 3;
  const std::int64_t id = terminal->market("mk", sell).profit_id;
  const OrderSnapshot o = *read_order(id);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.order_type, 1);
  EXPECT_EQ(o.price, 128000.0);
  EXPECT_EQ(o.traded_quantity, 3);
  EXPECT_EQ(terminal->net("WINZ25"), 0);
  settle(1s);
  EXPECT_EQ(terminal->net("WINZ25"), -3);
}

}  // namespace
}  // namespace platform::sim
