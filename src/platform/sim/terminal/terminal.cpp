#include "platform/sim/terminal/terminal.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/sim/terminal/text.hpp"
#include "platform/sim/terminal/ticket_reactions.hpp"

namespace platform::sim {

struct Terminal::Impl {
  std::unique_ptr<TicketTerminal> ticket;
  std::unique_ptr<TerminalImage> image;  // image_only
  Hwnd main = 0;
  std::map<std::string, std::int64_t, std::less<>> ids;
  std::map<std::int64_t, std::string> names;
  std::map<std::int64_t, std::vector<OrderEvent>> history;
};

namespace {

OrderState state_of(const SimOrder& o) {
  switch (o.status) {
    case order_status::PENDING: return OrderState::pending;
    case order_status::PARTLY_FILLED: return OrderState::partly_filled;
    case order_status::FILLED: return OrderState::filled;
    case order_status::CANCELLED: return OrderState::cancelled;
    case order_status::REJECTED: return OrderState::rejected;
    default: return OrderState::open;
  }
}

void move_position(SimAccount& account, const std::u16string& asset, std::int64_t delta) {
  auto it = std::find_if(account.positions.begin(), account.positions.end(),
                         [&](const SimAssetPosition& p) { return p.asset_id == asset; });
  if (it == account.positions.end()) {
    SimAssetPosition p;
    p.asset_id = asset;
    account.positions.push_back(p);
    it = account.positions.end() - 1;
  }
  if (delta > 0) it->buy_quantity += static_cast<std::int32_t>(delta);
  if (delta < 0) it->sell_quantity += static_cast<std::int32_t>(-delta);
}

}  // namespace

Terminal::Terminal(Desktop& desktop, TerminalSpec spec) : desktop_(desktop), spec_(std::move(spec)), impl_(new Impl) {
  if (spec_.account_names.empty()) {
    for (std::size_t b = 0; b < spec_.routing.brokers.size(); ++b) {
      for (std::size_t a = 0; a < spec_.routing.brokers[b].accounts.size(); ++a)
        spec_.account_names.push_back({utf8(spec_.routing.brokers[b].accounts[a].account_id), b, a});
    }
  }
  for (const auto& [name, id] : spec_.order_names) {
    impl_->ids[name] = id;
    impl_->names[id] = name;
  }
  if (spec_.layout == TerminalLayout::window_only) {
    desktop_.add_process(spec_.pid, spec_.image_path, spec_.creation_time);
    impl_->main = desktop_.add_top_level(spec_.pid, u"TApplicationMainForm", spec_.title);
  } else if (spec_.layout == TerminalLayout::image_only) {
    Process& p = desktop_.add_process(spec_.pid, spec_.image_path, spec_.creation_time);
    impl_->image = std::make_unique<TerminalImage>(p.memory, spec_.image);
    impl_->main = desktop_.add_top_level(spec_.pid, u"TApplicationMainForm", spec_.title);
  } else {
    TicketReactionOptions o;
    const TerminalTiming& t = spec_.options.timing;
    const TerminalSwitches& s = spec_.options.switches;
    o.min_message_delay = t.min_message_delay;
    o.max_message_delay = t.max_message_delay;
    o.seed = static_cast<std::uint32_t>(t.seed);
    o.ack_delay = t.ack_delay;
    o.id_delay = t.id_delay;
    o.fill_delay = t.fill_delay;
    o.strict_dpi = s.strict_dpi;
    o.dpi_scale = s.dpi_scale;
    o.ignore_disabled_buttons = s.ignore_disabled_buttons;
    o.broker = spec_.ticket_broker;
    o.account = spec_.ticket_account;
    impl_->ticket = std::make_unique<TicketTerminal>(desktop_, spec_.pid, spec_.routing, spec_.screen, o, spec_.image,
                                                     spec_.creation_time);
    for (const auto& [asset, price] : spec_.last_prices) impl_->ticket->last_price[asset] = price;
    desktop_.process(spec_.pid).image_path = spec_.image_path;
    impl_->main = impl_->ticket->main_window();
    desktop_.window(impl_->main).text = spec_.title;
    impl_->ticket->after_step = [this](std::size_t chart, const std::string& spin) {
      if (after_step) after_step(chart, spin);
    };
  }
  if (spec_.minimized) desktop_.window(impl_->main).iconic = true;
}

Terminal::~Terminal() = default;

std::uint64_t Terminal::creation_time() const { return desktop_.process(spec_.pid).creation_time; }
Hwnd Terminal::main_window() const { return impl_->main; }

TerminalImage& Terminal::image() {
  if (impl_->ticket) return impl_->ticket->image();
  if (impl_->image) return *impl_->image;
  throw std::logic_error("terminal " + spec_.name + " has no memory");
}

const RenderedScreen& Terminal::rendered() const {
  if (!impl_->ticket) throw std::logic_error("terminal " + spec_.name + " has no screen");
  return impl_->ticket->rendered();
}

// ---- accounts ----

namespace {

const AccountName& find_account(const TerminalSpec& spec, std::string_view name) {
  if (spec.account_names.empty()) throw std::out_of_range("terminal " + spec.name + " has no account");
  if (name.empty()) return spec.account_names.front();
  for (const AccountName& a : spec.account_names) {
    if (a.name == name) return a;
  }
  throw std::out_of_range("terminal " + spec.name + " has no account " + std::string(name));
}

}  // namespace

const SimAccount& Terminal::account(std::string_view name) const {
  const AccountName& a = find_account(spec_, name);
  return impl_->ticket->routing().brokers.at(a.broker).accounts.at(a.account);
}

std::int64_t Terminal::net(std::string_view asset, std::string_view account_name) const {
  const std::u16string a = utf16(asset);
  std::int64_t net = 0;
  for (const SimAssetPosition& p : account(account_name).positions) {
    if (p.asset_id == a) net += p.buy_quantity - p.sell_quantity;
  }
  return net;
}

void Terminal::set_net(std::string_view asset, std::int64_t value, std::string_view account_name) {
  const AccountName& a = find_account(spec_, account_name);
  SimAccount& acc = impl_->ticket->routing().brokers.at(a.broker).accounts.at(a.account);
  move_position(acc, utf16(asset), value - net(asset, account_name));
  impl_->ticket->publish_routing();
}

void Terminal::set_last_price(std::string_view asset, double price) {
  spec_.last_prices[utf16(asset)] = price;
  if (impl_->ticket) impl_->ticket->last_price[utf16(asset)] = price;
}

// ---- orders ----

std::vector<OrderRecord> Terminal::orders(std::string_view account_name) const {
  std::vector<OrderRecord> out;
  if (!impl_->ticket) return out;
  for (const AccountName& a : spec_.account_names) {
    if (!account_name.empty() && a.name != account_name) continue;
    for (const SimOrder& o : impl_->ticket->routing().brokers.at(a.broker).accounts.at(a.account).orders_today) {
      OrderRecord r;
      static_cast<SimOrder&>(r) = o;
      if (const auto n = impl_->names.find(o.profit_id); n != impl_->names.end()) r.name = n->second;
      r.account = a.name;
      r.state = state_of(o);
      if (const auto h = impl_->history.find(o.profit_id); h != impl_->history.end()) r.history = h->second;
      out.push_back(std::move(r));
    }
  }
  return out;
}

std::optional<OrderRecord> Terminal::find_order(std::int64_t profit_id) const {
  for (OrderRecord& r : orders()) {
    if (r.profit_id == profit_id) return std::move(r);
  }
  return std::nullopt;
}

OrderRecord Terminal::order(std::string_view name) const {
  const auto it = impl_->ids.find(name);
  if (it == impl_->ids.end()) throw std::out_of_range("terminal " + spec_.name + " has no order " + std::string(name));
  auto found = find_order(it->second);
  if (!found) throw std::out_of_range("terminal " + spec_.name + " lost order " + std::string(name));
  return *found;
}

namespace {

SimOrder* book_order(TicketTerminal& t, std::int64_t profit_id, SimAccount** owner = nullptr) {
  for (SimBroker& b : t.routing().brokers) {
    for (SimAccount& a : b.accounts) {
      for (SimOrder& o : a.orders_today) {
        if (o.profit_id == profit_id) {
          if (owner != nullptr) *owner = &a;
          return &o;
        }
      }
    }
  }
  return nullptr;
}

}  // namespace

OrderRecord Terminal::place(std::string name, OrderSpec spec) {
  const AccountName& a = find_account(spec_, spec.account);
  TicketTerminal& t = *impl_->ticket;
  SimOrder o;
  o.profit_id = spec.profit_id ? *spec.profit_id : t.take_profit_id();
  o.asset = utf16(spec.asset);
  o.side = static_cast<std::uint8_t>(spec.side);
  o.order_type = static_cast<std::uint8_t>(spec.type);
  o.status = order_status::PENDING;
  o.quantity = o.leaves_quantity = spec.quantity;
  o.price = spec.price;
  o.stop_price = spec.type == OrderType::stop ? spec.stop_price : 0.0;
  o.strategy_id = spec.strategy_id;
  o.oco_type = spec.oco_type;
  o.strategy_copy = spec.strategy_copy ? 0x30000 : 0;
  o.last_event_id = t.take_event_id();
  const std::u16string id = spec.order_id ? utf16(*spec.order_id) : ascii16(std::to_string(700000 + o.profit_id));
  o.cl_ord_id = u"CL" + ascii16(std::to_string(o.profit_id));
  if (spec_.options.timing.id_delay.count() <= 0) {
    o.order_id = id;
    o.status = order_status::OPEN;
  }
  t.routing().brokers.at(a.broker).accounts.at(a.account).orders_today.push_back(o);
  impl_->ids[name] = o.profit_id;
  impl_->names[o.profit_id] = name;
  impl_->history[o.profit_id].push_back({desktop_.now(), "placed", o.price, o.stop_price, o.quantity});
  t.publish_routing();
  if (spec_.options.timing.id_delay.count() > 0) {
    t.later(spec_.options.timing.id_delay, [this, pid = o.profit_id, id] {
      if (SimOrder* existing = book_order(*impl_->ticket, pid)) {
        existing->order_id = id;
        if (existing->status == order_status::PENDING) existing->status = order_status::OPEN;
        impl_->history[pid].push_back({desktop_.now(), "id", existing->price, existing->stop_price, 0});
        impl_->ticket->publish_routing();
      }
    });
  }
  return order(name);
}

void Terminal::edit(std::string_view name, double price, std::optional<double> stop_price) {
  const std::int64_t pid = order(name).profit_id;
  SimOrder* o = book_order(*impl_->ticket, pid);
  o->changing_price = price;
  if (stop_price) o->changing_stop_price = *stop_price;
  impl_->history[pid].push_back({desktop_.now(), "edit requested", price, stop_price.value_or(0.0), 0});
  impl_->ticket->publish_routing();
  impl_->ticket->later(spec_.options.timing.edit_delay, [this, pid, price, stop_price] {
    SimOrder* o = book_order(*impl_->ticket, pid);
    if (o == nullptr) return;
    o->price = price;
    if (stop_price) o->stop_price = *stop_price;
    o->changing_price = o->changing_stop_price = 0.0;
    o->last_event_id = impl_->ticket->take_event_id();
    impl_->history[pid].push_back({desktop_.now(), "edit accepted", o->price, o->stop_price, 0});
    impl_->ticket->publish_routing();
  });
}

void Terminal::cancel(std::string_view name) {
  const std::int64_t pid = order(name).profit_id;
  impl_->history[pid].push_back({desktop_.now(), "cancel requested", 0, 0, 0});
  impl_->ticket->later(spec_.options.timing.cancel_delay, [this, pid] {
    SimOrder* o = book_order(*impl_->ticket, pid);
    if (o == nullptr) return;
    o->status = order_status::CANCELLED;
    o->leaves_quantity = 0;
    o->close_date = 45900.5;
    o->last_event_id = impl_->ticket->take_event_id();
    impl_->history[pid].push_back({desktop_.now(), "cancelled", o->price, o->stop_price, 0});
    impl_->ticket->publish_routing();
  });
}

void Terminal::partial_fill(std::string_view name, std::int64_t quantity) {
  const std::int64_t pid = order(name).profit_id;
  SimAccount* account = nullptr;
  SimOrder* o = book_order(*impl_->ticket, pid, &account);
  quantity = std::min(quantity, o->leaves_quantity);
  o->leaves_quantity -= quantity;
  o->traded_quantity += quantity;
  o->status = o->leaves_quantity == 0 ? order_status::FILLED : order_status::PARTLY_FILLED;
  o->last_event_id = impl_->ticket->take_event_id();
  move_position(*account, o->asset, o->side == 1 ? quantity : -quantity);
  impl_->history[pid].push_back(
      {desktop_.now(), o->leaves_quantity == 0 ? "filled" : "partly filled", o->price, o->stop_price, quantity});
  impl_->ticket->publish_routing();
}

void Terminal::fill(std::string_view name) { partial_fill(name, order(name).leaves_quantity); }

void Terminal::oco_exit(std::string_view name, double take_price, double stop_price) {
  const OrderRecord filled = order(name);
  const Side exit_side = filled.side == 1 ? Side::sell : Side::buy;
  const std::string asset = utf8(filled.asset);
  OrderSpec take = OrderSpec::limit(exit_side, asset, filled.traded_quantity, take_price);
  OrderSpec stop = OrderSpec::stop(exit_side, asset, filled.traded_quantity, stop_price, stop_price);
  for (OrderSpec* s : {&take, &stop}) {
    s->account = filled.account;
    s->strategy_id = 1;
    s->oco_type = 2;
  }
  place(std::string(name) + ".take", take);
  place(std::string(name) + ".stop", stop);
}

OrderRecord Terminal::market(std::string name, OrderSpec spec) {
  spec.type = OrderType::market;
  const auto last = spec_.last_prices.find(utf16(spec.asset));
  spec.price = last != spec_.last_prices.end() ? last->second : 0.0;
  place(name, spec);
  fill(name);
  return order(name);
}

// ---- the screen ----

ChartView Terminal::chart_at(std::size_t index) const {
  const RenderedChart& rc = rendered().charts.at(index);
  ChartView v;
  v.index = index;
  v.asset = impl_->ticket->screen_model().charts.at(index).asset;
  v.form = rc.form.hwnd;
  if (!rc.containers.empty()) v.ticket_panel = rc.containers[0].hwnd;
  if (rc.containers.size() > 1) v.button_panel = rc.containers[1].hwnd;
  for (const RenderedGraphic& g : rc.graphics) v.canvases.push_back(g.canvas.hwnd);
  return v;
}

ChartView Terminal::chart(std::string_view asset, std::size_t nth) const {
  const std::u16string a = utf16(asset);
  const auto& charts = impl_->ticket->screen_model().charts;
  for (std::size_t i = 0; i < charts.size(); ++i) {
    if (charts[i].asset == a && nth-- == 0) return chart_at(i);
  }
  throw std::out_of_range("terminal " + spec_.name + " has no chart of " + std::string(asset));
}

// ---- the ticket ----

void Terminal::set_spin_behaviour(std::size_t chart, const std::string& spin, SpinBehaviour behaviour) {
  impl_->ticket->set_spin_behaviour(chart, spin, behaviour);
}
void Terminal::set_strategy(std::size_t chart, std::u16string text, std::int32_t index) {
  impl_->ticket->set_strategy(chart, std::move(text), index);
}
void Terminal::set_chart_asset(std::size_t chart, std::u16string asset) {
  impl_->ticket->set_chart_asset(chart, std::move(asset));
}
double Terminal::spin_value(std::size_t chart, const std::string& spin) { return impl_->ticket->spin_value(chart, spin); }
std::u16string Terminal::spin_text(std::size_t chart, const std::string& spin) {
  return impl_->ticket->spin_text(chart, spin);
}

// ---- observations ----

std::vector<TicketClick> Terminal::clicks() const { return impl_->ticket ? impl_->ticket->clicks() : std::vector<TicketClick>{}; }
int Terminal::clicks_on(std::size_t chart, const std::string& button) const {
  return impl_->ticket ? impl_->ticket->clicks_on(chart, button) : 0;
}
std::vector<MenuInvocation> Terminal::menu_invocations() const { return {}; }
std::vector<WindowEvent> Terminal::window_events() const { return {}; }

std::u16string Terminal::brazilian_text(double value, double increment) {
  return TicketTerminal::brazilian_text(value, increment);
}

}  // namespace platform::sim
