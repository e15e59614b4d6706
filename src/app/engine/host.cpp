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
  CopyIntents intents{host._order_intents, {}, host._terminal_accounts, host._edit_intents};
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

}  // namespace app::engine
