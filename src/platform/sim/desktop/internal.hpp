#pragma once
// Shared by the desktop's implementation files only.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/desktop/desktop.hpp"

namespace platform::sim {

// A message sent to another thread, until it is answered or abandoned.
struct Desktop::PendingSend {
  Scheduler::Actor* sender = nullptr;
  bool done = false;
  bool failed = false;     // its thread's process ended first
  bool abandoned = false;  // the sender stopped waiting
  std::uint64_t answer = 0;
  // The marshalled text: WM_SETTEXT's (NUL-terminated), or WM_GETTEXT's
  // buffer of wparam units.
  std::u16string buffer;
};

namespace detail {

// The simulated threads' last-error values.
inline thread_local std::uint32_t last_error = 0;

// The thread's last-error value is its own: work run inline for a UI
// thread leaves the caller's alone.
class KeepLastError {
 public:
  KeepLastError() : saved_(last_error) {}
  ~KeepLastError() { last_error = saved_; }
  KeepLastError(const KeepLastError&) = delete;
  KeepLastError& operator=(const KeepLastError&) = delete;

 private:
  std::uint32_t saved_;
};

inline const FaultAction* first(const std::vector<FaultAction>& actions, FaultAction::Kind kind) {
  for (const FaultAction& a : actions) {
    if (a.kind == kind) return &a;
  }
  return nullptr;
}
// The actions must outlive the pointer: keep fire()'s result in a variable.
const FaultAction* first(std::vector<FaultAction>&& actions, FaultAction::Kind kind) = delete;

inline bool has(const std::vector<FaultAction>& actions, FaultAction::Kind kind) {
  return first(actions, kind) != nullptr;
}

inline std::uint32_t code_or(const FaultAction& action, std::uint32_t usual) {
  return action.code != 0 ? action.code : usual;
}

// Copies text with its NUL into a buffer of `capacity` units, cut to fit.
inline void copy_text(const std::u16string& text, char16_t* buffer, std::size_t capacity, std::size_t& copied) {
  copied = 0;
  if (capacity == 0 || buffer == nullptr) return;
  copied = std::min(text.size(), capacity - 1);
  std::memcpy(buffer, text.data(), copied * sizeof(char16_t));
  buffer[copied] = u'\0';
}

}  // namespace detail
}  // namespace platform::sim
