// Edits running at once on two slaves never take each other's menu, editor
// or pointer; each moves its own order only.
#include <gtest/gtest.h>

#include "zorvane/adapter/edit/edit_fixture.hpp"

namespace zorvane::adapter::testing {
namespace {

class ParallelEditTest : public TwoSlavesTest {
 public:
  // Both slaves' targets to 127600 at once.
  std::pair<OrderActionResult, OrderActionResult> edit_both(EditOptions options) {
    const Instance a = instance_of(*slave);
    const Instance b = instance_of(*second);
    const vcl::OrderSnapshot order_a = snapshot_of(*slave, "target");
    const vcl::OrderSnapshot order_b = snapshot_of(*second, "target");
    auto first = platform::spawn("edit on slave",
                                 [&] { return edit_limit_order_price(a, order_a, 127600.0, std::nullopt, options); });
    auto other = platform::spawn("edit on second",
                                 [&] { return edit_limit_order_price(b, order_b, 127600.0, std::nullopt, options); });
    auto result = std::pair{first.get(), other.get()};
    desktop.advance(1s);
    return result;
  }
  void expect_each_moved_its_own(const char* how) {
    for (Terminal* t : {slave, second}) {
      SCOPED_TRACE(t->name());
      for (const auto& o : t->orders()) {
        EXPECT_TRUE(o.is_open()) << o.name;
        EXPECT_EQ(o.price == 127600.0, o.name == "target") << o.name;
      }
      const auto invoked = t->menu_invocations();
      ASSERT_EQ(invoked.size(), 1u);
      EXPECT_EQ(invoked[0].how, how);
      EXPECT_EQ(invoked[0].profit_ids, std::vector<std::int64_t>{t->order("target").profit_id});
      EXPECT_TRUE(t->editors().empty());
    }
  }
};

TEST_F(ParallelEditTest, VisibleEditsOnTwoSlavesEachTakeTheirOwnMenuAndThePointerInTurn) {
  start_two(own_marker_book);
  log_pointer();
  const auto [a, b] = edit_both({});
  EXPECT_EQ(a.text("mode"), "visible");
  EXPECT_EQ(b.text("mode"), "visible");
  expect_each_moved_its_own("pointer");
  // Move, press and release, move back: one thread's three, then the other's.
  ASSERT_EQ(pointer_log.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(pointer_log[i], pointer_log[i < 3 ? 0 : 3]) << i;
  EXPECT_NE(pointer_log[0], pointer_log[3]);
}

TEST_F(ParallelEditTest, BackgroundEditsOnTwoMinimisedSlavesRunTogetherOnTheirOwnMenus) {
  start_two([](TerminalBuilder& t) {
    own_marker_book(t);
    t.minimized();
  });
  const auto started = desktop.now();
  const auto [a, b] = edit_both({.background = true, .allow_visible_fallback = false});
  EXPECT_EQ(a.text("method"), "graphic_menu");
  EXPECT_EQ(b.text("method"), "graphic_menu");
  // Neither waited for the other: together they took about one edit's time,
  // 250 ms here (the second after both is the helper's wait).
  EXPECT_LT(desktop.now() - started, 1s + 400ms);
  expect_each_moved_its_own("accessibility");
}

}  // namespace
}  // namespace zorvane::adapter::testing
