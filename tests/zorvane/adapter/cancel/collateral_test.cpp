// A cancel whose click reaches another order than the linked one: the
// selected row or the marker changes between the last check and the
// terminal handling the click, or an order of the asset arrives before the
// broad button is handled. Caught just before the press when it can be;
// otherwise the other order turned cancelled is named and copying pauses.
#include <gtest/gtest.h>

#include <set>

#include "zorvane/adapter/cancel/cancel_fixture.hpp"

namespace zorvane::adapter::testing {
namespace {

using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::Occurrence;
using platform::sim::OrderListSort;
using platform::sim::Target;
namespace win = platform::win;

// The target is the account's only open order.
void only_order_book(TerminalBuilder& t) { t.order("target", buy_limit(127500.0)); }
// Rows: a new order's row goes on top and the rows below move down, the
// selection staying at its index.
void list_book(TerminalBuilder& t) {
  t.order("above", buy_limit(127600.0)).order("target", buy_limit(127500.0)).order("below", buy_limit(127400.0));
  platform::sim::TerminalSwitches s;
  s.order_list_sort = OrderListSort::newest_first;
  t.switches(s);
}

class CollateralTest : public CancelTest {
 public:
  // The user places an order in the slave by hand when `call` is made (the
  // nth time), and notes which order the Order List's selection shows then.
  void user_places_on(Call call, Target target, OrderDef def, std::uint64_t nth = 1) {
    desktop.faults().add(call, std::move(target), Occurrence::nth(nth),
                         FaultAction::run([this, def](const platform::sim::CallInfo&) {
                           slave->place("manual", def);
                           const auto list = slave->order_list();
                           if (list.selected_row >= 0 && static_cast<std::size_t>(list.selected_row) < list.rows.size())
                             under_selection = list.rows[static_cast<std::size_t>(list.selected_row)];
                         }));
  }
  std::string also_cancelled(std::int64_t id) {
    return "RuntimeError: Cancelamento atingiu também a ordem " + std::to_string(id) + " (WINZ25); cópia pausada";
  }
  std::int64_t under_selection = 0;
};

TEST_F(CollateralTest, AClickThatReachesAnotherOrderIsRefusedBeforeThePressOrNamesTheOrderItCancelled) {
  const struct {
    const char* name;
    std::function<void(TerminalBuilder&)> book;
    bool minimized;
    bool list_only;
    CancelOptions options;
    std::function<void(CollateralTest&)> arrange;
    // The error; "manual" names the order placed by hand, "selected" the
    // one the Order List's selection showed then.
    std::string error;
    std::string cancelled;
  } cases[] = {
      {"a row joins the Order List above the target while the pointer rests on the item", list_book, false, true, {},
       [](CollateralTest& t) { t.user_places_on(Call::set_cursor_pos, Target::any(), buy_limit(127000.0)); },
       "RuntimeError: Menu abriu sem selecionar a ordem vinculada", ""},
      {"a row joins the Order List above the target after the press, before the terminal handles it", list_book,
       false, true, {},
       [](CollateralTest& t) { t.user_places_on(Call::send_input, Target::any(), buy_limit(127000.0)); }, "selected",
       "selected"},
      {"an order at the target's price joins its marker while the shown menu's item is invoked", own_marker_book,
       false, false, {},
       [](CollateralTest& t) {
         t.user_places_on(Call::accessible_object_from_window, Target::process(SLAVE), buy_limit(127500.0));
       },
       "manual", "manual"},
      {"an order at the target's price joins its marker while the parked menu's item is invoked", own_marker_book,
       true, false, {.background = true},
       [](CollateralTest& t) {
         t.user_places_on(Call::accessible_object_from_window, Target::process(SLAVE), buy_limit(127500.0));
       },
       "manual", "manual"},
      {"an order of the asset arrives before the ticket's broad button is handled", only_order_book, false, false,
       {.background = true},
       [](CollateralTest& t) {
         t.user_places_on(Call::post_message, Target::process(SLAVE).with_message(win::WM_LBUTTONUP),
                          buy_limit(127000.0));
       },
       "manual", "manual"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start([&](TerminalBuilder& t) {
      c.book(t);
      t.minimized(c.minimized);
    });
    if (c.list_only) list_only_pids::add(SLAVE);
    under_selection = 0;
    c.arrange(*this);
    const std::string error = error_of([&] { cancel("target", c.options); });
    desktop.advance(1s);
    const auto id_of = [&](const std::string& who) {
      return who == "selected" ? under_selection : slave->order(who).profit_id;
    };
    EXPECT_EQ(error, c.error == "manual" || c.error == "selected" ? also_cancelled(id_of(c.error)) : c.error);
    for (const auto& o : slave->orders()) {
      const bool expected = !c.cancelled.empty() && o.profit_id == id_of(c.cancelled);
      const bool target_too = o.name == "target" && c.cancelled == "manual";
      EXPECT_EQ(o.state == OrderState::cancelled, expected || target_too) << o.name;
    }
  }
}

// The copy fills just after the press on its Order List row, before the
// terminal handles it, and the user's order below takes its row. With his
// order next to the copy's row, the copy's own chart marker is taken
// whenever it has one, on a terminal reached through the Order List too.
TEST_F(CollateralTest, ACopyNextToTheUsersOwnOrderInTheOrderListIsCancelledByItsOwnMarker) {
  const struct {
    const char* name;
    std::function<void(TerminalBuilder&)> book;
    bool fills_at_the_press;
    const char* menu;
  } cases[] = {
      {"his order is the next row and the copy fills at the press",
       [](TerminalBuilder& t) { t.order("target", buy_limit(127500.0)).order("user", buy_limit(127000.0)); }, true,
       "marker"},
      {"his order is the next row, the copy's marker is shared: the row serves",
       [](TerminalBuilder& t) {
         t.order("target", buy_limit(127500.0)).order("user", buy_limit(127000.0)).order("copy", buy_limit(127500.0));
       },
       false, "order_list"},
      {"a copy of the program's lies between: the row serves",
       [](TerminalBuilder& t) {
         t.order("target", buy_limit(127500.0)).order("copy", buy_limit(127400.0)).order("user", buy_limit(127000.0));
       },
       false, "order_list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.book);
    list_only_pids::add(SLAVE);
    if (c.fills_at_the_press) {
      desktop.faults().add(Call::send_input, Target::any(), Occurrence::nth(1),
                           FaultAction::run([this](const platform::sim::CallInfo&) { slave->fill("target"); }));
    }
    const std::string error =
        error_of([&] { cancel("target", {.foreign_open_orders = {slave->order("user").profit_id}}); });
    desktop.advance(1s);
    EXPECT_EQ(state("user"), OrderState::open);
    const auto menus = slave->menu_invocations();
    ASSERT_FALSE(menus.empty());
    EXPECT_EQ(menus.back().menu, c.menu);
    if (!c.fills_at_the_press) {
      EXPECT_EQ(error, "(no error)");
      EXPECT_EQ(state("target"), OrderState::cancelled);
    }
  }
}

}  // namespace
}  // namespace zorvane::adapter::testing
