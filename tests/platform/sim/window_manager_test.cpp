#include <gtest/gtest.h>

#include <vector>

#include "platform/sim/desktop/desktop.hpp"
#include "platform/win_constants.hpp"

namespace platform::sim {
namespace {

using namespace platform::win;
using namespace std::chrono_literals;

class WindowManagerTest : public ::testing::Test {
 protected:
  Desktop desktop;
  ScopedApi installed{desktop};

  Hwnd top(Rect rect, Hwnd owner = 0, bool topmost = false, ThreadId thread = 0) {
    WindowDef def;
    def.pid = 7;
    def.thread = thread;
    def.class_name = u"TForm";
    def.rect = rect;
    def.owner = owner;
    def.topmost = topmost;
    return desktop.add_window(def);
  }
  Hwnd child(Hwnd parent, Rect rect) {
    WindowDef def;
    def.pid = 7;
    def.class_name = u"TPanel";
    def.parent = parent;
    def.rect = rect;
    return desktop.add_window(def);
  }
  std::vector<Hwnd> z_order() {
    std::vector<Hwnd> order;
    desktop.enum_windows([&](Hwnd h) { return order.push_back(h), 1; });
    return order;
  }
};

TEST_F(WindowManagerTest, NewTopLevelWindowsGoOnTopAndTopmostOnesStayAbove) {
  const Hwnd first = top({0, 0, 100, 100});
  const Hwnd pinned = top({0, 0, 100, 100}, 0, true);
  const Hwnd second = top({0, 0, 100, 100});
  EXPECT_EQ(z_order(), (std::vector<Hwnd>{pinned, second, first}));
  EXPECT_EQ(desktop.window_from_point({50, 50}), pinned);

  // SetForegroundWindow raises within its band; a topmost window stays above.
  EXPECT_EQ(desktop.set_foreground_window(first), 1);
  EXPECT_EQ(z_order(), (std::vector<Hwnd>{pinned, first, second}));
  EXPECT_EQ(desktop.set_window_pos(pinned, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE), 1);
  EXPECT_EQ(z_order(), (std::vector<Hwnd>{pinned, first, second}));
  desktop.set_foreground_window(second);
  EXPECT_EQ(z_order(), (std::vector<Hwnd>{second, pinned, first}));
  EXPECT_EQ(desktop.set_window_pos(first, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE), 1);
  desktop.set_foreground_window(second);
  EXPECT_EQ(z_order(), (std::vector<Hwnd>{first, second, pinned}));
  EXPECT_EQ(desktop.window_from_point({50, 50}), first);
}

TEST_F(WindowManagerTest, AMinimisedWindowLiesAtMinus32000AndIsNeverHit) {
  const Hwnd form = top({100, 100, 500, 400});
  const Hwnd panel = child(form, {120, 150, 220, 250});
  const Hwnd behind = top({0, 0, 800, 600});
  desktop.set_foreground_window(form);
  ASSERT_EQ(desktop.window_from_point({150, 200}), panel);

  desktop.show_window(form, SW_MINIMIZE);
  Rect r;
  ASSERT_EQ(desktop.get_window_rect(form, &r), 1);
  EXPECT_EQ(r, (Rect{-32000, -32000, -31840, -31972}));
  ASSERT_EQ(desktop.get_window_rect(panel, &r), 1);
  EXPECT_EQ(r, (Rect{-31980, -31950, -31880, -31850}));  // where its parent lies now
  EXPECT_EQ(desktop.window_from_point({150, 200}), behind);
  EXPECT_EQ(desktop.window_from_point({-31990, -31990}), 0u);
  EXPECT_EQ(desktop.get_foreground_window(), 0u);

  desktop.show_window(form, SW_RESTORE);
  ASSERT_EQ(desktop.get_window_rect(form, &r), 1);
  EXPECT_EQ(r, (Rect{100, 100, 500, 400}));
  EXPECT_EQ(desktop.window_from_point({150, 200}), panel);
}

TEST_F(WindowManagerTest, FormsOwnedByAWindowAreHiddenWhileItIsMinimisedOnlyWhenOpenThen) {
  const Hwnd main = top({0, 0, 800, 600});
  const Hwnd editor = top({100, 100, 300, 300}, main);
  const Hwnd dialog = top({150, 150, 250, 250}, editor);  // owned by an owned form
  const Hwnd hidden_before = top({0, 0, 10, 10}, main);
  desktop.window(hidden_before).visible = false;

  desktop.show_window(main, SW_MINIMIZE);
  EXPECT_EQ(desktop.is_window_visible(editor), 0);
  EXPECT_EQ(desktop.is_window_visible(dialog), 0);
  EXPECT_EQ(desktop.window_from_point({200, 200}), 0u);

  desktop.show_window(main, SW_RESTORE);
  EXPECT_EQ(desktop.is_window_visible(editor), 1);
  EXPECT_EQ(desktop.is_window_visible(dialog), 1);
  EXPECT_EQ(desktop.is_window_visible(hidden_before), 0);  // it hid itself

  // A form shown while its owner is minimised (a confirmation dialog) is
  // shown; hidden only when its owner is minimised again, also by the
  // user's hand.
  desktop.set_minimized(main, true);
  const Hwnd late = top({150, 150, 250, 250}, main);
  EXPECT_EQ(desktop.is_window_visible(late), 1);
  EXPECT_EQ(desktop.window_from_point({200, 200}), late);
  EXPECT_EQ(desktop.is_window_visible(editor), 0);
  desktop.set_minimized(main, false);
  EXPECT_EQ(desktop.is_window_visible(late), 1);
  EXPECT_EQ(desktop.is_window_visible(editor), 1);
  desktop.set_minimized(main, true);
  EXPECT_EQ(desktop.is_window_visible(late), 0);
  desktop.set_minimized(main, false);
  EXPECT_EQ(desktop.is_window_visible(late), 1);
}

TEST_F(WindowManagerTest, ARestoreDelayedOnTheWindowsThreadLandsLater) {
  const Hwnd main = top({0, 0, 800, 600});
  desktop.window(main).restore_delay = 100ms;
  desktop.show_window(main, SW_MINIMIZE);
  desktop.show_window(main, SW_RESTORE);
  EXPECT_EQ(desktop.is_iconic(main), 1);
  desktop.advance(99ms);
  EXPECT_EQ(desktop.is_iconic(main), 1);
  desktop.advance(1ms);
  EXPECT_EQ(desktop.is_iconic(main), 0);
}

TEST_F(WindowManagerTest, AncestorsFollowParentsThenOwners) {
  const Hwnd main = top({0, 0, 800, 600});
  const Hwnd chart = top({0, 0, 400, 300}, main);
  const Hwnd canvas = child(chart, {10, 10, 100, 100});
  const Hwnd marker = child(canvas, {20, 20, 30, 30});
  const struct {
    Hwnd hwnd;
    std::uint32_t flags;
    Hwnd expected;
  } cases[] = {
      {marker, GA_PARENT, canvas}, {marker, GA_ROOT, chart}, {marker, GA_ROOTOWNER, main},
      {chart, GA_PARENT, Desktop::DESKTOP_WINDOW}, {chart, GA_ROOTOWNER, main}, {main, GA_ROOTOWNER, main},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop.get_ancestor(c.hwnd, c.flags), c.expected) << c.hwnd << " " << c.flags;
  desktop.destroy_window(main);  // and with it the windows it owns
  EXPECT_EQ(desktop.get_ancestor(marker, GA_ROOTOWNER), 0u);
  EXPECT_EQ(desktop.is_window(chart), 0);
}

TEST_F(WindowManagerTest, ADisabledWindowIsNotHitAndItsParentIs) {
  const Hwnd form = top({0, 0, 400, 400});
  const Hwnd button = child(form, {10, 10, 100, 40});
  EXPECT_EQ(desktop.is_window_enabled(button), 1);
  desktop.window(button).enabled = false;
  EXPECT_EQ(desktop.is_window_enabled(button), 0);
  EXPECT_EQ(desktop.window_from_point({20, 20}), form);
  EXPECT_EQ(desktop.is_window_enabled(0x999990), 0);
}

TEST_F(WindowManagerTest, SetWindowPosMovesAWindowWithItsChildrenAndKeepsWhatItsFlagsKeep) {
  const Hwnd popup = top({500, 500, 700, 560});
  const Hwnd item = child(popup, {510, 510, 690, 530});
  const Hwnd other = top({0, 0, 10, 10});
  // The parking move: no size, no Z-order, no activation, no owner Z-order.
  EXPECT_EQ(desktop.set_window_pos(popup, HWND_TOP, 40, 60, 0, 0, 0x0215), 1);
  Rect r;
  desktop.get_window_rect(popup, &r);
  EXPECT_EQ(r, (Rect{40, 60, 240, 120}));
  desktop.get_window_rect(item, &r);
  EXPECT_EQ(r, (Rect{50, 70, 230, 90}));
  EXPECT_EQ(z_order().front(), other);
  // A child moves in its parent's client coordinates and may be resized.
  EXPECT_EQ(desktop.set_window_pos(item, HWND_TOP, 5, 5, 50, 10, SWP_NOZORDER), 1);
  desktop.get_window_rect(item, &r);
  EXPECT_EQ(r, (Rect{45, 65, 95, 75}));
  EXPECT_EQ(desktop.set_window_pos(popup, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_HIDEWINDOW), 1);
  EXPECT_EQ(z_order().front(), popup);
  EXPECT_EQ(desktop.is_window_visible(popup), 0);
  EXPECT_EQ(desktop.set_window_pos(0x999990, HWND_TOP, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(desktop.get_last_error(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowManagerTest, SetWindowPosCanFailOrBeKeptOnTheVirtualScreen) {
  desktop.set_screens({0, 0, 1920, 1080}, {-1920, 0, 1920, 1080});
  const Hwnd popup = top({500, 500, 750, 860});
  desktop.faults().add(Call::set_window_pos, Target::window(popup), Occurrence::nth(1), FaultAction::fail());
  EXPECT_EQ(desktop.set_window_pos(popup, HWND_TOP, -2234, -424, 0, 0, 0x0215), 0);
  EXPECT_EQ(desktop.get_last_error(), ERROR_ACCESS_DENIED);
  Rect r;
  desktop.get_window_rect(popup, &r);
  EXPECT_EQ(r, (Rect{500, 500, 750, 860})) << "a failed move leaves it";

  desktop.set_windows_kept_on_screen(true);
  EXPECT_EQ(desktop.set_window_pos(popup, HWND_TOP, -2234, -424, 0, 0, 0x0215), 1);
  desktop.get_window_rect(popup, &r);
  EXPECT_EQ(r, (Rect{-1920, 0, -1670, 360})) << "the call succeeds, the window stays on screen";
  EXPECT_EQ(desktop.set_window_pos(popup, HWND_TOP, 1800, 900, 0, 0, 0x0215), 1);
  desktop.get_window_rect(popup, &r);
  EXPECT_EQ(r, (Rect{1670, 720, 1920, 1080}));
}

TEST_F(WindowManagerTest, NoWindowLiesUnderAPointOffTheVirtualScreen) {
  desktop.set_screens({0, 0, 1920, 1080}, {-1920, 0, 1920, 1080});
  top({-2234, -424, -1984, -64});  // parked off the screens
  const Hwnd straddling = top({-2000, -10, -1800, 10});
  EXPECT_EQ(desktop.window_from_point({-2100, -200}), 0u);
  EXPECT_EQ(desktop.window_from_point({-1921, 5}), 0u);
  EXPECT_EQ(desktop.window_from_point({-1920, 5}), straddling);
  EXPECT_EQ(desktop.window_from_point({-1900, -1}), 0u);
}

TEST_F(WindowManagerTest, ScreensAreReportedBySystemMetrics) {
  desktop.set_screens({0, 0, 1920, 1080}, {-1280, -200, 1920, 1080});
  const struct {
    std::int32_t index;
    std::int32_t value;
  } cases[] = {{SM_CXSCREEN, 1920}, {SM_CYSCREEN, 1080}, {SM_XVIRTUALSCREEN, -1280}, {SM_YVIRTUALSCREEN, -200},
               {SM_CXVIRTUALSCREEN, 3200}, {SM_CYVIRTUALSCREEN, 1280}, {42, 0}};
  for (const auto& c : cases) EXPECT_EQ(desktop.get_system_metrics(c.index), c.value) << c.index;
  // The pointer stays on the virtual screen.
  EXPECT_EQ(desktop.set_cursor_pos(-5000, 5000), 1);
  Point p;
  EXPECT_EQ(desktop.get_cursor_pos(&p), 1);
  EXPECT_EQ(p, (Point{-1280, 1079}));
}

TEST_F(WindowManagerTest, MouseInputGoesToTheWindowUnderThePointerInItsClientCoordinates) {
  const Hwnd menu = top({200, 100, 500, 460});
  std::vector<Message> got;
  desktop.window(menu).handler = [&](const Message& m) -> std::optional<std::uint64_t> {
    got.push_back(m);
    return std::nullopt;
  };
  desktop.set_cursor_pos(280, 168);
  desktop.mouse_event(MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
  desktop.mouse_event(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 65536 / 2, 65536 / 2, 0, 0);
  desktop.mouse_event(MOUSEEVENTF_MOVE, -700, 0, 0, 0);  // off the menu
  desktop.mouse_event(MOUSEEVENTF_RIGHTDOWN, 0, 0, 0, 0);
  desktop.advance(1ms);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, WM_LBUTTONDOWN);
  EXPECT_EQ(got[0].wparam, MK_LBUTTON);
  EXPECT_EQ(got[0].lparam, (68 << 16) | 80);
  EXPECT_EQ(got[1].message, WM_LBUTTONUP);
  EXPECT_EQ(got[1].wparam, 0u);
  Point p;
  desktop.get_cursor_pos(&p);
  EXPECT_EQ(p, (Point{260, 540}));
}

TEST_F(WindowManagerTest, TheUserMovingThePointerBetweenTheMoveAndThePressSendsThePressElsewhere) {
  const Hwnd menu = top({200, 100, 500, 460});
  const Hwnd under = top({0, 0, 1920, 1080});
  desktop.set_foreground_window(menu);
  std::vector<Hwnd> pressed;
  for (const Hwnd h : {menu, under}) {
    desktop.window(h).handler = [&pressed, h](const Message&) -> std::optional<std::uint64_t> {
      pressed.push_back(h);
      return std::nullopt;
    };
  }
  desktop.faults().add(Call::set_cursor_pos, Target::any(), Occurrence::nth(2),
                       FaultAction::move_pointer({900, 700}));
  for (int i = 0; i < 2; ++i) {
    desktop.set_cursor_pos(280, 168);
    desktop.advance(50ms);  // the automation's pause between move and press
    desktop.mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
    desktop.advance(1ms);
  }
  EXPECT_EQ(pressed, (std::vector<Hwnd>{menu, under}));
}

TEST_F(WindowManagerTest, InjectedInputLandsWhereThePointerIsWhenTheSystemHandlesItUnlessItCarriesItsPoint) {
  desktop.set_input_delay(5ms);
  const Hwnd left = top({0, 0, 500, 500});
  const Hwnd right = top({1000, 0, 1500, 500});
  std::vector<std::pair<Hwnd, std::int64_t>> pressed;
  for (const Hwnd h : {left, right}) {
    desktop.window(h).handler = [&pressed, h](const Message& m) -> std::optional<std::uint64_t> {
      if (m.message == WM_LBUTTONDOWN) pressed.emplace_back(h, m.lparam);
      return std::nullopt;
    };
  }
  // The pointer is put back before the system has handled the press: the
  // press goes where it is then.
  desktop.set_cursor_pos(100, 50);
  desktop.mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
  desktop.set_cursor_pos(1100, 60);
  desktop.advance(10ms);
  EXPECT_EQ(pressed, (std::vector<std::pair<Hwnd, std::int64_t>>{{right, (60 << 16) | 100}}));

  // A record with its absolute point moves the pointer there first.
  pressed.clear();
  const std::int32_t x = 100 * 65536 / 1920 + 1;  // pixel 100 of 1920
  const std::int32_t y = 50 * 65536 / 1080 + 1;   // pixel 50 of 1080
  const auto at = [&](std::uint32_t button) {
    return MouseInput{.dx = x, .dy = y, .flags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK | button};
  };
  ASSERT_EQ(desktop.send_input({at(MOUSEEVENTF_LEFTDOWN), at(MOUSEEVENTF_LEFTUP)}), 2u);
  desktop.set_cursor_pos(1100, 60);
  desktop.advance(10ms);
  EXPECT_EQ(pressed, (std::vector<std::pair<Hwnd, std::int64_t>>{{left, (50 << 16) | 100}}));
  EXPECT_EQ(desktop.cursor(), (Point{100, 50}));
  const auto handled = desktop.injected_input();
  ASSERT_EQ(handled.size(), 3u);
  EXPECT_EQ(handled[1].target, left);
  EXPECT_EQ(handled[1].pointer, (Point{100, 50}));

  // Blocked input inserts nothing.
  desktop.faults().add(Call::send_input, Target::any(), Occurrence::always(), FaultAction::fail());
  EXPECT_EQ(desktop.send_input({at(MOUSEEVENTF_LEFTDOWN)}), 0u);
  desktop.advance(10ms);
  EXPECT_EQ(desktop.injected_input().size(), 3u);
}

TEST_F(WindowManagerTest, ADpiAwareThreadReadsTheTerminalsWindowsScaledOnAScaledDisplay) {
  const Hwnd form = top({100, 40, 500, 340});
  desktop.set_display_scale(1.5);
  Rect r;
  desktop.get_window_rect(form, &r);
  EXPECT_EQ(r, (Rect{150, 60, 750, 510}));
  desktop.set_thread_dpi_awareness_context(DPI_AWARENESS_CONTEXT_UNAWARE);
  desktop.get_window_rect(form, &r);
  EXPECT_EQ(r, (Rect{100, 40, 500, 340})) << "in the terminal's own coordinates";
}

TEST_F(WindowManagerTest, TheForegroundLockRefusesAThreadWithNoPartInTheForegroundsInput) {
  desktop.set_foreground_lock(true);
  const Hwnd first = top({0, 0, 100, 100}, 0, false, 0x1000);
  const Hwnd second = top({0, 0, 100, 100}, 0, false, 0x2000);
  EXPECT_EQ(desktop.set_foreground_window(first), 1) << "no foreground window yet";
  EXPECT_EQ(desktop.set_foreground_window(second), 0);
  EXPECT_EQ(desktop.get_foreground_window(), first);
  EXPECT_EQ(desktop.window_from_point({50, 50}), first) << "the refused one was not raised";

  const ThreadId self = desktop.get_current_thread_id();
  ASSERT_EQ(desktop.attach_thread_input(self, 0x1000, 1), 1);
  EXPECT_EQ(desktop.set_foreground_window(second), 1);
  EXPECT_EQ(desktop.get_foreground_window(), second);
  ASSERT_EQ(desktop.attach_thread_input(self, 0x1000, 0), 1);
  EXPECT_EQ(desktop.set_foreground_window(first), 0) << "detached again";

  desktop.set_foreground_lock(false);
  EXPECT_EQ(desktop.set_foreground_window(first), 1);
}

TEST_F(WindowManagerTest, AWindowHandleComesBackToANewWindowOnlyAfterAWhile) {
  const Hwnd gone = top({0, 0, 100, 100});
  desktop.destroy_window(gone);
  desktop.advance(5s);
  EXPECT_NE(top({0, 0, 100, 100}), gone) << "handles are new unless reuse is on";

  desktop.reuse_window_handles(1s);
  const Hwnd first = top({0, 0, 100, 100});
  const Hwnd second = top({0, 0, 100, 100});
  desktop.destroy_window(second);
  desktop.destroy_window(first);
  EXPECT_NE(top({0, 0, 100, 100}), second) << "not yet";
  desktop.advance(1s);
  EXPECT_EQ(top({0, 0, 100, 100}), second) << "the first freed comes back first";
  EXPECT_EQ(top({0, 0, 100, 100}), first);
}

}  // namespace
}  // namespace platform::sim
