#pragma once
// The one way to make simulated terminals: a scenario of N terminals
// (accounts, positions, standing orders, chart forms with tickets, Order
// Lists, minimised or shown, timing and switches), each with a name, and a
// timeline of master actions on the virtual clock. Tests, benchmarks,
// fuzzers and the Linux program use it.
//
//   ScenarioBuilder b;
//   b.terminal("master").pid(5100).account("main", "1001").chart("WINZ25").order_list();
//   b.terminal("slave").pid(5200).account("main", "2002").chart("WINZ25").minimized();
//   b.last_price("WINZ25", 128000.0);
//   b.place(1s, "master", "m1", OrderDef::limit(Side::buy, "WINZ25", 2, 127500.0));
//   b.edit(3s, "master", "m1", 127600.0);
//   b.market_contract("WINZ25", {.start_price = 128000.0});  // optional: a shared market
//   auto scenario = b.build(desktop);      // the timeline counts from here
//   scenario->terminal("master").order("m1").profit_id;
//   scenario->market()->hold(true);
//
// With a market section (market.hpp) every terminal sees one seeded price
// path per contract, each after its own delay, and working orders fill when
// the price reaches them; the contract's start price is every terminal's
// last price. The timeline may still fill an order directly.
//
// Terminal builds: TerminalBuilder::build picks the first known-global
// pair, the second, or globals found only by the scan. The timeline runs on
// a queue of its own (the user's and the broker's hands): a hung or
// restarting terminal does not hold it back. Faults come from the desktop's
// fault plan; its terminal actions (reject_order, withhold_order_id,
// delay_order_id, restart_terminal) reach the terminal of the call's pid.
//
// ---- Scenario files (JSON) ----
// {
//   "last_prices": {"WINZ25": 128000.0},          every terminal's (optional)
//   "market": {                                   optional: the shared market
//     "seed": 7,                                  optional (default: the desktop's)
//     "contracts": {
//       "WINZ25": {"start_price": 128000.0, "tick": 5.0, "step_ms": 500, "max_ticks": 2}
//     }                                           "tick" may be left out for WIN (5.0) and WDO (0.5)
//   },
//   "terminals": [
//     {
//       "name": "master",                         required, unique
//       "pid": 5100,                              optional (default 4000 + 100 * index)
//       "creation_time": 133000000000000000,      optional, the process's FILETIME
//       "title": "ProfitPro - Conta",             optional, main window's title
//       "image_path": "C:\\...\\profitpro.exe",   optional
//       "build": "first_known_globals",           or "second_known_globals", "globals_found_by_scan"
//       "minimized": false,
//       "market_delay_ms": 300,                   optional (default: seeded in 0-2000)
//       "accounts": [                             the first one receives ticket orders
//         {"name": "main", "account_id": "1001", "broker_id": 15009,
//          "broker": "Simulador", "titular": "Fulano", "positions": {"WINZ25": 2}}
//       ],
//       "charts": [{"asset": "WINZ25", "ticket": true, "visible": true}],
//       "order_lists": [{"left": 100, "top": 100, "right": 700, "bottom": 500}],
//       "orders": [                               standing orders
//         {"name": "m0", "account": "main", "asset": "WINZ25", "side": "buy",
//          "type": "limit", "quantity": 1, "price": 127500.0, "stop_price": 0.0,
//          "state": "open", "traded": 0, "profit_id": 11, "order_id": "7011"}
//       ],
//       "last_prices": {"WINZ25": 128000.0},
//       "timing": {"min_message_ms": 10, "max_message_ms": 30, "ack_ms": 100, "id_ms": 0, "fill_ms": 0,
//                  "edit_ms": 100, "cancel_ms": 100, "popup_ms": 0, "editor_open_ms": 30,
//                  "editor_bind_ms": 0, "editor_load_ms": 0, "dialog_ms": 30},
//       "switches": {"ignore_disabled_buttons": true, "strict_dpi": false, "stale_until_repaint": false,
//                    "first_paint_ignored": false, "marker_edit_enabled": true, "marker_cancel_enabled": true,
//                    "popups": "normal" | "none" | "late" | "two_at_once" | "hidden",
//                    "late_popup_ms": 2000, "escape_ignored": false, "wrong_row_selected": false,
//                    "order_list_sort": "by_placement" | "newest_first" | "by_price",
//                    "order_list_cancel_enabled": true, "order_list_edit_enabled": true,
//                    "editor_stays_open": false, "confirm_edits": false, "confirm_cancels": false,
//                    "dialog": "normal" | "stays_visible" | "times_out" | "never_appears",
//                    "dialog_linger_ms": 300, "ok_enabled_after_ms": 0, "ok_with_ampersand": false,
//                    "decoy_static_ok": false, "decoy_disabled_ok": false}
//     }
//   ],
//   "timeline": [                                 at_ms counts from the scenario's build
//     {"at_ms": 1000, "terminal": "master", "action": "place", "order": "m1",
//      "asset": "WINZ25", "side": "buy", "type": "limit", "quantity": 2, "price": 127500.0},
//     {"at_ms": 2000, "terminal": "master", "action": "edit", "order": "m1", "price": 127600.0},
//     {"at_ms": 2500, "terminal": "master", "action": "edit", "order": "s1", "price": 128700.0, "stop_price": 128600.0},
//     {"at_ms": 3000, "terminal": "master", "action": "partial_fill", "order": "m1", "quantity": 1},
//     {"at_ms": 4000, "terminal": "master", "action": "fill", "order": "m1"},
//     {"at_ms": 4500, "terminal": "master", "action": "oco_exit", "order": "m1", "price": 128000.0, "stop_price": 127000.0},
//     {"at_ms": 5000, "terminal": "master", "action": "cancel", "order": "m2"},
//     {"at_ms": 6000, "terminal": "master", "action": "market", "order": "mk", "asset": "WINZ25", "side": "sell", "quantity": 1}
//   ]
// }
// Every key but a terminal's "name", a market contract's "start_price" and
// an action's "at_ms", "terminal", "action" and "order" may be left out. An unknown key, a wrong type or an
// unknown name is refused with std::invalid_argument naming where it is.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/desktop/desktop.hpp"
#include "platform/sim/terminal/market.hpp"
#include "platform/sim/terminal/terminal.hpp"

namespace platform::sim {

// One master action of the timeline.
struct TimelineAction {
  enum class Kind : std::uint8_t { place, edit, cancel, partial_fill, fill, oco_exit, market };
  std::chrono::nanoseconds at{0};  // after the scenario was built
  std::string terminal;
  Kind kind = Kind::place;
  std::string order;       // the order's name (place, market: the new order's)
  OrderDef def;          // place, market
  double price = 0.0;      // edit: the new price; oco_exit: the take-profit price
  std::optional<double> stop_price;  // edit: a stop order's new trigger; oco_exit: the stop-loss trigger
  std::int64_t quantity = 0;         // partial_fill
};

// How the terminals start the next trading day (Scenario::start_day).
struct MorningDef {
  // Each terminal's pid today, by name; a terminal not named runs under
  // yesterday's pid again, as Windows may hand a pid out again.
  std::map<std::string, Pid> pids;
  // Local order numbers (Profit ids) start again from 1001, as yesterday's
  // did; otherwise they go on from yesterday's last.
  bool profit_ids_restart = false;
  // The brokers flattened every position at the close; otherwise each
  // account's nets carry over.
  bool positions_flattened = false;
};

struct ScenarioDef {
  std::vector<TerminalDef> terminals;
  std::vector<TimelineAction> timeline;
  // Every terminal's, where its own definition has none for the asset.
  std::map<std::u16string, double> last_prices;
  // None: no shared market; orders fill only as the timeline says.
  std::optional<MarketDef> market;
};

class ScenarioBuilder;

// Fills one terminal's definition; each call returns the builder for the next.
class TerminalBuilder {
 public:
  TerminalBuilder& pid(Pid pid);
  TerminalBuilder& creation_time(std::uint64_t filetime);
  TerminalBuilder& title(std::u16string title);
  TerminalBuilder& image_path(std::u16string path);
  TerminalBuilder& build(TerminalBuild build);
  TerminalBuilder& layout(TerminalLayout layout);
  TerminalBuilder& image_options(TerminalImageOptions options);  // the build included
  // An account (a new broker entry unless one with that id exists). The
  // first account receives the ticket's orders.
  TerminalBuilder& account(std::string name, std::string account_id = {}, std::uint64_t broker_id = 15009,
                           std::string broker_name = "Simulador", std::string titular = "Fulano");
  // A position's net (buy minus sell) in an account (empty: the first).
  TerminalBuilder& position(std::string asset, std::int64_t net, std::string account = {});
  // A chart of the asset with its whole ticket and one canvas.
  TerminalBuilder& chart(std::string asset, bool ticket_shown = true);
  TerminalBuilder& chart(SimChartForm form);
  TerminalBuilder& order_list(Rect rect = {100, 100, 700, 500});
  TerminalBuilder& order_list(SimOrderListForm form);
  // A standing order.
  TerminalBuilder& order(std::string name, OrderDef def);
  TerminalBuilder& last_price(std::string asset, double price);
  TerminalBuilder& minimized(bool minimized = true);
  TerminalBuilder& timing(TerminalTiming timing);
  TerminalBuilder& switches(TerminalSwitches switches);
  // How late it sees the shared market (default: seeded in 0-2 s).
  TerminalBuilder& market_delay(std::chrono::nanoseconds delay);
  // The models whole (replacing what earlier calls put there).
  TerminalBuilder& routing(RoutingModel model);
  TerminalBuilder& screen(ScreenModel model);
  TerminalDef& def();

 private:
  friend class ScenarioBuilder;
  TerminalBuilder(ScenarioBuilder& scenario, std::size_t index) : scenario_(&scenario), index_(index) {}
  ScenarioBuilder* scenario_;
  std::size_t index_;
};

class Scenario;

class ScenarioBuilder {
 public:
  // The terminal of that name, added when new.
  TerminalBuilder terminal(std::string name);
  // Every terminal's last price (the limit-versus-stop rule's reference).
  ScenarioBuilder& last_price(std::string asset, double price);
  // A contract of the shared market (made with the first one); throws
  // std::invalid_argument for bad settings.
  ScenarioBuilder& market_contract(std::string asset, ContractDef contract);
  ScenarioBuilder& market_seed(std::uint64_t seed);

  ScenarioBuilder& at(std::chrono::nanoseconds when, TimelineAction action);
  ScenarioBuilder& place(std::chrono::nanoseconds when, std::string terminal, std::string order, OrderDef def);
  ScenarioBuilder& edit(std::chrono::nanoseconds when, std::string terminal, std::string order, double price,
                        std::optional<double> stop_price = std::nullopt);
  ScenarioBuilder& cancel(std::chrono::nanoseconds when, std::string terminal, std::string order);
  ScenarioBuilder& partial_fill(std::chrono::nanoseconds when, std::string terminal, std::string order,
                                std::int64_t quantity);
  ScenarioBuilder& fill(std::chrono::nanoseconds when, std::string terminal, std::string order);
  ScenarioBuilder& oco_exit(std::chrono::nanoseconds when, std::string terminal, std::string order, double take_price,
                            double stop_price);
  ScenarioBuilder& market(std::chrono::nanoseconds when, std::string terminal, std::string order, OrderDef def);

  ScenarioDef& def() { return def_; }
  const ScenarioDef& def() const { return def_; }

  // A scenario file's text (format above), or the file itself.
  static ScenarioBuilder from_json(std::string_view text);
  static ScenarioBuilder load(const std::string& path);

  // Makes the terminals on the desktop (in definition order) and schedules the
  // timeline from the desktop's now. Throws std::invalid_argument for a
  // definition that names an unknown terminal or order, or repeats a name or pid.
  std::unique_ptr<Scenario> build(Desktop& desktop) const;

 private:
  ScenarioDef def_;
};

class Scenario {
 public:
  Scenario(Desktop& desktop, ScenarioDef def);
  ~Scenario();
  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;

  Desktop& desktop() { return desktop_; }
  // Throws std::out_of_range naming an unknown terminal.
  Terminal& terminal(std::string_view name);
  std::vector<std::string> terminal_names() const;
  // The shared market, or null without one.
  Market* market() { return market_.get(); }
  // The virtual time the timeline counts from.
  std::chrono::nanoseconds started() const { return started_; }
  // Timeline actions carried out so far, of all.
  std::size_t actions_done() const { return *done_; }
  std::size_t actions_total() const { return def_.timeline.size(); }
  // Timeline actions that could not be carried out (an order not yet
  // placed, say), each as "<at_ms> <terminal> <order>: <reason>".
  std::vector<std::string> failed_actions() const { return *failed_; }
  // Carries out one action now, outside the timeline (its `at` is not
  // read): a test driving a master by hand. Throws what the terminal
  // throws for an unknown order.
  void run(const TimelineAction& action);

  // ---- trading days ----
  // The close: the market stops and every terminal's working orders expire
  // (Terminal::close_day); the terminals' processes run on until they end.
  void close_day();
  // The next morning: every terminal, ended or not, starts afresh as a new
  // process (its start time the desktop's wall clock then, one second
  // apart in definition order) with an empty book, its accounts, charts,
  // Order Lists and options as before, its positions as `morning` says,
  // and broker ids no earlier day gave; the market trades again and the
  // new terminals see it. Throws std::invalid_argument for a pid two
  // terminals would share.
  void start_day(const MorningDef& morning);
  // Mornings started so far (0 on the first day).
  int day() const { return day_; }

 private:

  Desktop& desktop_;
  ScenarioDef def_;
  std::unique_ptr<Market> market_;  // outlives the terminals it reaches
  std::vector<std::unique_ptr<Terminal>> terminals_;
  std::chrono::nanoseconds started_{0};
  int day_ = 0;
  std::shared_ptr<std::size_t> done_ = std::make_shared<std::size_t>(0);
  std::shared_ptr<std::vector<std::string>> failed_ = std::make_shared<std::vector<std::string>>();
};

}  // namespace platform::sim
