#include "zorvane/adapter/only_open_order.hpp"

#include <algorithm>
#include <vector>

#include "zorvane/adapter/click.hpp"
#include "zorvane/adapter/markers.hpp"
#include "zorvane/adapter/popup_menus.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/vcl_reader/routing_snapshot.hpp"
#include "zorvane/vcl_reader/ticket_targets.hpp"

namespace zorvane::adapter {
namespace {

bool matches(const vcl::OrderSnapshot& open, const vcl::OrderSnapshot& order) {
  return open.profit_id == order.profit_id && open.order_id == order.order_id && open.asset == order.asset &&
         open.order_type == order.order_type && detail::prices_match(open.price, order.price) &&
         detail::prices_match(open.stop_price, order.stop_price);
}

bool holds_position(const vcl::ProcessRoutingSnapshot& snapshot) {
  return std::any_of(snapshot.positions.begin(), snapshot.positions.end(),
                     [](const vcl::AccountPositionSnapshot& p) { return p.net_quantity != 0; });
}

std::vector<vcl::OrderSnapshot> open_orders(const vcl::ProcessRoutingSnapshot& snapshot) {
  std::vector<vcl::OrderSnapshot> out;
  for (const auto& o : snapshot.orders_today) {
    if (o.is_open()) out.push_back(o);
  }
  return out;
}

constexpr const char* BUTTON = "btnCancel";

}  // namespace

void _click_only_open_order_button_background(const Instance& instance, const vcl::OrderSnapshot& order) {
  const platform::Pid pid = instance.pid;
  const std::vector<vcl::ProcessRoutingSnapshot> snapshots = vcl::read_routing_snapshot(pid);
  if (snapshots.size() != 1 || snapshots[0].account_id != order.account_id)
    throw AccessibleActionUnavailable("Escopo da conta não é único nesta instância");
  const vcl::ProcessRoutingSnapshot& snapshot = snapshots[0];
  if (holds_position(snapshot)) throw AccessibleActionUnavailable("Existe posição aberta; botão amplo bloqueado");
  const std::vector<vcl::OrderSnapshot> opened = open_orders(snapshot);
  if (opened.size() != 1 || !matches(opened[0], order))
    throw AccessibleActionUnavailable("A ordem não é a única pendente nesta instância");

  std::vector<vcl::ButtonTarget> targets;
  for (const auto& target : vcl::find_chart_trading_targets(pid)) {
    if (target.asset != order.asset || !target.chart_trading_visible) continue;
    const vcl::ButtonTarget* button = target.buttons.find(BUTTON);
    if (button != nullptr && button->visible && button->enabled) targets.push_back(*button);
  }
  if (targets.size() != 1) throw AccessibleActionUnavailable("Botão Cancelar Ordens do ativo ausente ou ambíguo");
  const vcl::ButtonTarget button = targets[0];
  if (!detail::is_window_of(pid, button.parent_hwnd))
    throw AccessibleActionUnavailable("Botão pertence a outra instância");
  if (!_visible_popup_windows(pid).empty()) throw OrderTemporarilyUnavailable("Outro menu da escrava está aberto");

  const std::vector<vcl::ProcessRoutingSnapshot> latest = vcl::read_routing_snapshot(pid);
  const std::vector<vcl::OrderSnapshot> latest_open =
      latest.size() == 1 ? open_orders(latest[0]) : std::vector<vcl::OrderSnapshot>{};
  const bool same_scope = latest.size() == 1 && latest[0].broker_id == snapshot.broker_id &&
                          latest[0].account_id == snapshot.account_id && !holds_position(latest[0]) &&
                          latest_open.size() == 1 && matches(latest_open[0], order);
  if (!same_scope) throw AccessibleActionUnavailable("Escopo das ordens mudou antes do cancelamento");
  // The handle comes from memory: still the terminal's window just before
  // the click.
  if (!detail::is_window_of(pid, button.parent_hwnd))
    throw AccessibleActionUnavailable("Botão pertence a outra instância");
  _post_button_click(button.parent_hwnd, button.center_x, button.center_y);
}

}  // namespace zorvane::adapter
