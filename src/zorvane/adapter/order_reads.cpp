#include "zorvane/adapter/order_reads.hpp"

#include "zorvane/vcl_reader/routing_snapshot.hpp"

namespace zorvane::adapter::detail {

std::vector<vcl::OrderSnapshot> orders_with_ids(platform::Pid pid, std::int64_t profit_id, std::string_view order_id) {
  std::vector<vcl::OrderSnapshot> out;
  for (const auto& snapshot : vcl::read_routing_snapshot(pid)) {
    for (const auto& o : snapshot.orders_today) {
      if (o.profit_id == profit_id && o.order_id == order_id) out.push_back(o);
    }
  }
  return out;
}

bool order_open(platform::Pid pid, std::int64_t profit_id) {
  for (const auto& snapshot : vcl::read_routing_snapshot(pid)) {
    for (const auto& o : snapshot.orders_today) {
      if (o.profit_id == profit_id && o.is_open()) return true;
    }
  }
  return false;
}

}  // namespace zorvane::adapter::detail
