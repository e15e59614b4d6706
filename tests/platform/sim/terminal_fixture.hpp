#pragma once
// A simulated terminal made by the scenario builder, for the simulation's
// own tests: one account, charts of WINZ25 (two) and WDOF26, an Order List,
// last prices set. What the terminal shows is read back through the
// product's memory reader, as the copy engine will read it.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/sim/terminal/scenario.hpp"
#include "platform/win_constants.hpp"
#include "zorvane/vcl_reader/routing_snapshot.hpp"
#include "zorvane/vcl_reader/singletons.hpp"

namespace platform::sim::testing {

using namespace std::chrono_literals;

class TerminalTest : public ::testing::Test {
 public:
  static constexpr Pid PID = 5100;

  TerminalTest() { zorvane::vcl::detail::clear_singleton_cache(); }
  ~TerminalTest() override { zorvane::vcl::detail::clear_singleton_cache(); }

  Terminal& start(const std::function<void(TerminalBuilder&)>& more = {}) {
    ScenarioBuilder b;
    TerminalBuilder t = b.terminal("t");
    t.pid(PID).account("main", "1001").chart("WINZ25").chart("WINZ25").chart("WDOF26").order_list();
    if (more) more(t);
    b.last_price("WINZ25", 128000.0).last_price("WDOF26", 5150.0);
    scenario = b.build(desktop);
    terminal = &scenario->terminal("t");
    // A terminal made again under the same pid is another process run.
    zorvane::vcl::detail::clear_singleton_cache();
    return *terminal;
  }

  std::vector<zorvane::vcl::OrderSnapshot> read_orders() {
    std::vector<zorvane::vcl::OrderSnapshot> out;
    for (const auto& s : zorvane::vcl::read_routing_snapshot(PID)) out.insert(out.end(), s.orders_today.begin(), s.orders_today.end());
    return out;
  }
  std::optional<zorvane::vcl::OrderSnapshot> read_order(std::int64_t profit_id) {
    for (const auto& o : read_orders()) {
      if (o.profit_id == profit_id) return o;
    }
    return std::nullopt;
  }

  static std::int64_t point(std::int32_t x, std::int32_t y) {
    return static_cast<std::int64_t>((static_cast<std::uint32_t>(y) & 0xFFFF) << 16 | (static_cast<std::uint32_t>(x) & 0xFFFF));
  }
  // A right click as the product posts it, from a DPI-unaware thread.
  void right_click(Hwnd window, std::int32_t x, std::int32_t y) {
    desktop.set_thread_dpi_awareness_context(win::DPI_AWARENESS_CONTEXT_UNAWARE);
    desktop.post_message_w(window, win::WM_RBUTTONDOWN, win::MK_RBUTTON, point(x, y));
    desktop.post_message_w(window, win::WM_RBUTTONUP, 0, point(x, y));
  }
  void left_click(Hwnd window, std::int32_t x, std::int32_t y) {
    desktop.set_thread_dpi_awareness_context(win::DPI_AWARENESS_CONTEXT_UNAWARE);
    desktop.post_message_w(window, win::WM_LBUTTONDOWN, win::MK_LBUTTON, point(x, y));
    desktop.post_message_w(window, win::WM_LBUTTONUP, 0, point(x, y));
  }
  // A real pointer click at a screen point.
  void pointer_click(Point at) {
    desktop.set_cursor_pos(at.x, at.y);
    desktop.mouse_event(win::MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
    desktop.mouse_event(win::MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
  }
  Rect rect_of(Hwnd window) {
    Rect r;
    desktop.get_window_rect(window, &r);
    return r;
  }
  void settle(std::chrono::nanoseconds d = 2s) { desktop.advance(d); }

  Desktop desktop;
  ScopedApi installed{desktop};
  std::unique_ptr<Scenario> scenario;
  Terminal* terminal = nullptr;
};

}  // namespace platform::sim::testing
