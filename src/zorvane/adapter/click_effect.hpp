#pragma once
// What a click posted to a terminal's ticket must leave in the terminal's
// memory. The terminal reads the ticket's fields only when its interface
// thread handles the click, so nothing more is written into that ticket
// until the effect shows: the next order's quantity or price, written
// earlier, would change the order still in the queue.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_api.hpp"
#include "zorvane/discovery.hpp"
#include "zorvane/vcl_reader/routing_snapshot.hpp"

namespace zorvane::adapter {

// Order sides and types as the terminal stores them.
inline constexpr int ORDER_SIDE_BUY = 1;
inline constexpr int ORDER_SIDE_SELL = 2;
inline constexpr int ORDER_TYPE_LIMIT = 2;
inline constexpr int ORDER_TYPE_STOP = 4;

struct ClickEffect {
  // The run of the process the click was posted to: a click still queued
  // when that process ended went with it, and a restarted terminal under
  // the same pid has a fresh ticket with nothing queued.
  std::uint64_t started = 0;
  std::string asset;  // the ticket's, exactly
  // A market order: the asset's net, over every account, moves by
  // net_change from net_before, besides what the asset's limit and stop
  // orders trade meanwhile (fills_before: their signed traded quantity
  // when the click was posted).
  std::optional<std::int64_t> net_change;
  std::int64_t net_before = 0;
  std::int64_t fills_before = 0;
  // Otherwise: an order whose profit id is not among those read before the
  // click, with these terms (its order id may still be empty).
  std::set<std::int64_t> profit_ids_before;
  int side = 0;
  int order_type = 0;
  double price = 0.0;  // the limit price, or a stop's trigger
  std::int64_t quantity = 0;
  // The release was reported as not posted, though it may have reached the
  // terminal: awaited like any other, but given up once the wait is over,
  // since most likely there is no click to come.
  bool uncertain = false;
  // A click an earlier run of this program may have left in the terminal's
  // queue (its send's record says it may still come): awaited like any
  // other until then (monotonic time), and given up after. Zero: no limit.
  std::chrono::nanoseconds awaited_until{0};
};

namespace detail {

std::int64_t asset_net(const std::vector<vcl::ProcessRoutingSnapshot>& snapshots, std::string_view asset);
// The signed quantity (bought minus sold) that the asset's limit and stop
// orders of today have traded, over every account.
std::int64_t asset_order_fills(const std::vector<vcl::ProcessRoutingSnapshot>& snapshots, std::string_view asset);
std::set<std::int64_t> profit_ids(const std::vector<vcl::ProcessRoutingSnapshot>& snapshots);
bool click_effect_shown(const ClickEffect& effect, const std::vector<vcl::ProcessRoutingSnapshot>& snapshots);

// Returns at once when nothing is pending, or when it was posted to another
// run of the process than `instance` names (the pending effect is dropped);
// otherwise polls the terminal's
// memory until the effect shows and clears `pending`. After the polls
// (about 4 s) throws RuntimeError "Ordem anterior ainda não apareceu no
// terminal {pid}; nada foi enviado" and keeps `pending`, so the terminal's
// ticket stays closed to writes until the effect shows; an uncertain
// effect, or one past its awaited_until, is dropped instead and the call
// returns. Read errors pass
// through. Called with the terminal's action lock held.
void await_click_effect(const Instance& instance, std::optional<ClickEffect>& pending);

}  // namespace detail

}  // namespace zorvane::adapter
