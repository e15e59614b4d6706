#pragma once
// A re-entrant mutex and a manual-reset event, both made of the seam's Mutex
// and Condition, so that their waits run on the simulated desktop's clock
// like every other wait. The standard library's recursive mutex would block
// an actor behind the scheduler's back.

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/win_api.hpp"

namespace platform {

// May be locked again by the thread that holds it; it is free once every
// lock has been matched by an unlock. Meets the Lockable requirements.
class RecursiveMutex {
 public:
  explicit RecursiveMutex(std::string name = "recursive mutex") : state_(std::move(name)) {}
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock() {
    const ThreadId self = api().get_current_thread_id();
    MutexLock hold(state_);
    if (depth_ > 0 && owner_ == self) {
      ++depth_;
      return;
    }
    free_.wait(hold, [this] { return depth_ == 0; });
    owner_ = self;
    depth_ = 1;
  }

  bool try_lock() {
    const ThreadId self = api().get_current_thread_id();
    MutexLock hold(state_);
    if (depth_ > 0 && owner_ != self) return false;
    owner_ = self;
    ++depth_;
    return true;
  }

  void unlock() {
    const ThreadId self = api().get_current_thread_id();
    MutexLock hold(state_);
    if (depth_ == 0 || owner_ != self) throw std::logic_error("unlock of a recursive mutex not held by this thread");
    if (--depth_ == 0) {
      owner_ = 0;
      free_.notify_one();
    }
  }

  // Whether the calling thread holds it (for checks of "_locked" callers).
  bool held_by_caller() {
    const ThreadId self = api().get_current_thread_id();
    MutexLock hold(state_);
    return depth_ > 0 && owner_ == self;
  }

 private:
  Mutex state_;
  Condition free_;
  ThreadId owner_ = 0;
  std::uint64_t depth_ = 0;
};

// Set stays set until cleared; waiters wake when it is set.
class Event {
 public:
  explicit Event(std::string name = "event") : state_(std::move(name)) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set() {
    MutexLock hold(state_);
    set_ = true;
    changed_.notify_all();
  }
  void clear() {
    MutexLock hold(state_);
    set_ = false;
  }
  bool is_set() {
    MutexLock hold(state_);
    return set_;
  }
  // true when the event is set, at once or within the time-out.
  bool wait_for(std::chrono::nanoseconds timeout) {
    MutexLock hold(state_);
    return changed_.wait_for(hold, timeout, [this] { return set_; });
  }

 private:
  Mutex state_;
  Condition changed_;
  bool set_ = false;
};

}  // namespace platform
