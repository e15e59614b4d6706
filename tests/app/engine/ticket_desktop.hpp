#pragma once
// Terminals made one by one on a simulated desktop, each a reacting ticket
// terminal whose routing a test changes directly. The web interface's tests
// build on it; the engine's own tests use the scenario desktop
// (engine_desktop.hpp).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/engine/engine_desktop.hpp"
#include "platform/sim/desktop/desktop.hpp"
#include "platform/sim/terminal/ticket_reactions.hpp"
#include "zorvane/adapter/ticket.hpp"
#include "zorvane/discovery.hpp"
#include "zorvane/vcl_reader/routing_snapshot.hpp"
#include "zorvane/vcl_reader/singletons.hpp"

namespace app::engine::testing {

using platform::sim::SimOrder;
using platform::sim::TicketReactionOptions;
using platform::sim::TicketTerminal;

// One terminal of a desktop: a chart ticket of its contract on the
// simulator account, reacting as the real one does.
struct SimTerminal {
  std::string name;
  std::unique_ptr<TicketTerminal> terminal;

  platform::Pid pid() const { return terminal->pid(); }
  zorvane::Instance instance() const {
    return zorvane::Instance{terminal->pid(), terminal->creation_time(), "C:\\Nelogica\\ProfitPro\\profitpro.exe",
                             "ProfitPro - " + name, terminal->main_window()};
  }
  platform::sim::SimAccount& account() { return terminal->receiving_account(); }
  // Orders of today as the reader sees them.
  std::vector<zorvane::vcl::OrderSnapshot> orders() const {
    return zorvane::vcl::read_routing_snapshot(terminal->pid()).at(0).orders_today;
  }
};

struct TerminalSetup {
  std::vector<std::u16string> charts{u"WINZ25"};
  std::map<std::u16string, std::int64_t> nets;  // by contract
  TicketReactionOptions options;
};

class EngineDesktop {
 public:
  static constexpr double WINZ25_LAST = 128000.0;

  explicit EngineDesktop(std::uint64_t seed = 1) : desktop(seed) {
    zorvane::vcl::detail::clear_singleton_cache();
    zorvane::adapter::detail::forget_pending_clicks();
  }
  ~EngineDesktop() {
    terminals.clear();
    zorvane::vcl::detail::clear_singleton_cache();
    zorvane::adapter::detail::forget_pending_clicks();
  }

  SimTerminal& add_terminal(const std::string& name, platform::Pid pid, TerminalSetup setup = {}) {
    platform::sim::SimAccount account;
    account.account_id = u"A" + std::u16string(name.begin(), name.end());
    account.titular = u"Titular";
    for (const auto& [contract, net] : setup.nets) {
      platform::sim::SimAssetPosition position;
      position.asset_id = contract;
      (net >= 0 ? position.buy_quantity : position.sell_quantity) = static_cast<std::int32_t>(net >= 0 ? net : -net);
      account.positions.push_back(position);
    }
    platform::sim::RoutingModel routing;
    routing.brokers.push_back(platform::sim::SimBroker{15009, u"Simulador", {account}});
    platform::sim::ScreenModel screen;
    for (const auto& contract : setup.charts) screen.charts.push_back(platform::sim::standard_chart(contract));
    auto terminal = std::make_unique<TicketTerminal>(desktop, pid, std::move(routing), std::move(screen), setup.options);
    terminal->last_price[u"WINZ25"] = WINZ25_LAST;
    terminal->last_price[u"WINF26"] = WINZ25_LAST;
    terminal->last_price[u"WDOF26"] = 5150.0;
    auto& slot = terminals[name];
    slot = SimTerminal{name, std::move(terminal)};
    return slot;
  }

  SimTerminal& operator[](const std::string& name) { return terminals.at(name); }

  // Adds an order to a terminal's account and shows it in its memory; the
  // Profit id is the terminal's next one when none is given.
  void place(const std::string& name, SimOrder order) {
    SimTerminal& t = terminals.at(name);
    auto& orders = t.account().orders_today;
    if (order.profit_id == 0) {
      std::int64_t next = 1;
      for (const auto& o : orders) next = std::max(next, o.profit_id + 1);
      order.profit_id = next + 1000;
    }
    orders.push_back(std::move(order));
    t.terminal->publish_routing();
  }

  // Changes a terminal's net in a contract and shows it.
  void set_net(const std::string& name, const std::u16string& contract, std::int64_t net) {
    SimTerminal& t = terminals.at(name);
    auto& positions = t.account().positions;
    auto it = std::find_if(positions.begin(), positions.end(), [&](const auto& p) { return p.asset_id == contract; });
    if (it == positions.end()) {
      positions.push_back(platform::sim::SimAssetPosition{});
      it = positions.end() - 1;
      it->asset_id = contract;
    }
    it->buy_quantity = static_cast<std::int32_t>(net > 0 ? net : 0);
    it->sell_quantity = static_cast<std::int32_t>(net < 0 ? -net : 0);
    t.terminal->publish_routing();
  }

  void settle(std::chrono::nanoseconds time = std::chrono::seconds(5)) { desktop.advance(time); }

  platform::sim::Desktop desktop;
  platform::ScopedApi installed{desktop};
  std::map<std::string, SimTerminal> terminals;
};

// An open limit or stop order of a master.
inline SimOrder open_order(std::u16string order_id, std::uint8_t side, std::uint8_t type, std::int64_t quantity,
                           double price, double stop_price = 0.0, std::u16string asset = u"WINZ25") {
  SimOrder o;
  o.order_id = std::move(order_id);
  o.asset = std::move(asset);
  o.side = side;
  o.order_type = type;
  o.status = 0;
  o.quantity = o.leaves_quantity = quantity;
  o.price = price;
  o.stop_price = stop_price;
  return o;
}

}  // namespace app::engine::testing
