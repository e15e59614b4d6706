#include "zorvane/adapter/ticket.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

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

namespace {

struct TerminalSlot {
  explicit TerminalSlot(platform::Pid pid) : mutex("terminal " + std::to_string(pid)) {}
  platform::Mutex mutex;
  std::atomic<int> waiting{0};
  std::optional<ClickEffect> pending_click;  // under `mutex`
};

// Held only to find a slot, never across a seam wait.
std::mutex terminal_table_mutex;
// One slot per pid for the life of the process: a handful of terminals.
std::map<platform::Pid, std::unique_ptr<TerminalSlot>>& terminal_table() {
  static std::map<platform::Pid, std::unique_ptr<TerminalSlot>> table;
  return table;
}

TerminalSlot& terminal_slot(platform::Pid pid) {
  std::lock_guard lock(terminal_table_mutex);
  auto& slot = terminal_table()[pid];
  if (!slot) slot = std::make_unique<TerminalSlot>(pid);
  return *slot;
}

}  // namespace

TerminalActions lock_terminal_actions(platform::Pid pid) {
  TerminalSlot& slot = terminal_slot(pid);
  // Counted only while actually kept waiting, so a test can hold one action
  // and see the next one queue behind it.
  platform::MutexLock lock(slot.mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    ++slot.waiting;
    try {
      lock.lock();
    } catch (...) {  // the simulation ending or a deadlock it found
      --slot.waiting;
      throw;
    }
    --slot.waiting;
  }
  return TerminalActions(std::move(lock), &slot.pending_click);
}

platform::MutexLock lock_pointer() {
  static platform::Mutex pointer("pointer");
  return platform::MutexLock(pointer);
}

int detail::terminal_action_waiters(platform::Pid pid) { return terminal_slot(pid).waiting.load(); }

void detail::forget_pending_clicks() {
  // Slots are never removed; the table lock is not held while a terminal's
  // is taken, as everywhere else.
  std::vector<TerminalSlot*> slots;
  {
    std::lock_guard lock(terminal_table_mutex);
    for (auto& [pid, slot] : terminal_table()) slots.push_back(slot.get());
  }
  for (TerminalSlot* slot : slots) {
    std::lock_guard held(slot->mutex);
    slot->pending_click.reset();
  }
}

}  // namespace zorvane::adapter
