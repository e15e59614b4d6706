#pragma once
// The routing plan as the copy engine sees it: per family, the MASTER and
// SLAVE cards with their labels and multipliers, built afresh from the
// interface's cards for every pass and every activation; and the questions
// the engine asks of it (master groups, unassigned slaves, which saved links
// belong to the current routes). Everything here is a value; nothing is
// cached between calls.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvane/config.hpp"
#include "zorvane/discovery.hpp"
#include "zorvane/order_links.hpp"
#include "zorvane/support/decimal.hpp"

namespace app::engine {

using zorvane::Decimal;
using zorvane::Instance;
using zorvane::OrderLink;

// One terminal card as an interface holds it, its texts as the user typed
// them; `families` follows zorvane::config::FAMILIES.
struct RouteCard {
  struct Family {
    std::string role;        // "DESATIVADO", "MASTER" or "SLAVE"
    std::string multiplier;  // as typed
    std::string source;      // the alias of the followed master; may be empty
  };
  Instance instance;
  std::string alias;
  std::array<Family, zorvane::config::FAMILIES.size()> families;
};

struct RouteMaster {
  Instance instance;
  std::string label;
  Decimal multiplier;
  friend bool operator==(const RouteMaster&, const RouteMaster&) = default;
};

struct RouteSlave {
  Instance instance;
  std::string label;
  Decimal multiplier;
  std::string source_alias;  // trimmed; empty when none is chosen
  friend bool operator==(const RouteSlave&, const RouteSlave&) = default;
};

struct FamilyRoutes {
  std::string family;
  std::vector<RouteMaster> masters;
  std::vector<RouteSlave> slaves;
  friend bool operator==(const FamilyRoutes&, const FamilyRoutes&) = default;
};

// Always every family of zorvane::config::FAMILIES, in that order.
struct Routes {
  Routes();
  std::vector<FamilyRoutes> families;
  FamilyRoutes& at(std::string_view family);
  const FamilyRoutes& at(std::string_view family) const;
  friend bool operator==(const Routes&, const Routes&) = default;
};

struct AssignedSlave {
  Instance instance;
  std::string label;
  Decimal multiplier;
  friend bool operator==(const AssignedSlave&, const AssignedSlave&) = default;
};

struct MasterGroup {
  std::string family;
  RouteMaster master;
  std::vector<AssignedSlave> assigned_slaves;
  friend bool operator==(const MasterGroup&, const MasterGroup&) = default;
};

struct UnassignedSlave {
  std::string family;
  std::string slave_label;
  std::string source_alias;  // empty when the slave has none
  friend bool operator==(const UnassignedSlave&, const UnassignedSlave&) = default;
};

// The label of a card: its trimmed alias, or "PID " and the pid.
std::string card_label(const Instance& instance, std::string_view alias);

// The routes of the cards, in card order. Every multiplier text of every
// card is parsed, whatever its role; the first bad one raises its
// ValueError and no routes are returned. Roles are compared exactly.
Routes collect_routes(const std::vector<RouteCard>& cards);

// One group per master, in family and master order, also for a master
// without slaves. A slave belongs to every master whose label equals its
// source up to case folding and surrounding blanks; a slave without a
// source to the family's master when there is exactly one. The routes are
// an immutable value, so the groups are all made at once.
std::vector<MasterGroup> _iter_master_groups(const Routes& routes);

// Slaves whose source names no master of their family, and slaves without
// a source in a family of two or more masters.
std::vector<UnassignedSlave> _unassigned_slaves(const Routes& routes);

// (active, inactive): a link is active when its master pid, slave pid and
// family (the first three characters of its asset) are a master and one of
// its assigned slaves in that family. Both keep the input order.
std::pair<std::vector<OrderLink>, std::vector<OrderLink>> _partition_order_links_for_routes(
    const std::vector<OrderLink>& links, const Routes& routes);

// Two masters of one family whose labels are equal up to case folding and
// surrounding blanks: the family and the later master's label.
std::optional<std::pair<std::string, std::string>> duplicate_master_label(const Routes& routes);

// Throws RuntimeError "Masters com o mesmo nome em {family}: {label}" when
// duplicate_master_label finds a pair.
void check_master_labels(const Routes& routes);

}  // namespace app::engine
