#pragma once
// Whether one terminal instance may receive orders, and why, in one
// Brazilian Portuguese sentence. Reads the terminal afresh on every call
// (its native windows, its accounts and its chart tickets) and writes
// nothing.

#include <cstdint>

#include "zorvane/adapter/ticket.hpp"
#include "zorvane/discovery.hpp"
#include "zorvane/vcl_reader/routing_snapshot.hpp"
#include "zorvane/vcl_reader/ticket_targets.hpp"

namespace zorvane::adapter {

// Absorbs runtime and system errors of the reads into the verdict; errors
// of any other kind pass out.
Capability inspect(const Instance& instance);

// The terminal's simulator account: broker 15009, or "simulador" anywhere
// in the case-folded broker name.
bool _is_simulator(const vcl::ProcessRoutingSnapshot& snap);

// The ticket has its quantity field and btnBuyMkt, btnZero and btnSellMkt.
bool _has_required_controls(const vcl::ChartTradingTarget& target);

namespace detail {
inline constexpr std::uint64_t SIMULATOR_BROKER_ID = 15009;
}

}  // namespace zorvane::adapter
