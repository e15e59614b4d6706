#include "platform/sim/terminal/ticket.hpp"

#include <cmath>

#include "platform/sim/terminal/dialog.hpp"
#include "platform/sim/terminal/order_book.hpp"

namespace platform::sim {

TicketController::TicketController(TerminalCore& core, Spins& spins, ButtonPanels& panels, DialogController& dialogs)
    : core_(core), spins_(spins), panels_(panels), dialogs_(dialogs) {}

void TicketController::install() {
  const RenderedScreen& r = core_.run->rendered;
  for (std::size_t i = 0; i < r.charts.size(); ++i) {
    const RenderedChart& rc = r.charts[i];
    const std::pair<const char*, const std::optional<RenderedControl>*> spins[] = {
        {"edtQtdBoleta", &rc.quantity}, {"edtPrice", &rc.price}, {"edtStop", &rc.stop}};
    for (const auto& [name, control] : spins) {
      if (*control) spins_.add(SpinBinding{i, name, false, **control});
    }
    for (const auto& [button, desc] : core_.def.screen.charts[i].buttons) {
      const Hwnd panel = desc.parent < 0 ? rc.form.hwnd : rc.containers.at(static_cast<std::size_t>(desc.parent)).hwnd;
      const std::string name = button;
      panels_.add(panel, PanelButton{i, name, desc, [this, i, name] { fire(i, name); }});
    }
  }
}

double TicketController::spin(std::size_t chart, const char* name) const {
  const SpinBinding* s = spins_.find(chart, name, false);
  return s != nullptr ? spins_.value(*s) : std::nan("");
}

void TicketController::fire(std::size_t chart, const std::string& button) {
  const double quantity = spin(chart, "edtQtdBoleta");
  const double price = spin(chart, "edtPrice");
  const double stop = spin(chart, "edtStop");
  const std::u16string asset = core_.def.screen.charts.at(chart).asset;
  core_.later(core_.options().timing.ack_delay, [this, button, quantity, price, stop, asset] {
    OrderBook& book = *core_.book;
    const std::size_t b = core_.def.ticket_broker;
    const std::size_t a = core_.def.ticket_account;
    const auto qty = std::isfinite(quantity) ? static_cast<std::int64_t>(std::llround(quantity)) : 0;
    const auto last = core_.def.last_prices.find(asset);
    const std::optional<double> last_price =
        last != core_.def.last_prices.end() ? std::optional(last->second) : std::nullopt;
    NewOrder o;
    o.broker = b;
    o.account = a;
    o.asset = asset;
    o.quantity = qty;
    if (button == "btnBuy" || button == "btnSell") {
      o.side = button == "btnBuy" ? Side::buy : Side::sell;
      const TicketOrder kind = ticket_order(o.side, price, stop, last_price);
      o.type = kind.type;
      o.price = kind.price;
      o.stop_price = kind.stop_price;
      book.place(o);
    } else if (button == "btnBuyMkt" || button == "btnSellMkt") {
      if (qty <= 0) return;
      o.side = button == "btnBuyMkt" ? Side::buy : Side::sell;
      o.price = last_price.value_or(0.0);
      book.market(o);
    } else if (button == "btnZero") {
      book.zero(b, a, asset);
    } else if (button == "btnCancel" || button == "btnZeroCancel") {
      if (button == "btnZeroCancel") book.zero(b, a, asset);
      dialogs_.confirm_if(core_.options().switches.confirm_cancels, [this, b, a, asset] {
        core_.book->cancel_all(b, a, asset);
      });
    }
  }, "ticket " + button);
}

void TicketController::set_strategy(std::size_t chart, std::u16string text, std::int32_t index) {
  const Address combo = core_.run->rendered.charts.at(chart).strategy;
  core_.run->image->layout().set_string(combo, "m_strText", text);
  core_.run->image->layout().set_i32(combo, "m_nItemIndex", index);
  auto& model = core_.def.screen.charts.at(chart).strategy;
  if (model) *model = SimComboBox{text, index, model->shape};
}

void TicketController::set_chart_asset(std::size_t chart, std::u16string asset) {
  core_.run->image->layout().set_string(core_.run->rendered.charts.at(chart).asset, "m_AssetID", asset);
  core_.def.screen.charts.at(chart).asset = std::move(asset);
  core_.refresh();
}

}  // namespace platform::sim
