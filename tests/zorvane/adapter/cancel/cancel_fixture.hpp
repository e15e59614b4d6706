#pragma once
// One simulated slave terminal for the cancellation tests, made by the
// scenario builder: the simulator account, a WINZ25 chart with its ticket,
// an Order List, and standing orders named by the test. The test reads the
// orders back through the memory reader, as the copy engine does, and sees
// what reached the terminal: menu items chosen, pointer presses, posted
// right clicks, dialog presses, its pop-ups and its window state. The
// desktop keeps Windows' foreground lock. Every test ends with each process
// handle it opened closed.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/desktop/desktop.hpp"
#include "platform/sim/terminal/scenario.hpp"
#include "platform/win_constants.hpp"
#include "zorvane/adapter/cancel.hpp"
#include "zorvane/adapter/ticket.hpp"
#include "zorvane/adapter/ticket_fixture.hpp"
#include "zorvane/discovery.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/vcl_reader/routing_snapshot.hpp"
#include "zorvane/vcl_reader/singletons.hpp"

namespace zorvane::adapter::testing {

using namespace std::chrono_literals;
using platform::Hwnd;
using platform::sim::OrderDef;
using platform::sim::OrderState;
using platform::sim::ScenarioBuilder;
using platform::sim::Side;
using platform::sim::Terminal;
using platform::sim::TerminalBuilder;

inline OrderDef buy_limit(double price) { return OrderDef::limit(Side::buy, "WINZ25", 1, price); }
inline OrderDef sell_limit(double price) { return OrderDef::limit(Side::sell, "WINZ25", 1, price); }

// Orders at the target's price on which no chart marker is the target's
// alone: a second order at that price shares its marker.
inline void shared_marker_book(TerminalBuilder& t) {
  t.order("target", buy_limit(127500.0)).order("twin", buy_limit(127500.0)).order("other", sell_limit(128500.0));
}
// The target has a marker of its own; another order has the same price (a
// sell stop whose limit is 127500, marked at its trigger).
inline void own_marker_book(TerminalBuilder& t) {
  t.order("target", buy_limit(127500.0))
      .order("same_price", OrderDef::stop(Side::sell, "WINZ25", 1, 127550.0, 127500.0))
      .order("other", sell_limit(128500.0));
}
inline platform::sim::TerminalSwitches popups(platform::sim::PopupMode mode) {
  platform::sim::TerminalSwitches s;
  s.popups = mode;
  return s;
}

inline const std::vector<std::string> SHARED_BOOK{"target", "twin", "other"};
inline const std::vector<std::string> OWN_BOOK{"target", "same_price", "other"};

class CancelTest : public ::testing::Test {
 public:
  static constexpr platform::Pid SLAVE = 6200;

  CancelTest() { forget(); }
  ~CancelTest() override { forget(); }

  void TearDown() override {
    EXPECT_EQ(desktop.open_handles(), 0) << "a process handle was left open";
    EXPECT_EQ(desktop.bad_closes(), 0);
  }

  // The slave, with what `more` adds (orders, switches, more charts).
  Terminal& start(const std::function<void(TerminalBuilder&)>& more = {}) {
    forget();
    scenario.reset();
    desktop.faults().clear();
    ScenarioBuilder b;
    TerminalBuilder t = b.terminal("slave");
    t.pid(SLAVE).account("main", "2002").chart("WINZ25").order_list();
    if (more) more(t);
    b.last_price("WINZ25", 128000.0).last_price("WDOF26", 5150.0);
    scenario = b.build(desktop);
    slave = &scenario->terminal("slave");
    // As on Windows, only a thread with a part in the foreground's input
    // may bring a window forward.
    desktop.set_foreground_lock(true);
    posted_at_start = desktop.posted_messages().size();
    sent_at_start = desktop.sent_messages().size();
    presses = 0;
    for (const platform::sim::Call call : {platform::sim::Call::send_input, platform::sim::Call::mouse_event}) {
      desktop.faults().add(call, platform::sim::Target::any(), platform::sim::Occurrence::always(),
                           platform::sim::FaultAction::run([this](const platform::sim::CallInfo& c) {
                             if ((c.message & platform::win::MOUSEEVENTF_LEFTDOWN) != 0) ++presses;
                           }));
    }
    return *slave;
  }

  Instance instance() const {
    return Instance{SLAVE, slave->creation_time(), "C:\\Nelogica\\ProfitPro\\profitpro.exe", "ProfitPro - Conta",
                    slave->main_window()};
  }

  // The order as the copy engine reads it.
  vcl::OrderSnapshot snapshot(const std::string& name) {
    const std::int64_t id = slave->order(name).profit_id;
    for (const auto& s : vcl::read_routing_snapshot(SLAVE)) {
      for (const auto& o : s.orders_today) {
        if (o.profit_id == id) return o;
      }
    }
    throw std::out_of_range("order " + name + " not read");
  }
  OrderState state(const std::string& name) { return slave->order(name).state; }

  OrderActionResult cancel(const std::string& name, CancelOptions options = {}) {
    return cancel_limit_order(instance(), snapshot(name), options);
  }

  // Every named order but `cancelled` is still open; `cancelled` (if any)
  // is cancelled.
  void expect_only_cancelled(const std::vector<std::string>& names, const std::string& cancelled) {
    desktop.advance(1s);  // anything sent late has landed by now
    for (const std::string& n : names) {
      EXPECT_EQ(state(n) == OrderState::cancelled, n == cancelled) << n;
      if (n != cancelled) {
        EXPECT_EQ(state(n), OrderState::open) << n;
      }
    }
  }

  // Presses of the real pointer's left button injected, and messages posted.
  std::uint64_t pointer_presses() const { return presses; }
  // Since the slave started.
  std::vector<platform::sim::PostedMessage> posts(std::uint32_t message = 0) const {
    std::vector<platform::sim::PostedMessage> out;
    const auto all = desktop.posted_messages();
    for (std::size_t i = posted_at_start; i < all.size(); ++i) {
      if (message == 0 || all[i].message == message) out.push_back(all[i]);
    }
    return out;
  }
  int posted(std::uint32_t message) const { return static_cast<int>(posts(message).size()); }
  int ok_presses() const {
    int n = 0;
    const auto sent = desktop.sent_messages();
    for (std::size_t i = sent_at_start; i < sent.size(); ++i) n += sent[i].message == platform::win::BM_CLICK;
    return n;
  }
  // OK pressed the second way: the button's WM_COMMAND sent to its form.
  int command_presses() const {
    int n = 0;
    const auto sent = desktop.sent_messages();
    for (std::size_t i = sent_at_start; i < sent.size(); ++i) n += sent[i].message == platform::win::WM_COMMAND;
    return n;
  }
  bool minimized() { return desktop.is_iconic(slave->main_window()) != 0; }
  // Items chosen in the terminal's menus (a disabled item chosen counts).
  std::size_t menu_choices() const { return slave->menu_invocations().size(); }
  // The pop-ups still open once the terminal has handled what was posted.
  std::size_t popups_left() {
    desktop.advance(200ms);
    return slave->popups().size();
  }

  // Runs `hook` when a message is posted to the terminal (`message`, or any
  // when 0), on the nth such post.
  void on_post(std::uint32_t message, std::function<void()> hook, std::uint64_t nth = 1) {
    platform::sim::Target target = platform::sim::Target::process(SLAVE);
    if (message != 0) target.with_message(message);
    desktop.faults().add(platform::sim::Call::post_message, target, platform::sim::Occurrence::nth(nth),
                         platform::sim::FaultAction::run([hook = std::move(hook)](const platform::sim::CallInfo&) { hook(); }));
  }
  // Runs `change` just before the nth time the terminal's process is opened
  // from the start (each memory read opens it once).
  void before_read(std::uint64_t nth, std::function<void()> change) {
    desktop.faults().add(platform::sim::Call::open_process, platform::sim::Target::process(SLAVE),
                         platform::sim::Occurrence::nth(nth),
                         platform::sim::FaultAction::run([change = std::move(change)](const platform::sim::CallInfo&) { change(); }));
  }
  // The order's status as memory shows it, changed under the terminal's own
  // model (which goes on showing its marker and row). Standing orders only.
  void write_status(const std::string& order, std::uint8_t status) {
    auto& layout = slave->image().layout();
    const auto offset = layout.field_offset(layout.class_vmt("TRoteamentoOrder"), "m_Status");
    const auto book = slave->orders();
    const auto at = std::find_if(book.begin(), book.end(), [&](const auto& o) { return o.name == order; });
    const auto& objects = slave->rendered_routing().brokers.at(0).accounts.at(0).orders;
    const std::uint8_t bytes[1] = {status};
    desktop.process(SLAVE).memory.write(objects.at(static_cast<std::size_t>(at - book.begin())) + offset, bytes);
  }
  // Opens the chart's own menu, which no route opened.
  void open_chart_menu() {
    const Hwnd canvas = slave->chart("WINZ25").canvases.at(0);
    desktop.post_message_w(canvas, platform::win::WM_RBUTTONDOWN, platform::win::MK_RBUTTON, (20 << 16) | 20);
    desktop.post_message_w(canvas, platform::win::WM_RBUTTONUP, 0, (20 << 16) | 20);
    desktop.advance(100ms);
  }
  // Changes the accessibility tree of each pop-up as it is asked for.
  void on_accessible_menu(std::function<void(platform::sim::AccObject&)> change, platform::Pid pid = SLAVE) {
    desktop.faults().add(platform::sim::Call::accessible_object_from_window, platform::sim::Target::process(pid),
                         platform::sim::Occurrence::always(),
                         platform::sim::FaultAction::run([this, change = std::move(change)](const platform::sim::CallInfo& c) {
                           if (desktop.is_window(c.hwnd) != 0 && desktop.window(c.hwnd).accessible)
                             change(*desktop.window(c.hwnd).accessible);
                         }));
  }

  platform::sim::Desktop desktop;
  platform::ScopedApi installed{desktop};
  std::unique_ptr<platform::sim::Scenario> scenario;
  Terminal* slave = nullptr;
  std::uint64_t presses = 0;
  std::size_t posted_at_start = 0;
  std::size_t sent_at_start = 0;

 private:
  static void forget() {
    vcl::detail::clear_singleton_cache();
    detail::forget_pending_clicks();
    list_only_pids::clear();
  }
};

// Two slaves for actions running at once: "slave" (SLAVE) and "second".
class TwoSlavesTest : public CancelTest {
 public:
  static constexpr platform::Pid SECOND = 6300;

  // Two slaves with the same book, shown, their charts at the same place.
  void start_two(const std::function<void(TerminalBuilder&)>& book) {
    ScenarioBuilder b;
    for (const auto& [name, pid] : {std::pair{"slave", SLAVE}, std::pair{"second", SECOND}}) {
      TerminalBuilder t = b.terminal(name);
      t.pid(pid).account("main", std::to_string(pid)).chart("WINZ25").order_list();
      book(t);
    }
    b.last_price("WINZ25", 128000.0);
    scenario = b.build(desktop);
    slave = &scenario->terminal("slave");
    second = &scenario->terminal("second");
    desktop.set_foreground_lock(true);
  }
  Instance instance_of(Terminal& t) const {
    return Instance{t.pid(), t.creation_time(), "C:\\Nelogica\\ProfitPro\\profitpro.exe", "ProfitPro - Conta",
                    t.main_window()};
  }
  vcl::OrderSnapshot snapshot_of(Terminal& t, const std::string& name) {
    const std::int64_t id = t.order(name).profit_id;
    for (const auto& s : vcl::read_routing_snapshot(t.pid())) {
      for (const auto& o : s.orders_today) {
        if (o.profit_id == id) return o;
      }
    }
    throw std::out_of_range(name);
  }
  // Each pointer move and button event, with the thread that made it.
  void log_pointer() {
    for (const platform::sim::Call call : {platform::sim::Call::set_cursor_pos, platform::sim::Call::send_input}) {
      desktop.faults().add(call, platform::sim::Target::any(), platform::sim::Occurrence::always(),
                           platform::sim::FaultAction::run([this](const platform::sim::CallInfo& c) { pointer_log.push_back(c.thread); }));
    }
  }
  Terminal* second = nullptr;
  std::vector<platform::ThreadId> pointer_log;
};

}  // namespace zorvane::adapter::testing
