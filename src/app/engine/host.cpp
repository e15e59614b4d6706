#include "app/engine/host.hpp"

#include <algorithm>
#include <tuple>

namespace app::engine {

void save_host_links(CopyEngineHost& host) {
  std::vector<OrderLink> links;
  links.reserve(host._order_links.size() + (host._inactive_order_links ? host._inactive_order_links->size() : 0));
  for (const auto& [key, link] : host._order_links) links.push_back(link);
  if (host._inactive_order_links) links.insert(links.end(), host._inactive_order_links->begin(),
                                               host._inactive_order_links->end());
  zorvane::save_order_links(host._link_path, links);
}

CopyIntents host_intents(const CopyEngineHost& host) {
  CopyIntents intents{host._order_intents, {}, host._terminal_accounts, host._edit_intents, {}, host._owed_copies};
  // The origins of the links the links file holds, in its order.
  const auto add_origin = [&](const OrderLinkKey& key) {
    if (const auto it = host._link_origins.find(key); it != host._link_origins.end())
      intents.links.push_back(LinkOrigin{key.master_pid, key.master_order_id, key.slave_pid, it->second});
  };
  for (const auto& [key, link] : host._order_links) add_origin(key);
  if (host._inactive_order_links) {
    for (const OrderLink& link : *host._inactive_order_links)
      add_origin(OrderLinkKey{link.master_pid, link.master_order_id, link.slave_pid});
  }
  for (const auto& [key, pending] : host._pending_corrections) {
    intents.corrections.push_back(CorrectionIntent{key.slave_pid, pending.slave_started, key.contract,
                                                   pending.expected_net, pending.order_fills_before, pending.written_at});
  }
  // The map's order is not stable; the file's should be.
  std::sort(intents.corrections.begin(), intents.corrections.end(), [](const auto& a, const auto& b) {
    return std::tie(a.slave_pid, a.contract) < std::tie(b.slave_pid, b.contract);
  });
  return intents;
}

void save_host_intents(CopyEngineHost& host) { save_copy_intents(intents_path(host._link_path), host_intents(host)); }

void note_link_origin(CopyEngineHost& host, const OrderLinkKey& key, std::uint64_t master_started,
                      std::uint64_t slave_started, const std::string& trading_date) {
  host._link_origins.insert_or_assign(key, CopyOrigin{trading_date, master_started, slave_started});
}

bool forget_owed(CopyEngineHost& host, const OrderLinkKey& key) {
  host._owed_since_pause.erase(key);
  return std::erase_if(host._owed_copies, [&key](const OwedCopy& o) { return o.key() == key; }) > 0;
}

}  // namespace app::engine
