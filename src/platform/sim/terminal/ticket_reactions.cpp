#include "platform/sim/terminal/ticket_reactions.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "platform/win_constants.hpp"

namespace platform::sim {
namespace {

bool validated(const std::string& name) {
  return name == "edtQtdBoleta" || name == "edtPrice" || name == "edtStop" || name == "PrecoEdit" ||
         name == "PrecoStopEdit";
}

std::u16string ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

bool is_open(const SimOrder& o) {
  return o.leaves_quantity > 0 && o.close_date == 0.0 && o.status != 2 && o.status != 4 && o.status != 8;
}

}  // namespace

TicketTerminal::TicketTerminal(Desktop& desktop, Pid pid, RoutingModel routing, ScreenModel screen,
                               TicketReactionOptions options, TerminalImageOptions image_options,
                               std::uint64_t creation_time)
    : desktop_(desktop),
      pid_(pid),
      creation_time_(creation_time),
      options_(options),
      routing_(std::move(routing)),
      screen_model_(std::move(screen)),
      ui_thread_(pid * 4) {
  Process& process = desktop_.add_process(pid, u"C:\\Nelogica\\ProfitPro\\profitpro.exe", creation_time);
  if (!image_options.clock) image_options.clock = [&desktop] { return desktop.now(); };
  image_ = std::make_unique<TerminalImage>(process.memory, image_options);
  screen_ = std::make_unique<TerminalScreen>(*image_, desktop_, pid);
  live_routing_ = std::make_unique<LiveRouting>(*image_);
  const RenderedRouting rr = live_routing_->sync(routing_);
  manager_ = rr.manager;
  rendered_ = screen_->render(screen_model_, 0, orders_by_profit_id(routing_, rr));
  for (const SimBroker& b : routing_.brokers) {
    for (const SimAccount& a : b.accounts) {
      for (const SimOrder& o : a.orders_today) {
        next_profit_id_ = std::max(next_profit_id_, o.profit_id + 1);
        next_event_id_ = std::max(next_event_id_, o.last_event_id + 1);
      }
    }
  }
  install();
}

TicketTerminal::~TicketTerminal() {
  *alive_ = false;
  std::vector<Hwnd> windows;
  for (const SpinRef& s : spins_) windows.push_back(s.control.hwnd);
  for (const auto& [panel, buttons] : panels_) windows.push_back(panel);
  for (const Hwnd h : windows) {
    try {
      desktop_.window(h).handler = nullptr;
    } catch (const std::out_of_range&) {
      // destroyed by the test
    }
  }
}

void TicketTerminal::install() {
  desktop_.configure_ui_thread(ui_thread_, pid_,
                               UiThreadOptions{options_.min_message_delay, options_.max_message_delay, options_.seed});
  for (std::size_t i = 0; i < rendered_.charts.size(); ++i) {
    const RenderedChart& rc = rendered_.charts[i];
    const std::pair<const char*, const std::optional<RenderedControl>*> spins[] = {
        {"edtQtdBoleta", &rc.quantity}, {"edtPrice", &rc.price}, {"edtStop", &rc.stop}};
    for (const auto& [name, control] : spins) {
      if (*control) spins_.push_back(SpinRef{i, name, false, **control});
    }
    for (const auto& [name, desc] : screen_model_.charts[i].buttons) {
      const Hwnd panel = desc.parent < 0 ? rc.form.hwnd : rc.containers.at(static_cast<std::size_t>(desc.parent)).hwnd;
      panels_[panel].push_back(ButtonRef{i, name, desc});
    }
  }
  for (std::size_t i = 0; i < rendered_.editors.size(); ++i) {
    const RenderedEditor& re = rendered_.editors[i];
    const std::pair<const char*, const std::optional<RenderedControl>*> spins[] = {
        {"PrecoEdit", &re.price}, {"QtdEdit", &re.quantity}, {"PrecoStopEdit", &re.stop}};
    for (const auto& [name, control] : spins) {
      if (*control) spins_.push_back(SpinRef{i, name, true, **control});
    }
  }
  for (std::size_t k = 0; k < spins_.size(); ++k) {
    desktop_.window(spins_[k].control.hwnd).handler = [this, k](const Message& m) -> std::optional<std::uint64_t> {
      if (!m.sent) {
        on_spin_message(spins_[k], m);
        return std::nullopt;
      }
      if (m.message != win::WM_SETTEXT) return std::nullopt;
      return on_spin_sent(spins_[k], m.message, m.lparam);
    };
  }
  for (const auto& [panel, buttons] : panels_) {
    desktop_.window(panel).handler = [this, h = panel](const Message& m) -> std::optional<std::uint64_t> {
      if (!m.sent) on_panel_message(h, m);
      return std::nullopt;
    };
  }
}

// ---- the UI thread ----

void TicketTerminal::later(std::chrono::nanoseconds delay, std::function<void()> action) {
  std::weak_ptr<bool> alive = alive_;
  desktop_.set_timer(ui_thread_, delay, [alive, action = std::move(action)] {
    if (const auto a = alive.lock(); a && *a) action();
  });
}

void TicketTerminal::on_spin_message(const SpinRef& spin, const Message& message) {
  if (message.message != win::WM_KEYDOWN || message.wparam != win::VK_UP || message.lparam != 0) return;
  if (!validated(spin.name)) return;
  const SpinBehaviour b = behaviours_[{spin.chart, spin.name}];
  if (b.ignores_key) return;
  DelphiLayout& l = image_->layout();
  const Address obj = spin.control.object;
  const double increment = read_f64(obj + offset(obj, "m_dIncrement"));
  double value = read_f64(obj + offset(obj, "m_dValue")) + increment;
  if (b.rewrites_to) value = *b.rewrites_to;
  l.set_f64(obj, "m_dValue", value);
  const std::u16string text = b.text_stays_empty ? std::u16string() : brazilian_text(value, increment);
  const Hwnd hwnd = spin.control.hwnd;
  auto show = [this, obj, hwnd, text] {
    image_->layout().set_string(obj, "m_strText", text);
    desktop_.window(hwnd).text = text;
  };
  if (b.text_lag.count() > 0) {
    later(b.text_lag, show);
  } else {
    show();
  }
  if (after_step) after_step(spin.chart, spin.name);
}

std::uint64_t TicketTerminal::on_spin_sent(const SpinRef& spin, std::uint32_t, std::int64_t lparam) {
  const std::u16string text = lparam != 0 ? std::u16string(reinterpret_cast<const char16_t*>(lparam)) : u"";
  DelphiLayout& l = image_->layout();
  l.set_string(spin.control.object, "m_strText", text);
  const SpinBehaviour b = behaviours_[{spin.chart, spin.name}];
  if (b.rewrites_to) l.set_f64(spin.control.object, "m_dValue", *b.rewrites_to);
  return 1;
}

void TicketTerminal::on_panel_message(Hwnd panel, const Message& message) {
  if (message.message != win::WM_LBUTTONDOWN && message.message != win::WM_LBUTTONUP) return;
  double x = static_cast<std::int16_t>(message.lparam & 0xFFFF);
  double y = static_cast<std::int16_t>((message.lparam >> 16) & 0xFFFF);
  if (options_.strict_dpi && message.poster_dpi_context != win::DPI_AWARENESS_CONTEXT_UNAWARE) {
    x /= options_.dpi_scale;
    y /= options_.dpi_scale;
  }
  const auto px = static_cast<std::int32_t>(std::floor(x));
  const auto py = static_cast<std::int32_t>(std::floor(y));
  std::optional<std::pair<std::size_t, std::string>> hit;
  for (const ButtonRef& b : panels_[panel]) {
    if (options_.ignore_disabled_buttons && (!b.desc.visible || !b.desc.enabled)) continue;
    if (px >= b.desc.left && px < b.desc.left + b.desc.width && py >= b.desc.top && py < b.desc.top + b.desc.height) {
      hit = std::make_pair(b.chart, b.name);
      break;
    }
  }
  if (message.message == win::WM_LBUTTONDOWN) {
    pressed_[panel] = hit;
    return;
  }
  const bool fires = hit && pressed_[panel] == hit;
  pressed_[panel].reset();
  clicks_.push_back(TicketClick{fires ? hit->first : 0, fires ? hit->second : std::string(), desktop_.now()});
  if (fires) fire(hit->first, hit->second);
}

// ---- effects ----

void TicketTerminal::fire(std::size_t chart, const std::string& button) {
  const double quantity = spin_value(chart, "edtQtdBoleta");
  const double price = spin_value(chart, "edtPrice");
  const double stop = spin_value(chart, "edtStop");
  const std::u16string asset = screen_model_.charts.at(chart).asset;
  later(options_.ack_delay, [this, button, quantity, price, stop, asset] {
    SimAccount& account = receiving_account();
    const auto qty = static_cast<std::int64_t>(std::llround(quantity));
    const auto last = last_price.find(asset);
    SimOrder o;
    o.profit_id = next_profit_id_++;
    const std::string id = std::to_string(700000 + o.profit_id);
    o.order_id = options_.id_delay.count() > 0 ? u"" : ascii(id);
    o.cl_ord_id = ascii("CL" + id);
    o.asset = asset;
    o.last_event_id = next_event_id_++;
    std::int64_t net_move = 0;
    if (button == "btnBuy" || button == "btnSell") {
      const bool buy = button == "btnBuy";
      const bool is_stop = last != last_price.end() && (buy ? price > last->second : price < last->second);
      o.side = buy ? 1 : 2;
      o.order_type = is_stop ? 4 : 2;
      o.status = 0;
      o.quantity = o.leaves_quantity = qty;
      o.stop_price = is_stop ? price : 0.0;
      o.price = is_stop ? (buy ? price + stop : price - stop) : price;
    } else if (button == "btnBuyMkt" || button == "btnSellMkt" || button == "btnZero") {
      std::int64_t net = 0;
      for (const SimAssetPosition& p : account.positions) {
        if (p.asset_id == asset) net += p.buy_quantity - p.sell_quantity;
      }
      net_move = button == "btnBuyMkt" ? qty : button == "btnSellMkt" ? -qty : -net;
      if (net_move == 0) return;
      o.side = net_move > 0 ? 1 : 2;
      o.order_type = 1;  // market
      o.status = 2;
      o.quantity = o.traded_quantity = std::llabs(net_move);
      o.leaves_quantity = 0;
      o.price = last != last_price.end() ? last->second : 0.0;
    } else if (button == "btnCancel") {
      for (SimOrder& existing : account.orders_today) {
        if (existing.asset == asset && is_open(existing)) {
          existing.status = 4;
          existing.last_event_id = next_event_id_++;
        }
      }
      publish_routing();
      return;
    } else {
      return;
    }
    account.orders_today.push_back(o);
    if (net_move != 0 && options_.fill_delay.count() <= 0) move_net(asset, net_move);
    publish_routing();
    if (net_move != 0 && options_.fill_delay.count() > 0) {
      later(options_.fill_delay, [this, asset, net_move] {
        move_net(asset, net_move);
        publish_routing();
      });
    }
    if (options_.id_delay.count() > 0) {
      later(options_.id_delay, [this, profit_id = o.profit_id, id] {
        for (SimOrder& existing : receiving_account().orders_today) {
          if (existing.profit_id == profit_id) existing.order_id = ascii(id);
        }
        publish_routing();
      });
    }
  });
}

void TicketTerminal::move_net(const std::u16string& asset, std::int64_t delta) {
  SimAccount& account = receiving_account();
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

SimAccount& TicketTerminal::receiving_account() {
  return routing_.brokers.at(options_.broker).accounts.at(options_.account);
}

void TicketTerminal::publish_routing() { live_routing_->sync(routing_); }

// ---- screen changes and views ----

void TicketTerminal::set_spin_behaviour(std::size_t chart, const std::string& spin, SpinBehaviour behaviour) {
  behaviours_[{chart, spin}] = behaviour;
}

void TicketTerminal::set_strategy(std::size_t chart, std::u16string text, std::int32_t index) {
  const Address combo = rendered_.charts.at(chart).strategy;
  image_->layout().set_string(combo, "m_strText", text);
  image_->layout().set_i32(combo, "m_nItemIndex", index);
  if (screen_model_.charts[chart].strategy) *screen_model_.charts[chart].strategy = SimComboBox{text, index, {}};
}

void TicketTerminal::set_chart_asset(std::size_t chart, std::u16string asset) {
  image_->layout().set_string(rendered_.charts.at(chart).asset, "m_AssetID", asset);
  screen_model_.charts[chart].asset = std::move(asset);
}

const TicketTerminal::SpinRef* TicketTerminal::spin_of(std::size_t chart, const std::string& name, bool editor) const {
  for (const SpinRef& s : spins_) {
    if (s.chart == chart && s.name == name && s.editor == editor) return &s;
  }
  return nullptr;
}

double TicketTerminal::read_f64(Address address) {
  std::uint8_t bytes[8];
  if (!desktop_.process(pid_).memory.read(address, bytes)) return std::nan("");
  double v = 0;
  std::memcpy(&v, bytes, 8);
  return v;
}

std::uint32_t TicketTerminal::offset(Address object, std::string_view field) {
  std::uint8_t bytes[8];
  if (!desktop_.process(pid_).memory.read(object, bytes)) throw std::logic_error("object unreadable");
  Address vmt = 0;
  std::memcpy(&vmt, bytes, 8);
  return image_->layout().field_offset(vmt, field);
}

double TicketTerminal::spin_value(std::size_t chart, const std::string& spin) {
  const bool editor = spin == "PrecoEdit" || spin == "QtdEdit" || spin == "PrecoStopEdit";
  const SpinRef* s = spin_of(chart, spin, editor);
  if (s == nullptr) return std::nan("");
  return read_f64(s->control.object + offset(s->control.object, "m_dValue"));
}

std::u16string TicketTerminal::spin_text(std::size_t chart, const std::string& spin) {
  const bool editor = spin == "PrecoEdit" || spin == "QtdEdit" || spin == "PrecoStopEdit";
  const SpinRef* s = spin_of(chart, spin, editor);
  if (s == nullptr) return {};
  const AddressSpace& memory = desktop_.process(pid_).memory;
  std::uint8_t bytes[8];
  if (!memory.read(s->control.object + offset(s->control.object, "m_strText"), bytes)) return {};
  Address chars = 0;
  std::memcpy(&chars, bytes, 8);
  if (chars == 0) return {};
  std::uint8_t length_bytes[4];
  if (!memory.read(chars - 4, length_bytes)) return {};
  std::int32_t length = 0;
  std::memcpy(&length, length_bytes, 4);
  std::u16string text(static_cast<std::size_t>(std::max(length, 0)), u'\0');
  if (!memory.read(chars, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size() * 2)))
    return {};
  return text;
}

int TicketTerminal::clicks_on(std::size_t chart, const std::string& button) const {
  return static_cast<int>(std::count_if(clicks_.begin(), clicks_.end(), [&](const TicketClick& c) {
    return c.chart == chart && c.button == button;
  }));
}

std::u16string TicketTerminal::brazilian_text(double value, double increment) {
  const int decimals = increment == std::floor(increment) ? 0 : 2;
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  std::string fixed(buffer, r.ptr);
  std::string sign;
  if (!fixed.empty() && fixed.front() == '-') {
    sign = "-";
    fixed.erase(0, 1);
  }
  const auto point = fixed.find('.');
  const std::string whole = fixed.substr(0, point);
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i != 0 && (whole.size() - i) % 3 == 0) grouped.push_back('.');
    grouped.push_back(whole[i]);
  }
  if (point != std::string::npos) grouped += "," + fixed.substr(point + 1);
  return ascii(sign + grouped);
}

}  // namespace platform::sim
