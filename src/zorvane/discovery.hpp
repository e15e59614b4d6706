#pragma once
// Finding the running Profit terminals: one Instance per process run, the one
// window with the best title, and bringing an instance to the front after
// re-checking that it is still the same window of the same process run.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvane/support/json_text.hpp"

namespace zorvane {

struct Instance {
  std::uint32_t pid = 0;
  std::uint64_t started = 0;  // process creation time, FILETIME ticks
  std::string executable;     // full image path
  std::string title;
  std::uint64_t hwnd = 0;

  // "pid:started:hwnd" in decimal: the identity across refreshes.
  std::string runtime_key() const;
  // "pid", "started", "executable", "title", "hwnd", "runtime_key", in order.
  json::Value to_dict() const;

  bool operator==(const Instance&) const = default;
};

struct InstanceHash {
  std::size_t operator()(const Instance& instance) const noexcept;
};

// (title class, length in code points): 2 for a terminal prefix, 0 for a
// generic title, 1 otherwise.
std::pair<int, std::size_t> title_score(std::string_view title);

// The running terminals, sorted by (case-folded executable, pid). Windows
// that cannot be examined are left out.
std::vector<Instance> discover();

// Re-verifies the instance and brings its window to the front. Refusals are
// RuntimeErrors with the message shown to the user.
void show_instance(const Instance& instance);

namespace detail {
// GetProcessTimes' creation time as one FILETIME tick count; false when the
// call fails.
bool read_creation_time(std::uint64_t process_handle, std::uint64_t& started);
}  // namespace detail

}  // namespace zorvane

template <>
struct std::hash<zorvane::Instance> : zorvane::InstanceHash {};
