#include "app/engine/late_copies.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "app/diagnostics_log.hpp"
#include "app/engine/messages.hpp"
#include "app/engine/order_actions.hpp"
#include "zorvane/support/errors.hpp"

namespace app::engine {
namespace {

constexpr double PRICE_TOLERANCE = 1e-6;

bool agree(double a, double b) { return std::fabs(a - b) <= PRICE_TOLERANCE; }

// The terms a copy was sent with, as its order shows them whatever it has
// traded since.
bool same_terms(const OrderIntent& record, const OrderSnapshot& order) {
  return order.asset == record.asset && order.side == record.side && order.order_type == record.order_type &&
         order.quantity == record.quantity && agree(order.price, record.price) &&
         agree(order.stop_price, record.stop_price);
}

// The order the ticket made of the record's click, whatever kind the
// terminal took it for: the ticket's price is a limit's price or a stop's
// trigger.
bool sent_as(const OrderIntent& record, const OrderSnapshot& order) {
  constexpr int LIMIT = 2, STOP = 4;
  const double ticket_price = record.order_type == STOP ? record.stop_price : record.price;
  const double placed_at = order.order_type == STOP ? order.stop_price : order.price;
  return order.asset == record.asset && order.side == record.side && order.quantity == record.quantity &&
         (order.order_type == LIMIT || order.order_type == STOP) && agree(placed_at, ticket_price);
}

bool same_terms(const OrderIntent& a, const OrderIntent& b) {
  return a.slave_pid == b.slave_pid && a.asset == b.asset && a.side == b.side && a.order_type == b.order_type &&
         a.quantity == b.quantity && agree(a.price, b.price) && agree(a.stop_price, b.stop_price);
}

std::string ids_of(const std::vector<OrderSnapshot>& orders) {
  std::string text;
  for (std::size_t i = 0; i < orders.size(); ++i) {
    const OrderSnapshot& o = orders[i];
    text += (i == 0 ? "" : ", ") + (o.order_id.empty() ? "sem ID" : o.order_id) + " (Profit " +
            std::to_string(o.profit_id) + ")";
  }
  return text;
}

}  // namespace

LateCopies match_late_copies(const std::vector<OrderIntent>& records, const std::vector<OrderSnapshot>& slave_orders,
                             const std::set<std::pair<std::int64_t, std::string>>& linked) {
  LateCopies out;
  std::vector<std::size_t> order(records.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return records[a].written_at < records[b].written_at; });
  std::set<std::int64_t> claimed;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const OrderIntent& record = records[order[k]];
    const std::set<std::int64_t> known(record.known_profit_ids.begin(), record.known_profit_ids.end());
    std::vector<OrderSnapshot> candidates;
    for (const OrderSnapshot& o : slave_orders) {
      if (known.contains(o.profit_id) || claimed.contains(o.profit_id) ||
          linked.contains({o.profit_id, o.order_id}) || !same_terms(record, o))
        continue;
      candidates.push_back(o);
    }
    // Records of equal terms not yet sorted, this one included: as many
    // candidates as records are one copy each, in any pairing.
    std::size_t peers = 0;
    for (std::size_t j = k; j < order.size(); ++j) peers += same_terms(records[order[j]], record) ? 1 : 0;
    if (candidates.empty()) {
      const auto stray = std::find_if(slave_orders.begin(), slave_orders.end(), [&](const OrderSnapshot& o) {
        return o.is_open() && !known.contains(o.profit_id) && !claimed.contains(o.profit_id) &&
               !linked.contains({o.profit_id, o.order_id}) && sent_as(record, o);
      });
      if (stray != slave_orders.end()) {
        claimed.insert(stray->profit_id);
        out.strays.emplace_back(record, *stray);
      } else {
        out.missing.push_back(record);
      }
      continue;
    }
    if (candidates.size() > 1 && candidates.size() != peers) {
      out.ambiguous.emplace_back(record, candidates);
      for (const OrderSnapshot& o : candidates) claimed.insert(o.profit_id);
      continue;
    }
    const OrderSnapshot copy = *std::min_element(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
      return a.profit_id < b.profit_id;
    });
    claimed.insert(copy.profit_id);
    if (!copy.is_open()) {
      out.over.push_back(record);  // filled, cancelled or rejected: nothing to follow
    } else if (copy.profit_id == 0 || copy.order_id.empty()) {
      claimed.erase(copy.profit_id);
      out.unidentified.push_back(record);
    } else {
      out.found.emplace_back(record, copy);
    }
  }
  return out;
}

OrderLink adopted_link(const OrderIntent& record, const OrderSnapshot& copy, const OrderSnapshot* master) {
  return OrderLink{
      .master_pid = record.master_pid,
      .master_profit_id = record.master_profit_id,
      .slave_pid = record.slave_pid,
      .slave_profit_id = copy.profit_id,
      .master_order_id = record.master_order_id,
      .slave_order_id = copy.order_id,
      .asset = record.asset,
      .side = record.side,
      .quantity = record.quantity,
      .price = record.price,
      .stop_price = record.stop_price,
      .last_event_id = master != nullptr ? master->last_event_id : 0,
      .order_type = record.order_type,
  };
}

std::string ambiguous_copies_text(const OrderIntent& record, const std::vector<OrderSnapshot>& candidates) {
  return "Cópia não ativada: " + messages::ambiguous_copies(record.master_order_id, record.slave_pid, candidates.size(), ids_of(candidates)) +
         ". Cancele as que não são cópia antes de continuar.";
}

std::string stray_copy_text(const OrderIntent& record, const OrderSnapshot& stray) {
  return "a ordem " + (stray.order_id.empty() ? "sem ID" : stray.order_id) + " (Profit " +
         std::to_string(stray.profit_id) + ") no Profit PID " + std::to_string(record.slave_pid) +
         " foi enviada como cópia da ordem " + record.master_order_id +
         " do master, mas o Profit a registrou com outros termos. Cancele essa ordem no Profit";
}

std::set<std::pair<std::int64_t, std::string>> linked_slave_orders_of(const std::vector<OrderLink>& links,
                                                                      std::int64_t slave_pid) {
  std::set<std::pair<std::int64_t, std::string>> held;
  for (const OrderLink& link : links) {
    if (link.slave_pid == slave_pid) held.insert({link.slave_profit_id, link.slave_order_id});
  }
  return held;
}

namespace detail {

void adopt_late_copies(GroupPass& g) {
  CopyEngineHost& host = g.host;
  std::vector<const AssignedSlave*> slaves;
  std::map<std::int64_t, std::vector<OrderIntent>> by_slave;
  for (const OrderIntent& record : host._order_intents) {
    if (record.master_pid != g.master_pid() || !in_family(record.asset, g.family())) continue;
    const auto slave = std::find_if(g.group.assigned_slaves.begin(), g.group.assigned_slaves.end(),
                                    [&](const AssignedSlave& s) { return s.instance.pid == record.slave_pid; });
    if (slave == g.group.assigned_slaves.end() || g.troubles.has(record.slave_pid)) continue;
    auto& records = by_slave[record.slave_pid];
    if (records.empty()) slaves.push_back(&*slave);
    records.push_back(record);
  }
  if (slaves.empty()) return;

  std::vector<std::int64_t> pids;
  for (const AssignedSlave* s : slaves) pids.push_back(s->instance.pid);
  const auto snaps = read_slaves(g, pids);
  std::vector<OrderLink> links;
  for (const auto& [key, link] : host._order_links) links.push_back(link);
  if (host._inactive_order_links) links.insert(links.end(), host._inactive_order_links->begin(), host._inactive_order_links->end());
  std::vector<OrderLinkKey> ended;
  std::vector<std::string> log_lines;
  for (const AssignedSlave* slave : slaves) {
    const auto read = snaps.find(slave->instance.pid);
    if (read == snaps.end()) continue;
    std::vector<OrderSnapshot> orders;
    for (const auto& snap : read->second) orders.insert(orders.end(), snap.orders_today.begin(), snap.orders_today.end());
    const LateCopies late =
        match_late_copies(by_slave[slave->instance.pid], orders, linked_slave_orders_of(links, slave->instance.pid));
    for (const auto& [record, copy] : late.found) {
      const OrderSnapshot* master_order = g.all_orders_by_key.find(OrderKey{record.master_pid, record.master_order_id});
      host._order_links.insert_or_assign(record.key(), adopted_link(record, copy, master_order));
      host._synced_order_keys.insert(record.key());
      host._unconfirmed_order_keys.erase(record.key());
      ended.push_back(record.key());
      log_lines.push_back(messages::late_copy_adopted(slave->label, copy.order_id, record.master_order_id));
    }
    for (const OrderIntent& record : late.over) {
      host._synced_order_keys.insert(record.key());
      host._unconfirmed_order_keys.erase(record.key());
      ended.push_back(record.key());
    }
    if (!late.strays.empty()) {
      const auto& [record, stray] = late.strays.front();
      g.troubles.note(slave->instance.pid, std::make_exception_ptr(zorvane::RuntimeError(
                                               "Cópia errada: " + stray_copy_text(record, stray) + "; cópia pausada")));
    } else if (!late.ambiguous.empty()) {
      const auto& [record, candidates] = late.ambiguous.front();
      g.troubles.note(slave->instance.pid,
                      std::make_exception_ptr(zorvane::RuntimeError(
                          "Cópias em dúvida: " +
                          messages::ambiguous_copies(record.master_order_id, record.slave_pid, candidates.size(), ids_of(candidates)) +
                          ". Cancele as que não são cópia; cópia pausada")));
    }
  }
  if (ended.empty()) return;
  save_host_links(host);
  std::erase_if(host._order_intents, [&](const OrderIntent& r) {
    return std::find(ended.begin(), ended.end(), r.key()) != ended.end();
  });
  save_host_intents(host);
  for (const std::string& line : log_lines) append_diagnostics_line(host._link_path, "app_events.log", line);
}

}  // namespace detail
}  // namespace app::engine
