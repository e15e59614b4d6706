#pragma once
// The fill's grace. When a master order trades (all of it or part), its
// copies keep working for the correction window so that they can fill at
// their own price. After it, a filled master order's copies have what they
// still hold cancelled, and only then is the slave's net corrected; a copy
// of a master order that still works is left whole (a new copy for its
// share of what is left would be placed at the price the market is
// trading, which the slave's ticket may take for a stop order) and the net
// is corrected for what it still owes. A copy that traded before its
// master order is given the same time for the master to follow. Meanwhile
// the slave's net may stand apart from its target by what its copies may
// still trade, and by nothing else: every other difference is corrected as
// usual.

#include <cstdint>

#include "app/engine/group_pass.hpp"

namespace app::engine::detail {

// How long a copy apart from its master order keeps working.
inline constexpr double FILL_GRACE_SECONDS = 3.0;
// A copy cancelled this soon after a fill stands at a price the market may
// be trading: its cancel goes by the order's own ids where it can.
inline constexpr double PRICE_TRADING_SECONDS = 10.0;

// What the copy has traded less than its share of the master order's
// trades (negative: more): the link's quantity, less the copy's share of
// what the master order has left (none once it filled), less what the copy
// traded. The master order is open or filled.
std::int64_t copy_owes(const OrderLink& link, const OrderSnapshot& master, const OrderSnapshot& copy,
                       const Decimal& multiplier);

// Brings the link's grace up to date with what its copy owes now and what
// its master order has traded: a grace begins when the copy first stands
// apart, turns from behind to ahead or back, or its master order trades
// again after the grace is over; fills while it runs are its own; it ends
// when they meet. The grace, or null when there is none.
const FillGrace* note_fill_grace(CopyEngineHost& host, const OrderLinkKey& key, std::int64_t owed,
                                 std::int64_t master_traded, double now);

inline bool grace_running(const FillGrace& grace, double now) { return now - grace.since < FILL_GRACE_SECONDS; }

// Whether the link's copy stands at a price the market may be trading: it
// has stood apart from its master order since a fill seen within the last
// few seconds.
bool price_may_be_trading(const CopyEngineHost& host, const OrderLinkKey& key, double now);

// Where a slave's copies of the group's master stand in the family, from
// the slave's snapshots: whether one must close before the net is
// corrected (its master order cancelled or turned into an exit, or filled
// with the copy's grace over while it still works), and how much of the
// slave's target less its net the fills still to come on the lagging side
// (a copy in its grace, or the master order of a copy that traded first)
// may close, signed like that difference. Notes each copy's grace on the
// host.
struct CopiesInGrace {
  bool closing = false;
  std::int64_t closable = 0;
};
CopiesInGrace slave_copies_in_grace(GroupPass& g, const AssignedSlave& slave, const Snapshots& slave_snaps);

}  // namespace app::engine::detail
