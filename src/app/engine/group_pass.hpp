#pragma once
// The values of one master group within one sync pass, handed from phase to
// phase on the pass's own thread. They live only while the group is worked.

#include <cstdint>
#include <string>
#include <vector>

#include "app/engine/host.hpp"

namespace app::engine::detail {

struct GroupPass {
  CopyEngineHost& host;
  const MasterGroup& group;
  double now;                         // the pass's monotonic seconds
  std::vector<std::string>& actions;  // the pass's action texts

  Snapshots master_snaps;
  std::string contract;
  std::int64_t master_net = 0;
  // Every order of today of the family in the master, open or not.
  TrackedOrders all_orders_by_key;
  // The master's open orders of the family that can be copied.
  TrackedOrders current_open;
  // The background-first setting, read once per group by the cancellations
  // and used by the edits too.
  bool experimental = false;

  const std::string& family() const { return group.family; }
  std::int64_t master_pid() const { return group.master.instance.pid; }
};

// The host's background-first setting; off when the host has none.
inline bool background_first(const CopyEngineHost& host) { return host.background_cancel && host.background_cancel(); }

// Monotonic seconds from the seam's clock.
double monotonic_seconds();

// The message of an error kept in an outcome.
std::string message_of(const std::exception_ptr& error);

}  // namespace app::engine::detail
