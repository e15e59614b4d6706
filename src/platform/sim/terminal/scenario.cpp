#include "platform/sim/terminal/scenario.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "platform/sim/terminal/order_book.hpp"
#include "platform/sim/terminal/text.hpp"

namespace platform::sim {
namespace {

// The scenario's own queue: the user's and the broker's hands on the master
// terminals, apart from every terminal's UI thread (a hung or restarting
// terminal does not hold the timeline back).
constexpr ThreadId TIMELINE_THREAD = 0x7FFF0004u;

std::size_t account_index(const TerminalDef& def, const std::string& name) {
  if (name.empty()) {
    if (def.account_names.empty()) throw std::invalid_argument("terminal " + def.name + " has no account");
    return 0;
  }
  for (std::size_t i = 0; i < def.account_names.size(); ++i) {
    if (def.account_names[i].name == name) return i;
  }
  throw std::invalid_argument("terminal " + def.name + " has no account " + name);
}

SimAccount& account_of(TerminalDef& def, const std::string& name) {
  const AccountName& a = def.account_names.at(account_index(def, name));
  return def.routing.brokers.at(a.broker).accounts.at(a.account);
}

}  // namespace

// ---- one terminal ----

TerminalDef& TerminalBuilder::def() { return scenario_->def().terminals.at(index_); }

TerminalBuilder& TerminalBuilder::pid(Pid pid) {
  def().pid = pid;
  return *this;
}
TerminalBuilder& TerminalBuilder::creation_time(std::uint64_t filetime) {
  def().creation_time = filetime;
  return *this;
}
TerminalBuilder& TerminalBuilder::title(std::u16string title) {
  def().title = std::move(title);
  return *this;
}
TerminalBuilder& TerminalBuilder::image_path(std::u16string path) {
  def().image_path = std::move(path);
  return *this;
}
TerminalBuilder& TerminalBuilder::build(TerminalBuild build) {
  def().image.build = build;
  return *this;
}
TerminalBuilder& TerminalBuilder::layout(TerminalLayout layout) {
  def().layout = layout;
  return *this;
}
TerminalBuilder& TerminalBuilder::image_options(TerminalImageOptions options) {
  def().image = std::move(options);
  return *this;
}

TerminalBuilder& TerminalBuilder::account(std::string name, std::string account_id, std::uint64_t broker_id,
                                          std::string broker_name, std::string titular) {
  TerminalDef& s = def();
  if (account_id.empty()) account_id = name;
  auto broker = std::find_if(s.routing.brokers.begin(), s.routing.brokers.end(),
                             [&](const SimBroker& b) { return b.id == broker_id; });
  if (broker == s.routing.brokers.end()) {
    s.routing.brokers.push_back(SimBroker{broker_id, utf16(broker_name), {}});
    broker = s.routing.brokers.end() - 1;
  }
  SimAccount account;
  account.account_id = utf16(account_id);
  account.titular = utf16(titular);
  broker->accounts.push_back(std::move(account));
  s.account_names.push_back(AccountName{std::move(name), static_cast<std::size_t>(broker - s.routing.brokers.begin()),
                                        broker->accounts.size() - 1});
  return *this;
}

TerminalBuilder& TerminalBuilder::position(std::string asset, std::int64_t net, std::string account) {
  SimAccount& a = account_of(def(), account);
  const std::u16string id = utf16(asset);
  auto it = std::find_if(a.positions.begin(), a.positions.end(), [&](const SimAssetPosition& p) { return p.asset_id == id; });
  if (it == a.positions.end()) {
    SimAssetPosition p;
    p.asset_id = id;
    a.positions.push_back(p);
    it = a.positions.end() - 1;
  }
  it->buy_quantity = static_cast<std::int32_t>(std::max<std::int64_t>(net, 0));
  it->sell_quantity = static_cast<std::int32_t>(std::max<std::int64_t>(-net, 0));
  return *this;
}

TerminalBuilder& TerminalBuilder::chart(std::string asset, bool ticket_shown) {
  SimChartForm form = standard_chart(utf16(asset));
  form.chart_trading_visible = ticket_shown;
  return chart(std::move(form));
}

TerminalBuilder& TerminalBuilder::chart(SimChartForm form) {
  TerminalDef& s = def();
  // Each chart below the one before, as MDI children cascade.
  const auto n = static_cast<std::int32_t>(s.screen.charts.size());
  if (form.rect == Rect{0, 0, 840, 420} && n > 0) form.rect = Rect{24 * n, 24 * n, 840 + 24 * n, 420 + 24 * n};
  s.screen.charts.push_back(std::move(form));
  return *this;
}

TerminalBuilder& TerminalBuilder::order_list(Rect rect) { return order_list(standard_order_list({}, rect)); }

TerminalBuilder& TerminalBuilder::order_list(SimOrderListForm form) {
  def().screen.order_lists.push_back(std::move(form));
  return *this;
}

TerminalBuilder& TerminalBuilder::order(std::string name, OrderDef order) {
  TerminalDef& s = def();
  if (s.order_names.contains(name)) throw std::invalid_argument("terminal " + s.name + " has two orders " + name);
  SimAccount& a = account_of(s, order.account);
  std::int64_t next = FIRST_PROFIT_ID;
  for (const SimBroker& b : s.routing.brokers) {
    for (const SimAccount& acc : b.accounts) {
      for (const SimOrder& o : acc.orders_today) next = std::max(next, o.profit_id + 1);
    }
  }
  SimOrder o;
  o.profit_id = order.profit_id.value_or(next);
  o.asset = utf16(order.asset);
  o.side = static_cast<std::uint8_t>(order.side);
  o.order_type = static_cast<std::uint8_t>(order.type);
  o.status = status_of(order.state);
  o.quantity = order.quantity;
  o.traded_quantity = order.state == OrderState::filled ? order.quantity : order.traded;
  const bool closed = order.state == OrderState::filled || order.state == OrderState::cancelled ||
                      order.state == OrderState::rejected;
  o.leaves_quantity = closed ? 0 : order.quantity - o.traded_quantity;
  o.close_date = closed || order.state == OrderState::expired ? 45900.5 : 0.0;
  o.price = order.price;
  o.stop_price = order.type == OrderType::stop ? order.stop_price : 0.0;
  o.strategy_id = order.strategy_id;
  o.strategy_copy = order.strategy_copy ? 0x30000 : 0;
  o.oco_type = order.oco_type;
  o.last_event_id = o.profit_id;
  o.cl_ord_id = u"CL" + ascii16(std::to_string(o.profit_id));
  if (order.order_id) {
    o.order_id = utf16(*order.order_id);
  } else if (order.state != OrderState::pending) {
    o.order_id = ascii16(std::to_string(700000 + o.profit_id));
  }
  a.orders_today.push_back(o);
  s.order_names[std::move(name)] = o.profit_id;
  return *this;
}

TerminalBuilder& TerminalBuilder::last_price(std::string asset, double price) {
  def().last_prices[utf16(asset)] = price;
  return *this;
}
TerminalBuilder& TerminalBuilder::minimized(bool minimized) {
  def().minimized = minimized;
  return *this;
}
TerminalBuilder& TerminalBuilder::timing(TerminalTiming timing) {
  def().options.timing = timing;
  return *this;
}
TerminalBuilder& TerminalBuilder::switches(TerminalSwitches switches) {
  def().options.switches = switches;
  return *this;
}
TerminalBuilder& TerminalBuilder::market_delay(std::chrono::nanoseconds delay) {
  if (delay < std::chrono::nanoseconds{0}) throw std::invalid_argument("a market delay cannot be below 0");
  def().market_delay = delay;
  return *this;
}
TerminalBuilder& TerminalBuilder::routing(RoutingModel model) {
  def().routing = std::move(model);
  def().account_names.clear();
  return *this;
}
TerminalBuilder& TerminalBuilder::screen(ScreenModel model) {
  def().screen = std::move(model);
  return *this;
}

// ---- the scenario ----

TerminalBuilder ScenarioBuilder::terminal(std::string name) {
  for (std::size_t i = 0; i < def_.terminals.size(); ++i) {
    if (def_.terminals[i].name == name) return TerminalBuilder(*this, i);
  }
  TerminalDef s;
  s.name = std::move(name);
  def_.terminals.push_back(std::move(s));
  return TerminalBuilder(*this, def_.terminals.size() - 1);
}

ScenarioBuilder& ScenarioBuilder::last_price(std::string asset, double price) {
  def_.last_prices[utf16(asset)] = price;
  return *this;
}

ScenarioBuilder& ScenarioBuilder::market_contract(std::string asset, ContractDef contract) {
  if (!def_.market) def_.market.emplace();
  ContractDef checked = checked_contract(asset, contract);
  def_.market->contracts[std::move(asset)] = checked;
  return *this;
}

ScenarioBuilder& ScenarioBuilder::market_seed(std::uint64_t seed) {
  if (!def_.market) def_.market.emplace();
  def_.market->seed = seed;
  return *this;
}

ScenarioBuilder& ScenarioBuilder::at(std::chrono::nanoseconds when, TimelineAction action) {
  action.at = when;
  def_.timeline.push_back(std::move(action));
  return *this;
}

namespace {

TimelineAction action(TimelineAction::Kind kind, std::string terminal, std::string order) {
  TimelineAction a;
  a.kind = kind;
  a.terminal = std::move(terminal);
  a.order = std::move(order);
  return a;
}

}  // namespace

ScenarioBuilder& ScenarioBuilder::place(std::chrono::nanoseconds when, std::string terminal, std::string order,
                                        OrderDef def) {
  TimelineAction a = action(TimelineAction::Kind::place, std::move(terminal), std::move(order));
  a.def = std::move(def);
  return at(when, std::move(a));
}

ScenarioBuilder& ScenarioBuilder::edit(std::chrono::nanoseconds when, std::string terminal, std::string order,
                                       double price, std::optional<double> stop_price) {
  TimelineAction a = action(TimelineAction::Kind::edit, std::move(terminal), std::move(order));
  a.price = price;
  a.stop_price = stop_price;
  return at(when, std::move(a));
}

ScenarioBuilder& ScenarioBuilder::cancel(std::chrono::nanoseconds when, std::string terminal, std::string order) {
  return at(when, action(TimelineAction::Kind::cancel, std::move(terminal), std::move(order)));
}

ScenarioBuilder& ScenarioBuilder::partial_fill(std::chrono::nanoseconds when, std::string terminal, std::string order,
                                               std::int64_t quantity) {
  TimelineAction a = action(TimelineAction::Kind::partial_fill, std::move(terminal), std::move(order));
  a.quantity = quantity;
  return at(when, std::move(a));
}

ScenarioBuilder& ScenarioBuilder::fill(std::chrono::nanoseconds when, std::string terminal, std::string order) {
  return at(when, action(TimelineAction::Kind::fill, std::move(terminal), std::move(order)));
}

ScenarioBuilder& ScenarioBuilder::oco_exit(std::chrono::nanoseconds when, std::string terminal, std::string order,
                                           double take_price, double stop_price) {
  TimelineAction a = action(TimelineAction::Kind::oco_exit, std::move(terminal), std::move(order));
  a.price = take_price;
  a.stop_price = stop_price;
  return at(when, std::move(a));
}

ScenarioBuilder& ScenarioBuilder::market(std::chrono::nanoseconds when, std::string terminal, std::string order,
                                         OrderDef def) {
  TimelineAction a = action(TimelineAction::Kind::market, std::move(terminal), std::move(order));
  a.def = std::move(def);
  return at(when, std::move(a));
}

std::unique_ptr<Scenario> ScenarioBuilder::build(Desktop& desktop) const {
  return std::make_unique<Scenario>(desktop, def_);
}

// ---- running ----

Scenario::Scenario(Desktop& desktop, ScenarioDef def) : desktop_(desktop), def_(std::move(def)) {
  std::set<std::string> names;
  std::set<Pid> pids;
  for (std::size_t i = 0; i < def_.terminals.size(); ++i) {
    TerminalDef& t = def_.terminals[i];
    if (t.name.empty()) throw std::invalid_argument("a terminal needs a name");
    if (t.pid == 0) t.pid = static_cast<Pid>(4000 + 100 * i);
    if (t.creation_time == 0) t.creation_time = 133000000000000000ull + 1000 * i;
    for (const auto& [asset, price] : def_.last_prices) t.last_prices.try_emplace(asset, price);
    if (def_.market) {
      for (const auto& [asset, contract] : def_.market->contracts) t.last_prices[utf16(asset)] = contract.start_price;
    }
    if (!names.insert(t.name).second) throw std::invalid_argument("two terminals named " + t.name);
    if (!pids.insert(t.pid).second) throw std::invalid_argument("two terminals with pid " + std::to_string(t.pid));
  }
  for (const TimelineAction& a : def_.timeline) {
    if (!names.contains(a.terminal)) throw std::invalid_argument("the timeline names no terminal " + a.terminal);
    if (a.order.empty()) throw std::invalid_argument("a timeline action needs an order name");
  }
  if (def_.market) market_ = std::make_unique<Market>(desktop_, *def_.market);
  for (const TerminalDef& t : def_.terminals) terminals_.push_back(std::make_unique<Terminal>(desktop_, t));
  if (market_) {
    for (const auto& t : terminals_) market_->attach(*t, t->def().market_delay);
  }

  started_ = desktop_.now();
  if (def_.timeline.empty()) return;
  desktop_.configure_ui_thread(TIMELINE_THREAD, 0, {});
  std::vector<const TimelineAction*> ordered;
  for (const TimelineAction& a : def_.timeline) ordered.push_back(&a);
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto* x, const auto* y) { return x->at < y->at; });
  std::weak_ptr<std::size_t> done = done_;
  for (const TimelineAction* a : ordered) {
    desktop_.set_timer(
        TIMELINE_THREAD, a->at,
        [this, a, done] {
          const auto alive = done.lock();
          if (!alive) return;
          try {
            run(*a);
            ++*alive;
          } catch (const std::exception& e) {
            failed_->push_back(std::to_string(a->at.count() / 1000000) + " " + a->terminal + " " + a->order + ": " +
                               e.what());
          }
        },
        "timeline: " + a->terminal + " " + a->order);
  }
}

void Scenario::run(const TimelineAction& action) {
  const TimelineAction* a = &action;
  Terminal& t = terminal(a->terminal);
  switch (a->kind) {
    case TimelineAction::Kind::place: t.place(a->order, a->def); break;
    case TimelineAction::Kind::edit: t.edit(a->order, a->price, a->stop_price); break;
    case TimelineAction::Kind::cancel: t.cancel(a->order); break;
    case TimelineAction::Kind::partial_fill: t.partial_fill(a->order, a->quantity); break;
    case TimelineAction::Kind::fill: t.fill(a->order); break;
    case TimelineAction::Kind::oco_exit: t.oco_exit(a->order, a->price, a->stop_price.value_or(0.0)); break;
    case TimelineAction::Kind::market: t.market(a->order, a->def); break;
  }
}

void Scenario::close_day() {
  if (market_) market_->hold(true);
  for (const auto& t : terminals_) t->close_day();
}

void Scenario::start_day(const MorningDef& morning) {
  // A broker's ids of one day stay below this many orders.
  constexpr std::int64_t BROKER_IDS_A_DAY = 1000000;
  constexpr std::uint64_t FILETIME_PER_SECOND = 10000000;
  std::vector<TerminalDef> defs;
  std::set<Pid> pids;
  for (std::size_t i = 0; i < terminals_.size(); ++i) {
    const Terminal& old = *terminals_[i];
    TerminalDef d = old.def();
    if (const auto p = morning.pids.find(d.name); p != morning.pids.end()) d.pid = p->second;
    if (!pids.insert(d.pid).second) throw std::invalid_argument("two terminals with pid " + std::to_string(d.pid));
    d.creation_time = desktop_.wall_clock_now() + FILETIME_PER_SECOND * i;
    d.first_profit_id = morning.profit_ids_restart ? FIRST_PROFIT_ID : old.next_profit_id();
    d.order_id_base += BROKER_IDS_A_DAY;
    d.order_names.clear();
    for (SimBroker& b : d.routing.brokers) {
      for (SimAccount& a : b.accounts) {
        a.orders_today.clear();
        for (SimAssetPosition& p : a.positions) {
          const std::int32_t net = morning.positions_flattened ? 0 : p.buy_quantity - p.sell_quantity;
          const SimAssetPosition kept = p;
          p = SimAssetPosition{};
          p.asset_id = kept.asset_id;
          p.key = kept.key;
          p.class_name = kept.class_name;
          p.buy_quantity = std::max(net, 0);
          p.sell_quantity = std::max(-net, 0);
        }
      }
    }
    defs.push_back(std::move(d));
  }
  for (const auto& t : terminals_) {
    if (market_) market_->detach(t->name());
    t->end();
  }
  terminals_.clear();
  for (TerminalDef& d : defs) terminals_.push_back(std::make_unique<Terminal>(desktop_, std::move(d)));
  if (market_) {
    for (const auto& t : terminals_) market_->attach(*t, t->def().market_delay);
    market_->hold(false);
  }
  ++day_;
}

Scenario::~Scenario() = default;

Terminal& Scenario::terminal(std::string_view name) {
  for (const auto& t : terminals_) {
    if (t->name() == name) return *t;
  }
  throw std::out_of_range("the scenario has no terminal " + std::string(name));
}

std::vector<std::string> Scenario::terminal_names() const {
  std::vector<std::string> out;
  for (const auto& t : terminals_) out.push_back(t->name());
  return out;
}

}  // namespace platform::sim
