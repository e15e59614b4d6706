#pragma once
// The key shapes of the copy engine's state: plain values compared and
// hashed by value.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "zorvane/order_links.hpp"
#include "zorvane/vcl_reader/order_snapshot.hpp"

namespace app::engine {

namespace detail {
inline void hash_mix(std::size_t& h, std::size_t v) {
  h ^= v + static_cast<std::size_t>(0x9e3779b97f4a7c15ULL) + (h << 6) + (h >> 2);
}
}  // namespace detail

// One master order: the master terminal's pid and the order's id (its
// Profit id in decimal while the id is empty).
struct OrderKey {
  std::int64_t pid = 0;
  std::string order;
  friend bool operator==(const OrderKey&, const OrderKey&) = default;
};

// A master order and one slave: the key of a link and of a synchronised copy.
using zorvane::OrderLinkKey;

// One slave terminal and contract: the key of the position correction's
// timing.
struct CooldownKey {
  std::int64_t slave_pid = 0;
  std::string contract;
  friend bool operator==(const CooldownKey&, const CooldownKey&) = default;
};

// The order part of a master order's key.
inline std::string order_part(const zorvane::vcl::OrderSnapshot& order) {
  return order.order_id.empty() ? std::to_string(order.profit_id) : order.order_id;
}

inline OrderLinkKey link_key(const OrderKey& key, std::int64_t slave_pid) {
  return OrderLinkKey{key.pid, key.order, slave_pid};
}

}  // namespace app::engine

template <>
struct std::hash<app::engine::OrderKey> {
  std::size_t operator()(const app::engine::OrderKey& key) const noexcept {
    std::size_t h = std::hash<std::int64_t>{}(key.pid);
    app::engine::detail::hash_mix(h, std::hash<std::string>{}(key.order));
    return h;
  }
};

template <>
struct std::hash<app::engine::CooldownKey> {
  std::size_t operator()(const app::engine::CooldownKey& key) const noexcept {
    std::size_t h = std::hash<std::int64_t>{}(key.slave_pid);
    app::engine::detail::hash_mix(h, std::hash<std::string>{}(key.contract));
    return h;
  }
};
