#include "app/engine/position_correction.hpp"

#include <cstdlib>
#include <functional>

#include "app/engine/messages.hpp"
#include "app/engine/parallel.hpp"
#include "zorvane/adapter/order_entry.hpp"
#include "zorvane/multipliers.hpp"
#include "zorvane/support/errors.hpp"

namespace app::engine::detail {

std::optional<PendingMarketOrder> plan_position_correction(GroupPass& g, const AssignedSlave& slave,
                                                           const Snapshots& slave_snaps) {
  CopyEngineHost& host = g.host;
  const std::int64_t net = host._family_net_quantity(slave_snaps, g.family());
  const std::int64_t target = zorvane::scaled_contracts(g.master_net, slave.multiplier);
  const CooldownKey key{slave.instance.pid, g.contract};

  if (const auto pending = host._pending_corrections.find(key); pending != host._pending_corrections.end()) {
    if (net != pending->second.expected_net) {
      if (g.now - pending->second.sent_at >= CORRECTION_SHOW_SECONDS)
        throw zorvane::RuntimeError(messages::correction_not_shown(slave.label, g.contract));
      return std::nullopt;  // the earlier correction is still on its way
    }
    host._pending_corrections.erase(pending);
  }

  if (net == target) return std::nullopt;
  if (const auto last = host._last_sent_at.find(key);
      last != host._last_sent_at.end() && g.now - last->second < CORRECTION_INTERVAL_SECONDS)
    return std::nullopt;
  host._last_sent_at[key] = g.now;

  if (target == 0)
    return PendingMarketOrder{slave.instance, "ZERO", 0, messages::correction_zero(slave.label, g.contract), 0};
  const std::int64_t difference = target - net;
  const std::string op = difference > 0 ? "BUY_MARKET" : "SELL_MARKET";
  const std::int64_t qty = std::llabs(difference);
  return PendingMarketOrder{slave.instance, op, qty, messages::correction_market(slave.label, g.contract, op, qty),
                            target};
}

void send_market_batch(GroupPass& g, const std::vector<PendingMarketOrder>& pending_market) {
  if (pending_market.empty()) return;
  std::vector<std::function<double()>> tasks;
  tasks.reserve(pending_market.size());
  for (const PendingMarketOrder& entry : pending_market) {
    tasks.emplace_back([entry, contract = g.contract] {
      zorvane::adapter::send_order(entry.slave_inst, contract, entry.op, entry.qty);
      return monotonic_seconds();
    });
  }
  const auto outcomes = _run_parallel(tasks);
  std::exception_ptr first_error;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const PendingMarketOrder& entry = pending_market[i];
    if (!outcomes[i].ok()) {
      if (!first_error) first_error = outcomes[i].error;
      continue;
    }
    g.actions.push_back(entry.action_label);
    g.host._pending_corrections[CooldownKey{entry.slave_inst.pid, g.contract}] =
        PendingCorrection{entry.expected_net, *outcomes[i].result};
  }
  if (first_error) std::rethrow_exception(first_error);
}

}  // namespace app::engine::detail
