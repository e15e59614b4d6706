#include "zorvane/adapter/ticket.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace zorvane::adapter {

Capability unverified_capability(platform::Pid pid) {
  Capability c;
  c.pid = pid;
  c.reason = "Não verificado";
  return c;
}

std::string_view operation_name(OrderOperation operation) {
  for (const OperationButton& row : OPERATION_TO_BUTTON) {
    if (row.operation == operation) return row.name;
  }
  return {};
}

std::string_view button_of(OrderOperation operation) {
  for (const OperationButton& row : OPERATION_TO_BUTTON) {
    if (row.operation == operation) return row.button;
  }
  return {};
}

std::optional<OrderOperation> parse_operation(std::string_view name) {
  for (const OperationButton& row : OPERATION_TO_BUTTON) {
    if (row.name == name) return row.operation;
  }
  return std::nullopt;
}

namespace {

std::mutex list_only_mutex;
std::set<platform::Pid>& list_only() {
  static std::set<platform::Pid> pids;
  return pids;
}

}  // namespace

namespace list_only_pids {
void add(platform::Pid pid) {
  std::lock_guard lock(list_only_mutex);
  list_only().insert(pid);
}
void remove(platform::Pid pid) {
  std::lock_guard lock(list_only_mutex);
  list_only().erase(pid);
}
bool contains(platform::Pid pid) {
  std::lock_guard lock(list_only_mutex);
  return list_only().contains(pid);
}
void clear() {
  std::lock_guard lock(list_only_mutex);
  list_only().clear();
}
}  // namespace list_only_pids

platform::MutexLock lock_terminal_actions(platform::Pid pid) {
  static std::mutex table_mutex;
  // One mutex per pid for the life of the process: a handful of terminals.
  static std::map<platform::Pid, std::unique_ptr<platform::Mutex>> table;
  platform::Mutex* terminal;
  {
    std::lock_guard lock(table_mutex);
    auto& slot = table[pid];
    if (!slot) slot = std::make_unique<platform::Mutex>("terminal " + std::to_string(pid));
    terminal = slot.get();
  }
  return platform::MutexLock(*terminal);
}

}  // namespace zorvane::adapter
