// Editing one linked order's price: every route moves that order and no
// other, on a terminal holding other open orders of the same asset at the
// same price, minimised and shown, and reports how it went.
#include <gtest/gtest.h>

#include "zorvane/adapter/edit/edit_fixture.hpp"
#include "zorvane/adapter/order_entry.hpp"

namespace zorvane::adapter::testing {
namespace {

// The target is a sell stop marked at its trigger; another order stands at
// its limit price.
void stop_book(TerminalBuilder& t) {
  t.order("target", sell_stop(127400.0, 127350.0))
      .order("at_its_limit", sell_limit(127350.0))
      .order("other", buy_limit(127000.0));
}
const std::vector<std::string> STOP_BOOK{"target", "at_its_limit", "other"};

struct RouteCase {
  const char* name;
  std::function<void(TerminalBuilder&)> book;
  std::vector<std::string> open_orders;
  bool minimized;
  EditOptions options;
  std::function<void(EditTest&)> arrange;
  double price;
  std::optional<double> stop;
  // The result's entries after pid and profit_id, in order, as text.
  std::vector<std::pair<std::string, std::string>> entries;
  const char* menu;  // the menu whose item was chosen, "" for none
  const char* how;
};

class EditRouteTest : public EditTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(EditRouteTest, MovesExactlyTheLinkedOrderAndReportsTheRoute) {
  const RouteCase& c = GetParam();
  start([&](TerminalBuilder& t) {
    c.book(t);
    t.minimized(c.minimized);
  });
  if (c.arrange) c.arrange(*this);
  log_spin_steps();
  const auto before = prices(c.open_orders);
  const std::int64_t target_id = slave->order("target").profit_id;
  const OrderActionResult result = edit("target", c.price, c.stop, c.options);

  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [key, value] : result.entries()) entries.emplace_back(key, result.text(key));
  std::vector<std::pair<std::string, std::string>> expected{{"pid", std::to_string(SLAVE)},
                                                            {"profit_id", std::to_string(target_id)}};
  expected.insert(expected.end(), c.entries.begin(), c.entries.end());
  EXPECT_EQ(entries, expected);

  const double stop_after = c.stop ? *c.stop : slave->order("target").stop_price;
  expect_only_moved(c.open_orders, before, "target", {c.price, stop_after});
  const auto invoked = slave->menu_invocations();
  if (std::string(c.menu).empty()) {
    EXPECT_TRUE(invoked.empty());
  } else {
    ASSERT_EQ(invoked.size(), 1u);
    EXPECT_EQ(invoked[0].menu, c.menu);
    EXPECT_EQ(invoked[0].caption, u"Editar Ordem");
    EXPECT_EQ(invoked[0].how, c.how);
    EXPECT_EQ(invoked[0].profit_ids, std::vector<std::int64_t>{target_id});
  }
  // The stop is written before the price.
  const std::vector<std::string> written =
      c.stop ? std::vector<std::string>{"PrecoStopEdit", "PrecoEdit"} : std::vector<std::string>{"PrecoEdit"};
  EXPECT_EQ(steps, written);
  EXPECT_EQ(minimized(), c.minimized) << "the window is left as it was";
  EXPECT_TRUE(slave->popups().empty());
  EXPECT_TRUE(slave->dialogs().empty());
  EXPECT_TRUE(slave->editors().empty());
}

const EditOptions BACKGROUND{.background = true};

INSTANTIATE_TEST_SUITE_P(
    Routes, EditRouteTest,
    ::testing::Values(
        RouteCase{"visible through its own marker", own_marker_book, OWN_BOOK, false, {}, nullptr, 127600.0,
                  std::nullopt, {{"price", "127600.0"}, {"stop_price", ""}, {"mode", "visible"}}, "marker", "pointer"},
        RouteCase{"visible through the Order List when the marker is shared", shared_marker_book, SHARED_BOOK, false,
                  {}, nullptr, 127600.0, std::nullopt,
                  {{"price", "127600.0"}, {"stop_price", ""}, {"mode", "visible"}}, "order_list", "pointer"},
        RouteCase{"visible through the Order List when a neighbour marker covers its point",
                  [](TerminalBuilder& t) {
                    own_marker_book(t);
                    t.order("neighbour", buy_limit(127505.0));
                  },
                  {"target", "same_price", "other", "neighbour"}, false, {}, nullptr, 127600.0, std::nullopt,
                  {{"price", "127600.0"}, {"stop_price", ""}, {"mode", "visible"}}, "order_list", "pointer"},
        RouteCase{"visible from minimised through the Order List row on screen", own_marker_book, OWN_BOOK, true, {},
                  nullptr, 127450.0, std::nullopt, {{"price", "127450.0"}, {"stop_price", ""}, {"mode", "visible"}},
                  "order_list", "pointer"},
        RouteCase{"visible from minimised through its marker when its row is scrolled away", own_marker_book, OWN_BOOK,
                  true, {},
                  [](EditTest& t) {
                    for (int i = 0; i < 20; ++i) t.slave->place("f" + std::to_string(i), buy_limit(127000.0 - 5 * i));
                    t.slave->scroll_order_list(0, 10);
                  },
                  127450.0, std::nullopt, {{"price", "127450.0"}, {"stop_price", ""}, {"mode", "visible"}}, "marker",
                  "pointer"},
        RouteCase{"background through its parked marker menu", own_marker_book, OWN_BOOK, true, BACKGROUND, nullptr,
                  127600.0, std::nullopt,
                  {{"price", "127600.0"},
                   {"stop_price", ""},
                   {"popup_parked", "True"},
                   {"mode", "background"},
                   {"method", "graphic_menu"}},
                  "marker", "accessibility"},
        RouteCase{"background asked on a shown terminal runs visibly", own_marker_book, OWN_BOOK, false, BACKGROUND,
                  nullptr, 127600.0, std::nullopt, {{"price", "127600.0"}, {"stop_price", ""}, {"mode", "visible"}},
                  "marker", "pointer"},
        RouteCase{"background falls back to the Order List when the marker is shared", shared_marker_book, SHARED_BOOK,
                  true, BACKGROUND, nullptr, 127600.0, std::nullopt,
                  {{"price", "127600.0"},
                   {"stop_price", ""},
                   {"mode", "visible_fallback"},
                   {"fallback_reason", "Marcador gráfico individual ausente ou ambíguo"}},
                  "order_list", "pointer"},
        RouteCase{"background falls back to the Order List when the menu refuses Editar Ordem", own_marker_book,
                  OWN_BOOK, true, BACKGROUND,
                  [](EditTest& t) { t.slave->options().switches.marker_edit_enabled = false; }, 127600.0, std::nullopt,
                  {{"price", "127600.0"},
                   {"stop_price", ""},
                   {"mode", "visible_fallback"},
                   {"fallback_reason", "Menu não confirmou a ordem individual vinculada"}},
                  "order_list", "pointer"},
        RouteCase{"an editor that shows the order's prices late", own_marker_book, OWN_BOOK, false, {},
                  [](EditTest& t) { t.slave->options().timing.editor_load_delay = 300ms; }, 127600.0, std::nullopt,
                  {{"price", "127600.0"}, {"stop_price", ""}, {"mode", "visible"}}, "marker", "pointer"},
        RouteCase{"from minimised through the confirmation dialog", own_marker_book, OWN_BOOK, true, {},
                  [](EditTest& t) { t.slave->options().switches.confirm_edits = true; }, 127600.0, std::nullopt,
                  {{"price", "127600.0"}, {"stop_price", ""}, {"mode", "visible"}}, "order_list", "pointer"},
        RouteCase{"visible through the confirmation dialog that lingers", own_marker_book, OWN_BOOK, false, {},
                  [](EditTest& t) {
                    t.slave->options().switches.confirm_edits = true;
                    t.slave->options().switches.dialog = platform::sim::DialogMode::stays_visible;
                  },
                  127600.0, std::nullopt, {{"price", "127600.0"}, {"stop_price", ""}, {"mode", "visible"}}, "marker",
                  "pointer"},
        RouteCase{"a stop order's trigger and limit move together, visibly", stop_book, STOP_BOOK, false, {}, nullptr,
                  127250.0, 127300.0, {{"price", "127250.0"}, {"stop_price", "127300.0"}, {"mode", "visible"}},
                  "marker", "pointer"},
        RouteCase{"a stop order's trigger and limit move together, in the background", stop_book, STOP_BOOK, true,
                  BACKGROUND, nullptr, 127250.0, 127300.0,
                  {{"price", "127250.0"},
                   {"stop_price", "127300.0"},
                   {"popup_parked", "True"},
                   {"mode", "background"},
                   {"method", "graphic_menu"}},
                  "marker", "accessibility"},
        RouteCase{"an editor already open for the order is used without a menu", own_marker_book, OWN_BOOK, true,
                  BACKGROUND,
                  [](EditTest& t) {
                    t.slave->open_editor("target");
                    t.desktop.advance(100ms);
                  },
                  127600.0, std::nullopt,
                  {{"price", "127600.0"},
                   {"stop_price", ""},
                   {"popup_parked", "False"},
                   {"mode", "background"},
                   {"method", "graphic_menu"}},
                  "", ""}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return test_name(info.param.name); });

}  // namespace
}  // namespace zorvane::adapter::testing

namespace zorvane::adapter::testing {
namespace {

// A copy sent through the ticket leaves its click's expected effect (a new
// order at its price) pending until the next action on that terminal. An
// edit of that very copy must take the effect first: once the price moved,
// the effect would never show, and the terminal's next cancel or send would
// wait for it in vain.
TEST_F(EditTest, AnEditOfAFreshCopyLeavesNoPendingClickThatBlocksTheNextCancel) {
  start();
  send_order(instance(), "WINZ25", "BUY_LIMIT", std::int64_t{2}, 127000.0);
  desktop.advance(1s);
  const auto placed = slave->orders();
  ASSERT_EQ(placed.size(), 1u);
  const auto read_copy = [&] {
    for (const auto& s : vcl::read_routing_snapshot(SLAVE)) {
      for (const auto& o : s.orders_today) {
        if (o.profit_id == placed[0].profit_id) return o;
      }
    }
    throw std::out_of_range("copy not read");
  };

  edit_limit_order_price(instance(), read_copy(), 127500.0);
  desktop.advance(1s);
  ASSERT_EQ(slave->find_order(placed[0].profit_id)->price, 127500.0);

  const OrderActionResult result = cancel_limit_order(instance(), read_copy(), CancelOptions{true, false});
  EXPECT_EQ(result.text("method"), "only_open_order_button");
  EXPECT_EQ(slave->find_order(placed[0].profit_id)->status, platform::sim::order_status::CANCELLED);
}

}  // namespace
}  // namespace zorvane::adapter::testing
