// The confirmation dialog of a cancel and the terminal's minimised main
// window, as Windows has them: a dialog shown while the terminal is
// minimised shows and is pressed (through its button's command when the
// inactive dialog ignores BM_CLICK), and the terminal ends minimised; a
// dialog open when the terminal is minimised hides with it, is never
// pressed, and the wait fails, leaving it for the user.
#include <gtest/gtest.h>

#include "zorvane/adapter/cancel/cancel_fixture.hpp"

namespace zorvane::adapter::testing {
namespace {

using platform::sim::TerminalSwitches;
namespace win = platform::win;

TEST_F(CancelTest, ADialogShownOverTheMinimisedTerminalIsPressedAndTheTerminalIsMinimisedAgain) {
  const auto one_order = [](TerminalBuilder& t) { t.order("target", buy_limit(127500.0)); };
  const struct {
    const char* name;
    std::function<void(TerminalBuilder&)> book;
    bool inactive_ignores_click;
    CancelOptions options;
    const char* mode;
    const char* method;
    int commands;
  } cases[] = {
      {"the only open order's button", one_order, false, {.background = true}, "background", "only_open_order_button",
       0},
      {"the only open order's button, an inactive dialog", one_order, true, {.background = true}, "background",
       "only_open_order_button", 1},
      {"the marker menu in the background, an inactive dialog", own_marker_book, true, {.background = true},
       "background", "graphic_menu", 1},
      {"the visible route, an inactive dialog", own_marker_book, true, {}, "visible", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalSwitches s;
    s.confirm_cancels = true;
    s.ok_click_needs_active_dialog = c.inactive_ignores_click;
    start([&](TerminalBuilder& t) {
      c.book(t);
      t.minimized().switches(s);
    });
    std::vector<std::string> names;
    for (const auto& o : slave->orders()) names.push_back(o.name);
    const OrderActionResult result = cancel("target", c.options);
    EXPECT_EQ(result.text("mode"), c.mode);
    EXPECT_EQ(result.text("method"), c.method);
    EXPECT_EQ(ok_presses(), 1);
    EXPECT_EQ(command_presses(), c.commands);
    EXPECT_TRUE(slave->dialogs().empty());
    EXPECT_TRUE(minimized());
    const auto shows = desktop.show_window_calls();
    ASSERT_FALSE(shows.empty());
    EXPECT_EQ(shows.back(), (std::pair<Hwnd, std::int32_t>{slave->main_window(), win::SW_MINIMIZE}));
    expect_only_cancelled(names, "target");
  }
}

TEST_F(CancelTest, ADialogOpenWhenTheTerminalIsMinimisedHidesWithItAndIsNeverPressedAgain) {
  const struct {
    const char* name;
    std::function<void(TerminalSwitches&)> switches;
    std::function<void(CancelTest&)> minimise;  // arranges the user's minimise
    int presses;
  } cases[] = {
      {"minimised while its OK is still disabled",
       [](TerminalSwitches& s) { s.ok_enabled_after = 1s; },
       [](CancelTest& t) {
         t.on_post(win::WM_LBUTTONUP, [&t] {
           t.desktop.set_timer(t.slave->ui_thread(), 300ms, [&t] { t.slave->minimize(); });
         });
       },
       0},
      {"minimised right after a BM_CLICK the inactive dialog ignored",
       [](TerminalSwitches& s) { s.ok_click_needs_active_dialog = true; },
       [](CancelTest& t) {
         t.desktop.faults().add(platform::sim::Call::send_message,
                                platform::sim::Target::process(SLAVE).with_message(win::BM_CLICK),
                                platform::sim::Occurrence::always(),
                                platform::sim::FaultAction::run([&t](const platform::sim::CallInfo&) {
                                  t.desktop.set_timer(t.slave->ui_thread(), 10ms, [&t] { t.slave->minimize(); });
                                }));
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalSwitches s;
    s.confirm_cancels = true;
    c.switches(s);
    start([&](TerminalBuilder& t) { t.order("target", buy_limit(127500.0)).switches(s); });
    c.minimise(*this);
    EXPECT_EQ(error_of([&] { cancel("target", {.background = true}); }),
              "RuntimeError: Profit não confirmou o cancelamento individual; cópia pausada");
    EXPECT_EQ(ok_presses(), c.presses);
    EXPECT_EQ(command_presses(), 0) << "not pressed the second way while hidden";
    EXPECT_TRUE(minimized());
    ASSERT_EQ(slave->dialogs().size(), 1u);
    const Hwnd dialog = slave->dialogs()[0];
    EXPECT_EQ(desktop.is_window_visible(dialog), 0);
    EXPECT_EQ(state("target"), OrderState::open);
    // Back with the terminal, for the user to answer.
    slave->restore();
    EXPECT_EQ(desktop.is_window_visible(dialog), 1);
    EXPECT_EQ(state("target"), OrderState::open);
  }
}

TEST_F(CancelTest, ADialogHiddenWithTheTerminalBeforeTheCancelIsLeftAloneWhenItShowsAgain) {
  start([](TerminalBuilder& t) { t.order("target", buy_limit(127500.0)); });
  // Another's confirmation, open when the user minimised the terminal.
  platform::sim::WindowDef def;
  def.pid = SLAVE;
  def.class_name = u"TConfirmationRoteamentoForm";
  def.owner = slave->main_window();
  def.rect = {700, 400, 1000, 560};
  const Hwnd foreign = desktop.add_window(def);
  desktop.add_child(foreign, u"TButton", u"OK");
  slave->minimize();
  ASSERT_EQ(desktop.is_window_visible(foreign), 0);
  // The user brings the terminal back as the cancel is given: the dialog
  // shows through the whole wait.
  bool shown = false;
  on_post(win::WM_LBUTTONDOWN, [&] {
    slave->restore();
    shown = desktop.is_window_visible(foreign) != 0;
  });
  const OrderActionResult result = cancel("target", {.background = true});
  EXPECT_TRUE(shown);
  EXPECT_EQ(result.text("status"), "cancelled");
  EXPECT_TRUE(minimized()) << "minimised again, as the cancel began";
  EXPECT_EQ(ok_presses(), 0) << "never pressed";
  EXPECT_EQ(command_presses(), 0);
}

}  // namespace
}  // namespace zorvane::adapter::testing
