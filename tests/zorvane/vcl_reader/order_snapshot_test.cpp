#include "zorvane/vcl_reader/order_snapshot.hpp"

#include <gtest/gtest.h>

namespace zorvane::vcl {
namespace {

// The fifteen fields without default; the other eight take theirs.
OrderSnapshot open_order() {
  return OrderSnapshot{"ID1", "CL1", 10, "123", "Fulano", "WINZ25", 1, 2, 1, 1, 1, 0, 128500.0, 0.0, ""};
}

TEST(OrderSnapshot, LastEightFieldsTakeTheirDefaults) {
  const OrderSnapshot o = open_order();
  EXPECT_EQ(o.close_date, 0.0);
  EXPECT_EQ(o.changing_price, -1.0);
  EXPECT_EQ(o.changing_stop_price, -1.0);
  EXPECT_EQ(o.last_update, 0.0);
  EXPECT_EQ(o.last_event_id, 0);
  EXPECT_EQ(o.oco_type, -1);
  EXPECT_EQ(o.strategy_id, -1);
  EXPECT_FALSE(o.has_strategy_copy);
  EXPECT_FALSE(o.is_native_oco_exit());
}

TEST(OrderSnapshot, IsOpenNeedsLeavesNoCloseDateAndAnOpenStatus) {
  const struct {
    std::int64_t leaves;
    double close_date;
    int status;
    bool open;
  } cases[] = {
      {1, 0.0, 1, true},  {0, 0.0, 1, false}, {-1, 0.0, 1, false}, {1, 45000.5, 1, false},
      {1, 0.0, 2, false}, {1, 0.0, 4, false}, {1, 0.0, 8, false},  {1, 0.0, 0, true},
      {1, 0.0, 3, true},  {5, -0.0, 10, true},
  };
  for (const auto& c : cases) {
    OrderSnapshot o = open_order();
    o.leaves_quantity = c.leaves;
    o.close_date = c.close_date;
    o.status = c.status;
    EXPECT_EQ(o.is_open(), c.open) << c.leaves << " " << c.close_date << " " << c.status;
  }
}

TEST(OrderSnapshot, NativeOcoExitNeedsStrategyWithoutCopyAndOcoTypeZeroOrTwo) {
  const struct {
    std::int64_t strategy_id;
    bool has_copy;
    int oco_type;
    bool native;
  } cases[] = {
      {7, false, 0, true},  {7, false, 2, true},  {0, false, 0, false}, {-1, false, 2, false},
      {7, true, 0, false},  {7, false, 1, false}, {7, false, 3, false}, {7, false, -1, false},
  };
  for (const auto& c : cases) {
    OrderSnapshot o = open_order();
    o.strategy_id = c.strategy_id;
    o.has_strategy_copy = c.has_copy;
    o.oco_type = c.oco_type;
    EXPECT_EQ(o.is_native_oco_exit(), c.native) << c.strategy_id << " " << c.has_copy << " " << c.oco_type;
  }
}

TEST(OrderSnapshot, SideLabel) {
  const struct {
    int side;
    const char* label;
  } cases[] = {{1, "BUY"}, {2, "SELL"}, {0, "UNKNOWN(0)"}, {255, "UNKNOWN(255)"}, {-3, "UNKNOWN(-3)"}};
  for (const auto& c : cases) {
    OrderSnapshot o = open_order();
    o.side = c.side;
    EXPECT_EQ(o.side_label(), c.label);
  }
}

}  // namespace
}  // namespace zorvane::vcl
