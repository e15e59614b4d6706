#pragma once
// Copies whose send registered after the engine stopped waiting for them:
// found by their records (intents.hpp) among the slave's orders that no
// link holds and that the slave did not have when the record was written,
// then linked ("adopted") so the normal phases cancel or move them as their
// master order says. Run in every pass and at activation.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/engine/group_pass.hpp"
#include "app/engine/intents.hpp"

namespace app::engine {

// What one slave's orders show for its records.
struct LateCopies {
  // A record and its copy, open with both ids: to be linked.
  std::vector<std::pair<OrderIntent, OrderSnapshot>> found;
  // The copy showed and is over already (filled, cancelled): nothing to
  // link, the master order counts as copied.
  std::vector<OrderIntent> over;
  // The copy shows but has no order id yet: looked at again later.
  std::vector<OrderIntent> unidentified;
  // No copy shows.
  std::vector<OrderIntent> missing;
  // No copy with the record's terms shows, but an open order as its click
  // was sent does (side, quantity, the ticket's price as limit or trigger):
  // the terminal took the click for another kind of order.
  std::vector<std::pair<OrderIntent, OrderSnapshot>> strays;
  // More orders than records could be the copies: which are is unknown.
  std::vector<std::pair<OrderIntent, std::vector<OrderSnapshot>>> ambiguous;
};

// Sorts one slave's records against its orders of today. `linked` holds
// the (profit id, order id) of the slave orders that links hold already.
// Records of equal terms share the orders of those terms: as many orders as
// records are taken one each, in the order the records were written.
LateCopies match_late_copies(const std::vector<OrderIntent>& records, const std::vector<OrderSnapshot>& slave_orders,
                             const std::set<std::pair<std::int64_t, std::string>>& linked);

// The link of an adopted copy: the terms it was sent with, the master's
// last event when the master order is known.
OrderLink adopted_link(const OrderIntent& record, const OrderSnapshot& copy, const OrderSnapshot* master);

// "Cópia não ativada: ..." naming the master order, the slave and the
// orders that could each be its copy.
std::string ambiguous_copies_text(const OrderIntent& record, const std::vector<OrderSnapshot>& candidates);

// The order the click of a record came out as, to be cancelled by hand.
std::string stray_copy_text(const OrderIntent& record, const OrderSnapshot& stray);

// (profit id, order id) of every order of that slave the links hold.
std::set<std::pair<std::int64_t, std::string>> linked_slave_orders_of(const std::vector<OrderLink>& links,
                                                                      std::int64_t slave_pid);

namespace detail {

// In a pass: the records of this group's master and slaves are looked for
// in the slaves (read once each); a copy found is linked, saved and logged
// in app_events.log; one that is over counts as copied. A slave whose read
// fails, or whose copies are ambiguous, is put in trouble.
void adopt_late_copies(GroupPass& g);

}  // namespace detail
}  // namespace app::engine
