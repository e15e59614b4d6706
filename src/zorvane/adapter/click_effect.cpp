#include "zorvane/adapter/click_effect.hpp"

#include <cmath>

#include "zorvane/adapter/ticket_constants.hpp"
#include "zorvane/support/errors.hpp"

namespace zorvane::adapter::detail {

namespace {
// The tolerance of matching a newly created order to what was sent.
constexpr double PRICE_TOLERANCE = 1e-6;
}  // namespace

std::int64_t asset_net(const std::vector<vcl::ProcessRoutingSnapshot>& snapshots, std::string_view asset) {
  std::int64_t net = 0;
  for (const auto& snapshot : snapshots) {
    for (const auto& position : snapshot.positions) {
      if (position.asset == asset) net += position.net_quantity;
    }
  }
  return net;
}

std::int64_t asset_order_fills(const std::vector<vcl::ProcessRoutingSnapshot>& snapshots, std::string_view asset) {
  std::int64_t fills = 0;
  for (const auto& snapshot : snapshots) {
    for (const auto& o : snapshot.orders_today) {
      if (o.asset != asset || (o.order_type != ORDER_TYPE_LIMIT && o.order_type != ORDER_TYPE_STOP)) continue;
      fills += o.side == ORDER_SIDE_BUY ? o.traded_quantity : -o.traded_quantity;
    }
  }
  return fills;
}

std::set<std::int64_t> profit_ids(const std::vector<vcl::ProcessRoutingSnapshot>& snapshots) {
  std::set<std::int64_t> ids;
  for (const auto& snapshot : snapshots) {
    for (const auto& order : snapshot.orders_today) ids.insert(order.profit_id);
  }
  return ids;
}

bool click_effect_shown(const ClickEffect& effect, const std::vector<vcl::ProcessRoutingSnapshot>& snapshots) {
  if (effect.net_change) {
    const std::int64_t others = asset_order_fills(snapshots, effect.asset) - effect.fills_before;
    return asset_net(snapshots, effect.asset) - effect.net_before - others == *effect.net_change;
  }
  // The terminal tells a limit from a stop by its own last price: a click
  // sent for one may come out as the other, at the ticket's price either way.
  for (const auto& snapshot : snapshots) {
    for (const auto& o : snapshot.orders_today) {
      if (effect.profit_ids_before.contains(o.profit_id)) continue;
      if (o.order_type != ORDER_TYPE_LIMIT && o.order_type != ORDER_TYPE_STOP) continue;
      const double placed_at = o.order_type == ORDER_TYPE_STOP ? o.stop_price : o.price;
      if (o.asset == effect.asset && o.side == effect.side && o.quantity == effect.quantity &&
          std::fabs(placed_at - effect.price) <= PRICE_TOLERANCE)
        return true;
    }
  }
  return false;
}

void await_click_effect(const Instance& instance, std::optional<ClickEffect>& pending) {
  if (!pending) return;
  if (pending->started != instance.started) {
    pending.reset();
    return;
  }
  const platform::Pid pid = instance.pid;
  platform::WinApi& api = platform::api();
  const auto given_up = [&api, &pending] {
    return pending->awaited_until.count() > 0 && api.monotonic_now() >= pending->awaited_until;
  };
  for (int poll = 0; poll < CLICK_EFFECT_POLLS && !given_up(); ++poll) {
    if (click_effect_shown(*pending, vcl::read_routing_snapshot(pid))) {
      pending.reset();
      return;
    }
    api.sleep(CLICK_EFFECT_POLL_INTERVAL);
  }
  if (pending->uncertain || given_up()) {
    pending.reset();
    return;
  }
  throw RuntimeError("Ordem anterior ainda não apareceu no terminal " + std::to_string(pid) + "; nada foi enviado");
}

}  // namespace zorvane::adapter::detail
