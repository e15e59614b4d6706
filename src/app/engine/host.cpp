#include "app/engine/host.hpp"

namespace app::engine {

void save_host_links(CopyEngineHost& host) {
  std::vector<OrderLink> links;
  links.reserve(host._order_links.size() + (host._inactive_order_links ? host._inactive_order_links->size() : 0));
  for (const auto& [key, link] : host._order_links) links.push_back(link);
  if (host._inactive_order_links) links.insert(links.end(), host._inactive_order_links->begin(),
                                               host._inactive_order_links->end());
  zorvane::save_order_links(host._link_path, links);
}

}  // namespace app::engine
