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
  // What the slave's limit and stop orders of the family had traded when
  // it was planned.
  std::int64_t order_fills_before = 0;
};

namespace detail {

// Least time between two planned corrections of one slave and contract.
inline constexpr double CORRECTION_INTERVAL_SECONDS = 0.8;
// A correction sent must show in the slave's net within this time.
inline constexpr double CORRECTION_SHOW_SECONDS = 3.0;

// Plans the slave's correction from its snapshots (the slave step's first
// half). Records the planning time at once. Plans nothing while a copy
// that must close still stands (its master order cancelled, or its fill's
// grace over and its cancel not done): the net is computed once, from the
// final state. While copies are in their fill's grace (fill_grace.hpp),
// what they owe is left out of the correction. Throws RuntimeError when a
// correction sent earlier has not shown within its time.
std::optional<PendingMarketOrder> plan_position_correction(GroupPass& g, const AssignedSlave& slave,
                                                           const Snapshots& slave_snaps);

// Saves every planned correction of the group as awaited, then sends them
// at once; each that returned adds its action text. A send that first had
// to wait for an earlier click on that ticket is not made (the next pass
// plans it again from a fresh read). A failed send puts its slave in
// trouble with the failure, unchanged, and stays awaited while its click
// may still be handled.
void send_market_batch(GroupPass& g, const std::vector<PendingMarketOrder>& pending_market);

}  // namespace detail
}  // namespace app::engine
