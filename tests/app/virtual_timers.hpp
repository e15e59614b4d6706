#pragma once
// The desktop host's single-shot timer on the simulated desktop's virtual
// clock: a timer is due its delay after the moment it was armed, and
// run_for lets virtual time pass (the terminals react meanwhile), firing
// each timer when its time comes, in due order.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop/host.hpp"
#include "platform/sim/desktop/desktop.hpp"

namespace app::testing {

class VirtualTimers {
 public:
  explicit VirtualTimers(platform::sim::Desktop& desktop) : desktop_(desktop) {}

  desktop::TimerId after(std::chrono::milliseconds delay, std::function<void()> callback) {
    const desktop::TimerId id = next_id_++;
    jobs_.emplace(id, Job{desktop_.now() + delay, std::move(callback)});
    armed_.emplace_back(desktop_.now(), delay);
    return id;
  }
  void cancel(desktop::TimerId id) {
    ++cancels_;
    jobs_.erase(id);
  }

  // Lets `duration` of virtual time pass, firing the timers due in it.
  void run_for(std::chrono::nanoseconds duration) {
    const std::chrono::nanoseconds end = desktop_.now() + duration;
    while (true) {
      auto next = jobs_.end();
      for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
        if (next == jobs_.end() || it->second.due < next->second.due) next = it;
      }
      if (next == jobs_.end() || next->second.due > end) break;
      if (next->second.due > desktop_.now()) desktop_.advance(next->second.due - desktop_.now());
      std::function<void()> callback = std::move(next->second.callback);
      jobs_.erase(next);
      ++fired_;
      fired_at_.push_back(desktop_.now());
      callback();
    }
    if (end > desktop_.now()) desktop_.advance(end - desktop_.now());
  }

  std::size_t pending() const { return jobs_.size(); }
  int fired() const { return fired_; }
  // Virtual time of each firing, in order.
  const std::vector<std::chrono::nanoseconds>& fired_at() const { return fired_at_; }
  int cancels() const { return cancels_; }
  std::chrono::nanoseconds now() const { return desktop_.now(); }
  // (virtual time when armed, delay) of every timer armed, in order.
  const std::vector<std::pair<std::chrono::nanoseconds, std::chrono::milliseconds>>& armed() const { return armed_; }

 private:
  struct Job {
    std::chrono::nanoseconds due;
    std::function<void()> callback;
  };
  platform::sim::Desktop& desktop_;
  desktop::TimerId next_id_ = 1;
  std::map<desktop::TimerId, Job> jobs_;
  std::vector<std::pair<std::chrono::nanoseconds, std::chrono::milliseconds>> armed_;
  int fired_ = 0;
  std::vector<std::chrono::nanoseconds> fired_at_;
  int cancels_ = 0;
};

// A message box as the user would have seen it.
struct ShownBox {
  std::string kind;  // "error" or "info"
  std::string title;
  std::string text;
  friend bool operator==(const ShownBox&, const ShownBox&) = default;
};

inline void PrintTo(const ShownBox& box, std::ostream* os) { *os << box.kind << " [" << box.title << "] " << box.text; }

}  // namespace app::testing
