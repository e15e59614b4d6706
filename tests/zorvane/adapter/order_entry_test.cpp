#include "zorvane/adapter/order_entry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "zorvane/adapter/ticket_fixture.hpp"

namespace zorvane::adapter {
namespace {

using namespace std::chrono_literals;
using testing::error_of;

class SendOrderTest : public testing::TicketTest {};

// What one operation must leave in the terminal.
struct Placement {
  const char* operation;
  std::int64_t quantity;
  std::optional<double> price;
  std::optional<double> stop_offset;
  // The one new order, or none (market/ZERO: a filled order and the net).
  int side;
  int order_type;
  double order_price;
  double order_stop;
  std::int64_t net_after;  // from a net of +3
};

TEST_F(SendOrderTest, EachOperationLeavesExactlyOneNewOrderWithItsTerms) {
  // WINZ25 last 128000: a buy below and a sell above are limits, a buy above
  // and a sell below are stops (the terminal's rule).
  const Placement cases[] = {
      {"BUY_LIMIT", 2, 127500.0, std::nullopt, 1, 2, 127500.0, 0.0, 3},
      {"SELL_LIMIT", 3, 128500.0, std::nullopt, 2, 2, 128500.0, 0.0, 3},
      {"BUY_STOP", 1, 128600.0, 50.0, 1, 4, 128650.0, 128600.0, 3},
      {"SELL_STOP", 4, 127400.0, 100.0, 2, 4, 127300.0, 127400.0, 3},
      {"BUY_MARKET", 2, std::nullopt, std::nullopt, 1, 1, 128000.0, 0.0, 5},
      {"SELL_MARKET", 5, std::nullopt, std::nullopt, 2, 1, 128000.0, 0.0, -2},
      {"ZERO", 1, std::nullopt, std::nullopt, 2, 1, 128000.0, 0.0, 0},
  };
  for (const Placement& c : cases) {
    SCOPED_TRACE(c.operation);
    auto routing = testing::simulator_routing();
    routing.brokers[0].accounts[0].positions[0].buy_quantity = 3;
    testing::TicketReactionOptions options;
    options.id_delay = 150ms;
    options.fill_delay = 300ms;
    start(testing::winz25_screen(), routing, options);
    const auto before = orders();

    const SendOrderResult r = send_order(instance(), " winz25 ", c.operation, c.quantity, c.price, c.stop_offset);
    EXPECT_EQ(r, (SendOrderResult{PID, "WINZ25", c.operation, c.quantity, c.price,
                                  std::string(button_of(*parse_operation(c.operation)))}));
    settle();

    const auto after = orders();
    ASSERT_EQ(after.size(), before.size() + 1);
    const vcl::OrderSnapshot& o = after.back();
    EXPECT_GT(o.profit_id, 0);
    EXPECT_FALSE(o.order_id.empty());
    EXPECT_EQ(o.asset, "WINZ25");
    EXPECT_EQ(o.side, c.side);
    EXPECT_EQ(o.order_type, c.order_type);
    EXPECT_EQ(o.price, c.order_price);
    EXPECT_EQ(o.stop_price, c.order_stop);
    if (c.order_type == 1) {
      EXPECT_FALSE(o.is_open());
      EXPECT_EQ(o.traded_quantity, std::llabs(c.net_after - 3));
    } else {
      EXPECT_TRUE(o.is_open());
      EXPECT_EQ(o.leaves_quantity, c.quantity);
    }
    EXPECT_EQ(net("WINZ25"), c.net_after);
    ASSERT_EQ(terminal->clicks().size(), 1u);
    EXPECT_EQ(terminal->clicks()[0].button, r.button);
    desktop.destroy_window(instance().hwnd);
    terminal.reset();
    vcl::detail::clear_singleton_cache();
  }
}

}  // namespace
}  // namespace zorvane::adapter
