#include "app/engine/family.hpp"

#include "zorvane/support/errors.hpp"
#include "zorvane/vcl_reader/ticket_targets.hpp"

namespace app::engine {

bool in_family(std::string_view asset, std::string_view family) { return asset.starts_with(family); }

std::string _active_contract_for_family(platform::Pid pid, std::string_view family, const Snapshots& snaps) {
  for (const auto& snap : snaps) {
    for (const auto& position : snap.positions) {
      if (in_family(position.asset, family) && position.net_quantity != 0) return position.asset;
    }
    for (auto order = snap.orders_today.rbegin(); order != snap.orders_today.rend(); ++order) {
      if (in_family(order->asset, family)) return order->asset;
    }
  }
  try {
    for (const auto& ticket : zorvane::vcl::find_chart_trading_targets(pid)) {
      if (in_family(ticket.asset, family)) return ticket.asset;
    }
  } catch (const zorvane::RuntimeError&) {
  } catch (const zorvane::OsError&) {
  }
  for (const auto& snap : snaps) {
    for (const auto& position : snap.positions) {
      if (in_family(position.asset, family)) return position.asset;
    }
  }
  return "";
}

std::int64_t _family_net_quantity(const Snapshots& snaps, std::string_view family) {
  std::int64_t net = 0;
  for (const auto& snap : snaps) {
    for (const auto& position : snap.positions) {
      if (in_family(position.asset, family)) net += position.net_quantity;
    }
  }
  return net;
}

std::int64_t family_order_fills(const Snapshots& snaps, std::string_view family) {
  constexpr int BUY = 1, LIMIT = 2, STOP = 4;
  std::int64_t fills = 0;
  for (const auto& snap : snaps) {
    for (const auto& order : snap.orders_today) {
      if (!in_family(order.asset, family) || (order.order_type != LIMIT && order.order_type != STOP)) continue;
      fills += order.side == BUY ? order.traded_quantity : -order.traded_quantity;
    }
  }
  return fills;
}

}  // namespace app::engine
