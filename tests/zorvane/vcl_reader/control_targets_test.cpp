// Every locator on one terminal holding several charts, markers, editors and
// Order Lists at once, in each terminal build.

#include <gtest/gtest.h>

#include <functional>
#include <span>

#include "zorvane/vcl_reader/chart_form_class.hpp"
#include "zorvane/vcl_reader/graphic_orders.hpp"
#include "zorvane/vcl_reader/order_editors.hpp"
#include "zorvane/vcl_reader/order_list.hpp"
#include "zorvane/vcl_reader/order_list_menu.hpp"
#include "zorvane/vcl_reader/routing_snapshot.hpp"
#include "zorvane/vcl_reader/sim_screen_fixture.hpp"
#include "zorvane/vcl_reader/ticket_targets.hpp"

namespace zorvane::vcl {
namespace {

using namespace platform::sim;

RoutingModel routing() {
  SimAccount account;
  account.account_id = u"1234";
  for (const auto& [id, oid, asset] : {std::tuple{101, u"9001", u"WINZ25"}, std::tuple{102, u"9002", u"WINZ25"},
                                       std::tuple{201, u"9101", u"WDOF26"}}) {
    SimOrder o;
    o.profit_id = id;
    o.order_id = oid;
    o.asset = asset;
    o.leaves_quantity = 1;
    o.quantity = 1;
    account.orders_today.push_back(o);
  }
  SimBroker broker;
  broker.id = 15009;
  broker.accounts = {account};
  RoutingModel m;
  m.brokers = {broker};
  return m;
}

ScreenModel terminal() {
  ScreenModel m;
  SimChartForm win = standard_chart(u"WINZ25");
  win.graphics[0].markers = {standard_marker(101, u"9001", 128500.0), standard_marker(102, u"9002", 128000.0)};
  SimChartForm wdo = standard_chart(u"WDOF26");
  wdo.graphics[0].markers = {standard_marker(201, u"9101", 5150.5)};
  SimChartForm win_again = standard_chart(u"WINZ25");
  win_again.chart_trading_visible = false;
  win_again.graphics[0].markers = {standard_marker(101, u"9001", 128500.0)};
  m.charts = {win, wdo, win_again};
  m.editors = {standard_editor({101}, 128500.0, 0.0), standard_editor({201}, 5150.5, 5151.0)};
  // The second list lies under the first where they overlap.
  m.order_lists = {standard_order_list({101, 201}, {100, 100, 700, 500}),
                   standard_order_list({102, 101}, {150, 120, 750, 520})};
  m.order_lists[1].menu->at(8).enabled = false;
  return m;
}

class ControlTargetsTest : public testing::SimScreenTest, public ::testing::WithParamInterface<TerminalBuild> {};

TEST_P(ControlTargetsTest, EveryLocatorFindsExactlyItsTargets) {
  TerminalImageOptions options;
  options.build = GetParam();
  const RoutingModel rm = routing();
  const RenderedScreen r = render(terminal(), options, &rm);

  const auto charts = find_chart_trading_targets(PID);
  ASSERT_EQ(charts.size(), 3u);
  EXPECT_EQ(charts[1].asset, "WDOF26");
  EXPECT_FALSE(charts[2].chart_trading_visible);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(charts[i].form_hwnd, r.charts[i].form.hwnd);

  const auto win = find_graphic_order_targets(PID, "WINZ25");
  ASSERT_EQ(win.size(), 3u);
  EXPECT_EQ(win[0].profit_ids, std::vector<std::int64_t>{101});
  EXPECT_EQ(win[1].profit_ids, std::vector<std::int64_t>{102});
  EXPECT_EQ(win[2].canvas_hwnd, r.charts[2].graphics[0].canvas.hwnd);
  EXPECT_EQ(find_graphic_order_targets(PID, "wdof26").at(0).price, 5150.5);

  const auto editors = find_order_edit_targets(PID);
  ASSERT_EQ(editors.size(), 2u);
  EXPECT_EQ(editors[1].profit_ids, std::vector<std::int64_t>{201});
  EXPECT_EQ(editors[1].stop_spin->current_value, 5151.0);

  // 101 shows in both lists; only the first list's row is uncovered.
  const auto shared = find_order_list_row(PID, 101);
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->grid_hwnd, r.order_lists[0].grid.hwnd);
  EXPECT_EQ(shared->row_index, 0);
  const auto only_second = find_order_list_row(PID, 102);
  ASSERT_TRUE(only_second);
  EXPECT_EQ(only_second->grid_hwnd, r.order_lists[1].grid.hwnd);
  EXPECT_FALSE(find_order_list_row(PID, 999));
  EXPECT_EQ(find_order_list_cancel_button(PID, r.order_lists[1].grid.hwnd)->parent_hwnd, r.order_lists[1].form.hwnd);
  EXPECT_EQ(find_order_list_menu_action(PID, r.order_lists[0].grid.hwnd, "edit"), std::optional<bool>(true));
  EXPECT_EQ(find_order_list_menu_action(PID, r.order_lists[1].grid.hwnd, "edit"), std::optional<bool>(false));

  EXPECT_EQ(inspect_form_class(Instance{PID, 1, "C:\\Profit\\profitchart.exe", "ProfitPro - Conta", r.main_window}),
            "TKoTMDIForm");
  // The routing part is untouched by the screen.
  EXPECT_EQ(read_routing_snapshot(PID).at(0).orders_today.size(), 3u);
}

TEST_P(ControlTargetsTest, ParallelCallsEachUseTheirOwnReader) {
  TerminalImageOptions options;
  options.build = GetParam();
  const RoutingModel rm = routing();
  render(terminal(), options, &rm);
  std::vector<platform::Thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.push_back(desktop.start_thread("reader " + std::to_string(t), [&] {
      for (int i = 0; i < 10; ++i) {
        if (find_chart_trading_targets(PID).size() == 3 && find_graphic_order_targets(PID, "WINZ25").size() == 3 &&
            find_order_list_row(PID, 101).has_value()) {
          ++good;
        }
      }
    }));
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 40);
}

// The answer the call gives now, and a check that a later call gives it again.
template <typename Call>
std::function<bool()> gives_again(Call call) {
  return [call, expected = call()] { return call() == expected; };
}

TEST_P(ControlTargetsTest, ClassTestAndFieldMapComeFromOneReadOfTheClassPointer) {
  TerminalImageOptions options;
  options.build = GetParam();
  const RoutingModel rm = routing();
  const RenderedScreen r = render(terminal(), options, &rm);
  const Address no_fields = layout().class_vmt("TObject");
  const platform::Hwnd first_grid = r.order_lists[0].grid.hwnd;
  // An object whose memory is freed and reused between two reads of its
  // class pointer: a second read would give another class's (empty) fields
  // to an object that passed the class test.
  const struct Case {
    const char* name;
    Address object;
    std::function<bool()> same_answer;
  } cases[] = {
      {"chart form", r.charts[0].form.object, gives_again([] { return find_chart_trading_targets(PID); })},
      {"strategy combo box", r.charts[0].strategy, gives_again([] { return find_chart_trading_targets(PID); })},
      {"chart form of the markers", r.charts[0].form.object,
       gives_again([] { return find_graphic_order_targets(PID, "WINZ25"); })},
      {"marker", r.charts[0].graphics[0].markers[0].object,
       gives_again([] { return find_graphic_order_targets(PID, "WINZ25"); })},
      {"order editor", r.editors[0].form.object, gives_again([] { return find_order_edit_targets(PID); })},
      {"Order List form of a row", r.order_lists[0].form.object,
       gives_again([] { return find_order_list_row(PID, 201); })},
      {"Order List form of a button", r.order_lists[0].form.object,
       gives_again([=] { return find_order_list_cancel_button(PID, first_grid); })},
      {"Order List form of a menu", r.order_lists[0].form.object,
       gives_again([=] { return find_order_list_menu_action(PID, first_grid, "cancel"); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t original = 0;
    process.memory.read(c.object, std::span(reinterpret_cast<std::uint8_t*>(&original), 8));
    int reads = 0;
    const auto reuse = desktop.faults().add(
        Call::read_memory, Target::address(c.object), Occurrence::always(), FaultAction::run([&](const CallInfo& read) {
          if (read.size == 8 && ++reads == 2) process.memory.write_u64(c.object, no_fields);
        }));
    EXPECT_TRUE(c.same_answer());
    EXPECT_EQ(reads, 1) << "the class pointer is read once";
    desktop.faults().remove(reuse);
    process.memory.write_u64(c.object, original);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, ControlTargetsTest,
                         ::testing::Values(TerminalBuild::first_known_globals, TerminalBuild::second_known_globals,
                                           TerminalBuild::globals_found_by_scan),
                         testing::build_test_name);

}  // namespace
}  // namespace zorvane::vcl
