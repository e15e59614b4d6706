#include "zorvane/adapter/action_result.hpp"

#include "zorvane/support/text.hpp"

namespace zorvane::adapter {

void OrderActionResult::set(std::string_view key, Value value) {
  for (auto& [k, v] : entries_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::string(key), std::move(value));
}

const OrderActionResult::Value* OrderActionResult::find(std::string_view key) const {
  for (const auto& [k, v] : entries_) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string OrderActionResult::text(std::string_view key) const {
  const Value* value = find(key);
  if (value == nullptr) return {};
  struct Writer {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(std::int64_t n) const { return std::to_string(n); }
    std::string operator()(double d) const { return text::python_float_repr(d); }
    std::string operator()(const std::string& s) const { return s; }
  };
  return std::visit(Writer{}, *value);
}

}  // namespace zorvane::adapter
