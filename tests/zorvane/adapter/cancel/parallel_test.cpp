// Cancels running at once: on two slaves they never take each other's menu
// or the pointer; on one slave they take turns.
#include <gtest/gtest.h>

#include "zorvane/adapter/cancel/cancel_fixture.hpp"

namespace zorvane::adapter::testing {
namespace {

using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::Occurrence;
using platform::sim::Target;
namespace win = platform::win;

using ParallelCancelTest = TwoSlavesTest;

TEST_F(ParallelCancelTest, VisibleCancelsOnTwoSlavesEachTakeTheirOwnMenuAndThePointerInTurn) {
  start_two(own_marker_book);
  // No accessible items: both menus are clicked with the pointer.
  for (const platform::Pid pid : {SLAVE, SECOND})
    on_accessible_menu([](platform::sim::AccObject& menu) { menu.children.clear(); }, pid);
  log_pointer();
  const Instance a = instance_of(*slave);
  const Instance b = instance_of(*second);
  const vcl::OrderSnapshot order_a = snapshot_of(*slave, "target");
  const vcl::OrderSnapshot order_b = snapshot_of(*second, "target");
  auto first = platform::spawn("cancel on slave", [&] { return cancel_limit_order(a, order_a); });
  auto other = platform::spawn("cancel on second", [&] { return cancel_limit_order(b, order_b); });
  EXPECT_EQ(first.get().text("mode"), "visible");
  EXPECT_EQ(other.get().text("mode"), "visible");
  desktop.advance(1s);

  for (Terminal* t : {slave, second}) {
    SCOPED_TRACE(t->name());
    for (const auto& o : t->orders()) EXPECT_EQ(o.state == OrderState::cancelled, o.name == "target") << o.name;
    const auto invoked = t->menu_invocations();
    ASSERT_EQ(invoked.size(), 1u);
    EXPECT_EQ(invoked[0].how, "pointer");
    EXPECT_EQ(invoked[0].profit_ids, std::vector<std::int64_t>{t->order("target").profit_id});
  }
  // Move, press and release, move back: one thread's three, then the other's.
  ASSERT_EQ(pointer_log.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(pointer_log[i], pointer_log[i < 3 ? 0 : 3]) << i;
  EXPECT_NE(pointer_log[0], pointer_log[3]);
}

TEST_F(ParallelCancelTest, BackgroundCancelsOnTwoMinimisedSlavesRunTogetherOnTheirOwnMenus) {
  start_two([](TerminalBuilder& t) {
    own_marker_book(t);
    t.minimized();
  });
  const Instance a = instance_of(*slave);
  const Instance b = instance_of(*second);
  const vcl::OrderSnapshot order_a = snapshot_of(*slave, "target");
  const vcl::OrderSnapshot order_b = snapshot_of(*second, "target");
  const CancelOptions options{.background = true, .allow_visible_fallback = false};
  const auto started = desktop.now();
  auto first = platform::spawn("cancel on slave", [&] { return cancel_limit_order(a, order_a, options); });
  auto other = platform::spawn("cancel on second", [&] { return cancel_limit_order(b, order_b, options); });
  EXPECT_EQ(first.get().text("method"), "graphic_menu");
  EXPECT_EQ(other.get().text("method"), "graphic_menu");
  // Neither waited for the other: together they took about one cancel's time.
  EXPECT_LT(desktop.now() - started, 600ms);
  desktop.advance(1s);
  for (Terminal* t : {slave, second}) {
    for (const auto& o : t->orders()) EXPECT_EQ(o.state == OrderState::cancelled, o.name == "target") << o.name;
    ASSERT_EQ(t->menu_invocations().size(), 1u);
    EXPECT_EQ(t->menu_invocations()[0].profit_ids, std::vector<std::int64_t>{t->order("target").profit_id});
  }
}

TEST_F(ParallelCancelTest, TwoCancelsOnOneSlaveTakeTurnsSoNeitherTakesTheOthersMenu) {
  start([](TerminalBuilder& t) {
    own_marker_book(t);
    t.minimized();
  });
  const CancelOptions options{.background = true, .allow_visible_fallback = false};
  const vcl::OrderSnapshot target = snapshot("target");
  const vcl::OrderSnapshot other_order = snapshot("other");
  auto first = platform::spawn("cancel target", [&] { return cancel_limit_order(instance(), target, options); });
  desktop.advance(5ms);
  auto other = platform::spawn("cancel other", [&] { return cancel_limit_order(instance(), other_order, options); });
  EXPECT_EQ(first.get().text("method"), "graphic_menu");
  EXPECT_EQ(other.get().text("method"), "graphic_menu");
  expect_only_cancelled({"same_price"}, "");
  EXPECT_EQ(state("target"), OrderState::cancelled);
  EXPECT_EQ(state("other"), OrderState::cancelled);
  // The second right click comes only once the first menu was used.
  const auto right_clicks = posts(win::WM_RBUTTONDOWN);
  const auto invoked = slave->menu_invocations();
  ASSERT_EQ(right_clicks.size(), 2u);
  ASSERT_EQ(invoked.size(), 2u);
  EXPECT_LT(right_clicks[0].at, invoked[0].at);
  EXPECT_LT(invoked[0].at, right_clicks[1].at);
  EXPECT_LT(right_clicks[1].at, invoked[1].at);
  EXPECT_EQ(invoked[0].profit_ids, std::vector<std::int64_t>{target.profit_id});
  EXPECT_EQ(invoked[1].profit_ids, std::vector<std::int64_t>{other_order.profit_id});
}

}  // namespace
}  // namespace zorvane::adapter::testing
