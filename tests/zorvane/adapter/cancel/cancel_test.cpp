// Cancelling one linked order: every route cancels that order and no other,
// on a terminal holding other open orders of the same asset at the same
// price, minimised and shown, and reports how it went.
#include <gtest/gtest.h>

#include "zorvane/adapter/cancel/cancel_fixture.hpp"

namespace zorvane::adapter::testing {
namespace {

using platform::sim::DialogMode;
using platform::sim::TerminalSwitches;

// The target is the account's only open order; closed orders at its price
// and no position.
void only_order_book(TerminalBuilder& t) {
  OrderSpec cancelled = buy_limit(127500.0);
  cancelled.state = OrderState::cancelled;
  OrderSpec filled = buy_limit(127500.0);
  filled.state = OrderState::filled;
  t.order("target", buy_limit(127500.0)).order("cancelled", cancelled).order("filled", filled);
}

struct RouteCase {
  const char* name;
  std::function<void(TerminalBuilder&)> book;
  std::vector<std::string> open_orders;
  bool minimized;
  CancelOptions options;
  std::function<void(CancelTest&)> arrange;
  // The result's entries after pid and profit_id, in order, as text.
  std::vector<std::pair<std::string, std::string>> entries;
  const char* menu;  // the menu whose item was chosen, "" for the ticket's button
  const char* how;
};

class CancelRouteTest : public CancelTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(CancelRouteTest, CancelsExactlyTheLinkedOrderAndReportsTheRoute) {
  const RouteCase& c = GetParam();
  start([&](TerminalBuilder& t) {
    c.book(t);
    t.minimized(c.minimized);
  });
  if (c.arrange) c.arrange(*this);
  const std::int64_t target_id = slave->order("target").profit_id;
  const OrderActionResult result = cancel("target", c.options);

  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [key, value] : result.entries()) entries.emplace_back(key, result.text(key));
  std::vector<std::pair<std::string, std::string>> expected{{"pid", std::to_string(SLAVE)},
                                                            {"profit_id", std::to_string(target_id)}};
  expected.insert(expected.end(), c.entries.begin(), c.entries.end());
  EXPECT_EQ(entries, expected);

  expect_only_cancelled(c.open_orders, "target");
  const auto invoked = slave->menu_invocations();
  if (std::string(c.menu).empty()) {
    EXPECT_TRUE(invoked.empty());
    EXPECT_EQ(slave->clicks_on(0, "btnCancel"), 1);
  } else {
    ASSERT_EQ(invoked.size(), 1u);
    EXPECT_EQ(invoked[0].menu, c.menu);
    EXPECT_EQ(invoked[0].how, c.how);
    EXPECT_EQ(invoked[0].profit_ids, std::vector<std::int64_t>{target_id});
    EXPECT_EQ(slave->clicks_on(0, "btnCancel"), 0);
  }
  EXPECT_EQ(minimized(), c.minimized) << "the window is left as it was";
  EXPECT_TRUE(slave->popups().empty());
  EXPECT_TRUE(slave->dialogs().empty());
}

const std::vector<std::string> ONLY{"target"};
const std::string BUTTON_REFUSED = "botão: AccessibleActionUnavailable: A ordem não é a única pendente nesta instância";

INSTANTIATE_TEST_SUITE_P(
    Routes, CancelRouteTest,
    ::testing::Values(
        RouteCase{"visible through its own marker", own_marker_book, OWN_BOOK, false, {}, nullptr,
                  {{"status", "cancelled"}, {"mode", "visible"}}, "marker", "accessibility"},
        RouteCase{"visible through the Order List when the marker is shared", shared_marker_book, SHARED_BOOK, false, {},
                  nullptr, {{"status", "cancelled"}, {"mode", "visible"}}, "order_list", "pointer"},
        RouteCase{"visible from minimised through the Order List row on screen", own_marker_book, OWN_BOOK, true, {},
                  nullptr, {{"status", "cancelled"}, {"mode", "visible"}}, "order_list", "pointer"},
        RouteCase{"visible from minimised through its marker when its row is scrolled away", own_marker_book, OWN_BOOK,
                  true, {},
                  [](CancelTest& t) {
                    for (int i = 0; i < 20; ++i) t.slave->place("f" + std::to_string(i), buy_limit(127000.0 - 5 * i));
                    t.slave->scroll_order_list(0, 10);
                  },
                  {{"status", "cancelled"}, {"mode", "visible"}}, "marker", "accessibility"},
        RouteCase{"visible through the Order List when two charts show its marker",
                  [](TerminalBuilder& t) {
                    own_marker_book(t);
                    t.chart("WINZ25");
                  },
                  OWN_BOOK, false, {}, nullptr, {{"status", "cancelled"}, {"mode", "visible"}}, "order_list", "pointer"},
        RouteCase{"background through the ticket's button, shown", only_order_book, ONLY, false, {.background = true},
                  nullptr, {{"status", "cancelled"}, {"method", "only_open_order_button"}, {"mode", "background"}}, "",
                  ""},
        RouteCase{"background through the ticket's button, minimised", only_order_book, ONLY, true,
                  {.background = true}, nullptr,
                  {{"status", "cancelled"}, {"method", "only_open_order_button"}, {"mode", "background"}}, "", ""},
        RouteCase{"background through its parked marker menu", own_marker_book, OWN_BOOK, true, {.background = true},
                  nullptr,
                  {{"status", "cancelled"}, {"popup_parked", "True"}, {"mode", "background"}, {"method", "graphic_menu"}},
                  "marker", "accessibility"},
        RouteCase{"background through its marker menu left on screen", own_marker_book, OWN_BOOK, true,
                  {.background = true}, [](CancelTest& t) { t.desktop.set_windows_kept_on_screen(true); },
                  {{"status", "cancelled"}, {"popup_parked", "False"}, {"mode", "background"}, {"method", "graphic_menu"}},
                  "marker", "accessibility"},
        RouteCase{"background falls back to the visible marker on a shown terminal", own_marker_book, OWN_BOOK, false,
                  {.background = true}, nullptr,
                  {{"status", "cancelled"}, {"mode", "visible_fallback"}, {"fallback_reason", BUTTON_REFUSED}}, "marker",
                  "accessibility"},
        RouteCase{"background falls back to the Order List after both background routes", shared_marker_book, SHARED_BOOK,
                  true, {.background = true}, nullptr,
                  {{"status", "cancelled"},
                   {"mode", "visible_fallback"},
                   {"fallback_reason",
                    BUTTON_REFUSED + "; menu: AccessibleActionUnavailable: Marcador gráfico individual ausente ou ambíguo"}},
                  "order_list", "pointer"},
        RouteCase{"through the confirmation dialog", own_marker_book, OWN_BOOK, true, {.background = true},
                  [](CancelTest& t) { t.slave->options().switches.confirm_cancels = true; },
                  {{"status", "cancelled"}, {"popup_parked", "True"}, {"mode", "background"}, {"method", "graphic_menu"}},
                  "marker", "accessibility"}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return test_name(info.param.name); });

}  // namespace
}  // namespace zorvane::adapter::testing
