#pragma once
// A simulated terminal that reacts to its order tickets as the real one
// does: the process with its memory image (routing and screen), and the
// handling of what the automation sends it.
//
// - A validated spin (edtQtdBoleta, edtPrice, edtStop, PrecoEdit,
//   PrecoStopEdit) takes the value written into its memory as it stands and,
//   on WM_KEYDOWN VK_UP, adds its increment and rewrites value and text in
//   Brazilian form ("5.150,50"; a quantity of 3 is "3").
// - A plain spin (QtdEdit) takes WM_SETTEXT as its text.
// - A posted left press and release on a ticket's button panel is hit-tested
//   against the buttons' rectangles [FLeft, FLeft+FWidth) x [FTop,
//   FTop+FHeight) in the terminal's DPI-unaware client coordinates; the
//   button fires on the release when the press hit the same button.
// - Posted messages are handled in order by the terminal's UI thread (its
//   windows' message handlers), each 10-30 ms (settable) after it was
//   posted; an order shows in memory ack_delay after its click, and its
//   order id id_delay later (timers on the same thread).
//
// Limit or stop: btnBuy and btnSell make the same kind of order whatever the
// ticket's stop field holds; the terminal tells them apart by the price
// against the asset's last price (last_price). A buy above the last price
// is a stop order triggered at the ticket's price (stop_price) with its limit
// the stop offset above it (price); otherwise it is a limit order at the
// ticket's price (stop_price 0). A sell below the last price is a stop with
// its limit the offset below; otherwise a limit. Without a last price every
// order is a limit order.
//
// Everything runs on the desktop's virtual clock; nothing waits for real.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/sim/desktop/desktop.hpp"
#include "platform/sim/terminal/image.hpp"
#include "platform/sim/terminal/routing.hpp"
#include "platform/sim/terminal/screen.hpp"
#include "platform/sim/terminal/terminal.hpp"

namespace platform::sim {

struct TicketReactionOptions {
  std::chrono::nanoseconds min_message_delay{std::chrono::milliseconds(10)};
  std::chrono::nanoseconds max_message_delay{std::chrono::milliseconds(30)};
  std::uint32_t seed = 1;
  std::chrono::nanoseconds ack_delay{std::chrono::milliseconds(100)};
  std::chrono::nanoseconds id_delay{0};
  // Market orders and flattening move the net this long after the order
  // shows.
  std::chrono::nanoseconds fill_delay{0};
  // A test device: a click posted by a thread outside the DPI-unaware
  // context has its coordinates divided by dpi_scale (real Windows does not
  // rewrite posted coordinates; a DPI-aware poster would have computed
  // scaled ones), so it misses its button.
  bool strict_dpi = false;
  double dpi_scale = 1.5;
  bool ignore_disabled_buttons = false;
  // The account that receives the orders.
  std::size_t broker = 0;
  std::size_t account = 0;
};

class TicketTerminal {
 public:
  // Adds the process (pid, image path, creation time) to the desktop and
  // lays out routing and screen. The desktop must outlive the terminal.
  TicketTerminal(Desktop& desktop, Pid pid, RoutingModel routing, ScreenModel screen,
                 TicketReactionOptions options = {}, TerminalImageOptions image_options = {},
                 std::uint64_t creation_time = 133000000000000000ull);
  ~TicketTerminal();
  TicketTerminal(const TicketTerminal&) = delete;
  TicketTerminal& operator=(const TicketTerminal&) = delete;

  Pid pid() const { return pid_; }
  std::uint64_t creation_time() const { return creation_time_; }
  Hwnd main_window() const { return rendered_.main_window; }
  const RenderedScreen& rendered() const { return rendered_; }
  const ScreenModel& screen_model() const { return screen_model_; }
  TerminalImage& image() { return *image_; }

  // The routing model as the terminal holds it; after changing it, publish.
  RoutingModel& routing() { return routing_; }
  void publish_routing();
  SimAccount& receiving_account();

  std::map<std::u16string, double> last_price;
  void set_spin_behaviour(std::size_t chart, const std::string& spin, SpinBehaviour behaviour);
  // Called when a spin has handled the key, with the chart (or editor)
  // index and the spin's name.
  std::function<void(std::size_t, const std::string&)> after_step;

  // Changes to the terminal's screen in memory.
  void set_strategy(std::size_t chart, std::u16string text, std::int32_t index);
  void set_chart_asset(std::size_t chart, std::u16string asset);

  double spin_value(std::size_t chart, const std::string& spin);
  std::u16string spin_text(std::size_t chart, const std::string& spin);
  std::vector<TicketClick> clicks() const { return clicks_; }
  int clicks_on(std::size_t chart, const std::string& button) const;

  // Brazilian display form of a spin value: thousands with ".", two decimals
  // after "," when the increment is fractional.
  static std::u16string brazilian_text(double value, double increment);

  // For the scenario's terminal: the next Profit and event ids, and later
  // work on the terminal's UI thread.
  std::int64_t take_profit_id() { return next_profit_id_++; }
  std::int64_t take_event_id() { return next_event_id_++; }
  void later(std::chrono::nanoseconds delay, std::function<void()> action);

 private:
  struct SpinRef {
    std::size_t chart;
    std::string name;
    bool editor;
    RenderedControl control;
  };
  struct ButtonRef {
    std::size_t chart;
    std::string name;
    SimButton desc;
  };

  void install();
  void on_spin_message(const SpinRef& spin, const Message& message);
  std::uint64_t on_spin_sent(const SpinRef& spin, std::uint32_t message, std::int64_t lparam);
  void on_panel_message(Hwnd panel, const Message& message);
  void fire(std::size_t chart, const std::string& button);
  double read_f64(Address address);
  std::uint32_t offset(Address object, std::string_view field);
  const SpinRef* spin_of(std::size_t chart, const std::string& name, bool editor = false) const;
  void move_net(const std::u16string& asset, std::int64_t delta);

  Desktop& desktop_;
  Pid pid_;
  std::uint64_t creation_time_;
  TicketReactionOptions options_;
  RoutingModel routing_;
  ScreenModel screen_model_;
  std::unique_ptr<TerminalImage> image_;
  std::unique_ptr<TerminalScreen> screen_;
  std::unique_ptr<LiveRouting> live_routing_;
  RenderedScreen rendered_;
  Address manager_ = 0;
  std::vector<SpinRef> spins_;
  std::map<Hwnd, std::vector<ButtonRef>> panels_;
  std::map<Hwnd, std::optional<std::pair<std::size_t, std::string>>> pressed_;
  std::map<std::pair<std::size_t, std::string>, SpinBehaviour> behaviours_;
  std::vector<TicketClick> clicks_;
  ThreadId ui_thread_ = 0;
  std::int64_t next_profit_id_ = 1;
  std::int64_t next_event_id_ = 1;
  // Timers outlive nothing: they check this first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform::sim
