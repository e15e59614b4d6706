#pragma once
// A simulated desktop with reacting terminals, and a small copy-engine host
// holding a fixed set of cards, the engine state and a record of the
// card-telemetry calls. Used by the engine tests, the web controller's
// tests and the copy latency benchmark.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/engine/host.hpp"
#include "app/engine/routes.hpp"
#include "app/engine/sync_pass.hpp"
#include "platform/sim/desktop/desktop.hpp"
#include "platform/sim/terminal/scenario.hpp"
#include "platform/sim/terminal/text.hpp"
#include "zorvane/adapter/ticket.hpp"
#include "zorvane/discovery.hpp"
#include "zorvane/order_links.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/vcl_reader/routing_snapshot.hpp"
#include "zorvane/vcl_reader/singletons.hpp"

namespace app::engine::testing {

using platform::sim::OrderDef;
using platform::sim::Side;

// A host holding a fixed set of cards.
class TestHost : public CopyEngineHost {
 public:
  std::vector<RouteCard> cards;
  int routes_collected = 0;
  // (pid, number of snapshots) of each telemetry call, once recorded.
  std::vector<std::pair<platform::Pid, std::size_t>> telemetry;

  Routes _collect_routes() override {
    ++routes_collected;
    return collect_routes(cards);
  }
  void record_telemetry() {
    _update_card_telemetry = [this](platform::Pid pid, const Snapshots& snaps) {
      telemetry.emplace_back(pid, snaps.size());
    };
  }
};

inline std::size_t family_index(const std::string& family) { return family == "WIN" ? 0 : 1; }

// A card with every family off and multiplier 1.
inline RouteCard card(const zorvane::Instance& instance, std::string alias) {
  RouteCard c{instance, std::move(alias), {}};
  for (auto& f : c.families) f = RouteCard::Family{"DESATIVADO", "1", ""};
  return c;
}

// How one terminal starts: a chart ticket per contract, nets per contract
// on its one account ("main", "A" and the terminal's name, on its broker),
// and its timing.
struct TerminalStart {
  std::vector<std::string> charts{"WINZ25"};
  std::map<std::string, std::int64_t> nets;
  platform::sim::TerminalTiming timing{};
  std::uint64_t broker_id = 15009;
  std::string broker_name = "Simulador";
};

// Terminals are added to the scenario first; the first use of one builds
// them all (the scenario's timeline counts from then).
class ScenarioDesktop {
 public:
  static constexpr double WINZ25_LAST = 128000.0;

  explicit ScenarioDesktop(std::uint64_t seed = 1) : desktop(seed) { start_over(); }
  ~ScenarioDesktop() { start_over(); }

  platform::sim::TerminalBuilder add_terminal(const std::string& name, platform::Pid pid, TerminalStart setup = {}) {
    if (scenario) throw std::logic_error("terminals are added before the scenario is built");
    auto t = builder.terminal(name);
    t.pid(pid)
        .title(u"ProfitPro - " + std::u16string(name.begin(), name.end()))
        .account("main", "A" + name, setup.broker_id, setup.broker_name);
    for (const auto& [contract, net] : setup.nets) t.position(contract, net);
    for (const auto& contract : setup.charts) t.chart(contract);
    t.timing(setup.timing);
    return t;
  }

  // The scenario, built at its first use.
  platform::sim::Scenario& built() {
    if (!scenario) scenario = builder.build(desktop);
    return *scenario;
  }
  platform::sim::Terminal& operator[](const std::string& name) { return built().terminal(name); }

  // The terminals go (their windows with them) and a new scenario can be
  // put together on the same desktop; pids may be used again.
  void start_over() {
    scenario.reset();
    builder = platform::sim::ScenarioBuilder();
    builder.last_price("WINZ25", WINZ25_LAST).last_price("WINF26", WINZ25_LAST).last_price("WDOF26", 5150.0);
    zorvane::vcl::detail::clear_singleton_cache();
    zorvane::adapter::detail::forget_pending_clicks();
  }

  zorvane::Instance instance(const std::string& name) {
    platform::sim::Terminal& t = (*this)[name];
    return zorvane::Instance{t.pid(), t.creation_time(), platform::sim::utf8(t.image_path()),
                             platform::sim::utf8(t.title()), t.main_window()};
  }

  // Today's orders of a terminal as the memory reader sees them.
  std::vector<zorvane::vcl::OrderSnapshot> read_orders(const std::string& name) {
    std::vector<zorvane::vcl::OrderSnapshot> orders;
    for (const auto& snap : zorvane::vcl::read_routing_snapshot((*this)[name].pid()))
      orders.insert(orders.end(), snap.orders_today.begin(), snap.orders_today.end());
    return orders;
  }

  // A master action now: the order is named after its order id.
  void place(const std::string& name, const platform::sim::OrderDef& order) {
    (*this)[name].place(*order.order_id, order);
  }

  void settle(std::chrono::nanoseconds time = std::chrono::seconds(5)) { desktop.advance(time); }

  platform::sim::Desktop desktop;
  platform::ScopedApi installed{desktop};
  platform::sim::ScenarioBuilder builder;
  std::unique_ptr<platform::sim::Scenario> scenario;
};

// A limit order (a stop order when `stop_price` is given, its limit at
// `price`) with its order id; open as soon as it is placed.
inline platform::sim::OrderDef master_order(std::string order_id, platform::sim::Side side, std::int64_t quantity,
                                           double price, std::optional<double> stop_price = std::nullopt,
                                           std::string asset = "WINZ25") {
  platform::sim::OrderDef o = stop_price ? platform::sim::OrderDef::stop(side, asset, quantity, *stop_price, price)
                                          : platform::sim::OrderDef::limit(side, asset, quantity, price);
  o.order_id = std::move(order_id);
  return o;
}

}  // namespace app::engine::testing
