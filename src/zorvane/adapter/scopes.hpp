#pragma once
// Two scoped guards around the moments the automation acts on a terminal's
// windows. _dpi_unaware_thread runs a block with the calling thread in the
// DPI-unaware coordinate space of the terminal (a DPI-unaware program), so
// posted client coordinates mean what the terminal stores. 
// _visible_for_order_action runs a block with the one verified slave terminal
// restored and in front when it was minimized, and minimizes it again after
// a block that completed.

#include <cstdint>
#include <type_traits>
#include <utility>

#include "zorvane/discovery.hpp"

namespace zorvane::adapter {

namespace detail {

// The thread's previous context, or 0 when there is nothing to restore (the
// function is absent, refused or failed). Never throws.
std::int64_t enter_dpi_unaware() noexcept;
void leave_dpi_unaware(std::int64_t previous) noexcept;

// Restores the thread's context on every path; scopes nest.
class DpiUnawareScope {
 public:
  DpiUnawareScope() noexcept : previous_(enter_dpi_unaware()) {}
  ~DpiUnawareScope() { leave_dpi_unaware(previous_); }
  DpiUnawareScope(const DpiUnawareScope&) = delete;
  DpiUnawareScope& operator=(const DpiUnawareScope&) = delete;

 private:
  std::int64_t previous_;
};

// The calling thread in per-monitor DPI awareness (v2, else the first
// version) for the life of the scope, where the displays' physical pixels
// are read; entered() is false when the thread could not switch (older
// Windows) and runs in the context it had. Never throws.
class PerMonitorAwareScope {
 public:
  PerMonitorAwareScope() noexcept;
  ~PerMonitorAwareScope() { leave_dpi_unaware(previous_); }
  PerMonitorAwareScope(const PerMonitorAwareScope&) = delete;
  PerMonitorAwareScope& operator=(const PerMonitorAwareScope&) = delete;
  bool entered() const { return previous_ != 0; }

 private:
  std::int64_t previous_;
};

// Steps before the block: returns was_minimized. Throws
// OrderTemporarilyUnavailable or RuntimeError.
bool enter_visible_for_order_action(const Instance& instance);
// After a block that completed.
void leave_visible_for_order_action(const Instance& instance, bool was_minimized);

}  // namespace detail

template <typename Block>
decltype(auto) _dpi_unaware_thread(Block&& block) {
  detail::DpiUnawareScope scope;
  return std::forward<Block>(block)();
}

// The block gets was_minimized. An error of the block reaches the caller
// unchanged and leaves the window as it is (restored and in front).
template <typename Block>
decltype(auto) _visible_for_order_action(const Instance& instance, Block&& block) {
  const bool was_minimized = detail::enter_visible_for_order_action(instance);
  if constexpr (std::is_void_v<std::invoke_result_t<Block, bool>>) {
    std::forward<Block>(block)(was_minimized);
    detail::leave_visible_for_order_action(instance, was_minimized);
  } else {
    auto result = std::forward<Block>(block)(was_minimized);
    detail::leave_visible_for_order_action(instance, was_minimized);
    return result;
  }
}

}  // namespace zorvane::adapter
