#pragma once
// Accounts, positions and today's orders of one terminal process, read from
// its routing manager. Records are built once and never changed; a caller
// that wants the current state calls again.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win_api.hpp"
#include "zorvane/vcl_reader/order_snapshot.hpp"

namespace zorvane::vcl {

// "Normalized read-only position for one asset in a Profit account."
struct AccountPositionSnapshot {
  std::string asset;
  std::int64_t net_quantity;
  std::int64_t buy_quantity;
  std::int64_t sell_quantity;
  double buy_avg_price;
  double sell_avg_price;
  double open_result;
  double daily_result;
  friend bool operator==(const AccountPositionSnapshot&, const AccountPositionSnapshot&) = default;
};

// "Account, position, and today's orders snapshot for one Profit account."
struct ProcessRoutingSnapshot {
  platform::Pid pid;
  std::uint64_t broker_id;
  std::string broker_name;
  std::string account_id;
  std::string titular;
  std::vector<AccountPositionSnapshot> positions;
  std::vector<OrderSnapshot> orders_today;
  friend bool operator==(const ProcessRoutingSnapshot&, const ProcessRoutingSnapshot&) = default;
};

// "Read accounts, asset positions, and today's orders from a Profit process."
// One record per account, by broker and then by account in dictionary order.
// Throws RuntimeError when the process cannot be opened, no routing manager
// is found, the manager lacks m_dctCorretora, or an order class lacks the
// fields that tell native OCO exits apart; nothing partial is returned.
std::vector<ProcessRoutingSnapshot> read_routing_snapshot(platform::Pid pid);

}  // namespace zorvane::vcl
