#pragma once
// What an edit or a cancel of one order reports: a map of text keys whose
// order is the order they were first set in. The copy engine reads some of
// them as text for its logs and action texts, and may set mode and
// fallback_reason itself.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zorvane::adapter {

class OrderActionResult {
 public:
  // std::monostate is "none".
  using Value = std::variant<std::monostate, bool, std::int64_t, double, std::string>;

  // Replaces the value of a key already set (it keeps its place), else
  // appends the key.
  void set(std::string_view key, Value value);
  void set(std::string_view key, const char* text) { set(key, Value(std::string(text))); }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  const Value* find(std::string_view key) const;
  // The value as the logs write it: "" when the key is absent or none; a
  // text as it is; "True" or "False"; an integer in decimal; a real in
  // Python's repr form.
  std::string text(std::string_view key) const;
  const std::vector<std::pair<std::string, Value>>& entries() const { return entries_; }

  friend bool operator==(const OrderActionResult&, const OrderActionResult&) = default;

 private:
  std::vector<std::pair<std::string, Value>> entries_;
};

}  // namespace zorvane::adapter
