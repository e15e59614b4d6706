#pragma once
// Which contract of a family a terminal works in now, and its net position
// over the family's contracts, from routing snapshots already read. A
// contract belongs to a family when its symbol begins with the family's
// text, case and blanks included.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_api.hpp"
#include "zorvane/vcl_reader/routing_snapshot.hpp"

namespace app::engine {

using Snapshots = std::vector<zorvane::vcl::ProcessRoutingSnapshot>;

bool in_family(std::string_view asset, std::string_view family);

// Per snapshot in order: its first family position with a non-zero net,
// else its last-listed family order; then the first family chart ticket of
// the terminal (its read errors, runtime or system, give no answer); then
// the first family position, flat or not; else "".
std::string _active_contract_for_family(platform::Pid pid, std::string_view family, const Snapshots& snaps);

// The sum of the family positions' nets over every snapshot.
std::int64_t _family_net_quantity(const Snapshots& snaps, std::string_view family);

// The signed quantity (bought minus sold) that the family's limit and stop
// orders of today have traded, over every snapshot: how far their fills
// alone moved the net.
std::int64_t family_order_fills(const Snapshots& snaps, std::string_view family);

}  // namespace app::engine
