#include "app/engine/routes.hpp"

#include <set>
#include <stdexcept>
#include <tuple>

#include "app/engine/messages.hpp"
#include "zorvane/multipliers.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/support/text.hpp"

namespace app::engine {

namespace {

std::string folded(std::string_view text) { return zorvane::text::casefold(zorvane::text::trim(text)); }

}  // namespace

Routes::Routes() {
  for (const std::string_view family : zorvane::config::FAMILIES) families.push_back(FamilyRoutes{std::string(family), {}, {}});
}

FamilyRoutes& Routes::at(std::string_view family) {
  for (FamilyRoutes& f : families) {
    if (f.family == family) return f;
  }
  throw std::out_of_range("no such family: " + std::string(family));
}

const FamilyRoutes& Routes::at(std::string_view family) const { return const_cast<Routes&>(*this).at(family); }

std::string card_label(const Instance& instance, std::string_view alias) {
  std::string label = zorvane::text::trim(alias);
  if (label.empty()) label = "PID " + std::to_string(instance.pid);
  return label;
}

Routes collect_routes(const std::vector<RouteCard>& cards) {
  Routes routes;
  for (const RouteCard& card : cards) {
    const std::string label = card_label(card.instance, card.alias);
    for (std::size_t f = 0; f < zorvane::config::FAMILIES.size(); ++f) {
      const RouteCard::Family& entry = card.families[f];
      const Decimal multiplier = zorvane::parse_multiplier(entry.multiplier);
      FamilyRoutes& family = routes.families[f];
      if (entry.role == "MASTER") {
        family.masters.push_back(RouteMaster{card.instance, label, multiplier});
      } else if (entry.role == "SLAVE") {
        family.slaves.push_back(RouteSlave{card.instance, label, multiplier, zorvane::text::trim(entry.source)});
      }
    }
  }
  return routes;
}

std::vector<MasterGroup> _iter_master_groups(const Routes& routes) {
  std::vector<MasterGroup> groups;
  for (const FamilyRoutes& family : routes.families) {
    for (const RouteMaster& master : family.masters) {
      const std::string master_key = folded(master.label);
      MasterGroup group{family.family, master, {}};
      for (const RouteSlave& slave : family.slaves) {
        const std::string source = zorvane::text::trim(slave.source_alias);
        const bool assigned =
            source.empty() ? family.masters.size() == 1 : zorvane::text::casefold(source) == master_key;
        if (assigned) group.assigned_slaves.push_back(AssignedSlave{slave.instance, slave.label, slave.multiplier});
      }
      groups.push_back(std::move(group));
    }
  }
  return groups;
}

std::vector<UnassignedSlave> _unassigned_slaves(const Routes& routes) {
  std::vector<UnassignedSlave> unassigned;
  for (const FamilyRoutes& family : routes.families) {
    std::set<std::string> master_keys;
    for (const RouteMaster& master : family.masters) master_keys.insert(folded(master.label));
    for (const RouteSlave& slave : family.slaves) {
      const std::string source = zorvane::text::trim(slave.source_alias);
      if (!source.empty() && !master_keys.contains(zorvane::text::casefold(source))) {
        unassigned.push_back(UnassignedSlave{family.family, slave.label, source});
      } else if (source.empty() && family.masters.size() >= 2) {
        unassigned.push_back(UnassignedSlave{family.family, slave.label, ""});
      }
    }
  }
  return unassigned;
}

std::pair<std::vector<OrderLink>, std::vector<OrderLink>> _partition_order_links_for_routes(
    const std::vector<OrderLink>& links, const Routes& routes) {
  std::set<std::tuple<std::int64_t, std::int64_t, std::string>> current;
  for (const MasterGroup& group : _iter_master_groups(routes)) {
    for (const AssignedSlave& slave : group.assigned_slaves)
      current.emplace(group.master.instance.pid, slave.instance.pid, group.family);
  }
  std::pair<std::vector<OrderLink>, std::vector<OrderLink>> parts;
  for (const OrderLink& link : links) {
    // The families are ASCII, so the first three bytes stand for the first
    // three characters: a multi-byte character never equals one of them.
    const bool active = current.contains({link.master_pid, link.slave_pid, link.asset.substr(0, 3)});
    (active ? parts.first : parts.second).push_back(link);
  }
  return parts;
}

std::optional<std::pair<std::string, std::string>> duplicate_master_label(const Routes& routes) {
  for (const FamilyRoutes& family : routes.families) {
    std::set<std::string> seen;
    for (const RouteMaster& master : family.masters) {
      if (!seen.insert(folded(master.label)).second) return std::make_pair(family.family, master.label);
    }
  }
  return std::nullopt;
}

void check_master_labels(const Routes& routes) {
  if (const auto duplicate = duplicate_master_label(routes))
    throw zorvane::RuntimeError(messages::duplicate_master_labels(duplicate->first, duplicate->second));
}

}  // namespace app::engine
