#pragma once
// The position correction of a sync pass: each slave's family net follows
// the master's net times the slave's multiplier (truncated toward zero),
// through one market order for the difference or the flatten command, at
// most once every 0.8 s per slave and contract, and never again while the
// previous correction has not shown in the slave's net.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/engine/group_pass.hpp"

namespace app::engine {

// One planned correction.
struct PendingMarketOrder {
  Instance slave_inst;
  std::string op;  // "ZERO", "BUY_MARKET" or "SELL_MARKET"
  std::int64_t qty = 0;  // 0 for "ZERO"
  std::string action_label;
  // The slave's family net once the correction has shown.
  std::int64_t expected_net = 0;
};

namespace detail {

// Least time between two planned corrections of one slave and contract.
inline constexpr double CORRECTION_INTERVAL_SECONDS = 0.8;
// A correction sent must show in the slave's net within this time.
inline constexpr double CORRECTION_SHOW_SECONDS = 3.0;

// Plans the slave's correction from its snapshots (the slave step's first
// half). Records the planning time at once. Throws RuntimeError when a
// correction sent earlier has not shown within its time.
std::optional<PendingMarketOrder> plan_position_correction(GroupPass& g, const AssignedSlave& slave,
                                                           const Snapshots& slave_snaps);

// Sends every planned correction of the group at once; each that returned
// adds its action text and waits to show in the slave's net. Then throws
// the first failure in slave order, unchanged.
void send_market_batch(GroupPass& g, const std::vector<PendingMarketOrder>& pending_market);

}  // namespace detail
}  // namespace app::engine
