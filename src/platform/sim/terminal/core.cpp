#include "platform/sim/terminal/core.hpp"

#include <cmath>

#include "platform/win_constants.hpp"

namespace platform::sim {

TerminalCore::TerminalCore(Desktop& desktop_in, TerminalDef& def_in) : desktop(desktop_in), def(def_in) {}

bool TerminalCore::minimized() const {
  const Hwnd main = main_window();
  return main != 0 && desktop.is_window(main) != 0 && desktop.window(main).iconic;
}

void TerminalCore::later(std::chrono::nanoseconds delay, std::function<void()> work, std::string label) {
  if (!run) return;
  std::weak_ptr<std::uint64_t> token = generation_;
  const std::uint64_t generation = *generation_;
  desktop.set_timer(ui_thread(), delay, [token, generation, work = std::move(work)] {
    const auto now = token.lock();
    if (now && *now == generation) work();
  }, std::move(label));
}

void TerminalCore::broker_later(std::chrono::nanoseconds delay, std::function<void()> work, std::string label) {
  std::weak_ptr<std::uint64_t> token = generation_;
  desktop.set_timer(broker_thread(), delay, [token, work = std::move(work)] {
    if (token.lock()) work();
  }, std::move(label));
}

void TerminalCore::handle(Hwnd hwnd, MessageHandler handler) {
  std::weak_ptr<std::uint64_t> token = generation_;
  const std::uint64_t generation = *generation_;
  desktop.window(hwnd).handler = [token, generation, handler = std::move(handler)](const Message& m) -> std::optional<std::uint64_t> {
    const auto now = token.lock();
    if (!now || *now != generation) return std::nullopt;
    return handler(m);
  };
}

std::function<bool()> TerminalCore::run_guard() const {
  std::weak_ptr<std::uint64_t> token = generation_;
  return [token] { return token.lock() != nullptr; };
}

Hwnd TerminalCore::add_window(const WindowDef& window) {
  const Hwnd h = desktop.add_window(window);
  window_events.push_back(WindowEvent{now(), h, window.class_name, true});
  return h;
}

void TerminalCore::destroy_window(Hwnd hwnd) {
  if (desktop.is_window(hwnd) == 0) return;
  window_events.push_back(WindowEvent{now(), hwnd, desktop.window(hwnd).class_name, false});
  desktop.destroy_window(hwnd);
}

Point TerminalCore::client_point(const Message& m) const {
  double x = static_cast<std::int16_t>(m.lparam & 0xFFFF);
  double y = static_cast<std::int16_t>((m.lparam >> 16) & 0xFFFF);
  const TerminalSwitches& s = def.options.switches;
  if (s.strict_dpi && m.poster != 0 && m.poster_dpi_context != win::DPI_AWARENESS_CONTEXT_UNAWARE) {
    x /= s.dpi_scale;
    y /= s.dpi_scale;
  }
  return Point{static_cast<std::int32_t>(std::floor(x)), static_cast<std::int32_t>(std::floor(y))};
}

Point TerminalCore::screen_point(Hwnd window, Point client) {
  Rect r;
  if (desktop.get_window_rect(window, &r) == 0) return client;
  return Point{r.left + client.x, r.top + client.y};
}

std::vector<FaultAction> TerminalCore::raise(Call call, std::int64_t order) {
  CallInfo info;
  info.call = call;
  info.pid = pid();
  info.hwnd = main_window();
  info.thread = ui_thread();
  const std::int64_t outer = event_order_;
  event_order_ = order;
  std::vector<FaultAction> actions = desktop.raise_event(info);
  event_order_ = outer;
  return actions;
}

}  // namespace platform::sim
