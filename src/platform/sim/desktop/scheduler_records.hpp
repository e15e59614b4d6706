#pragma once
// The scheduler's own records, shared by its implementation files only.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sim/desktop/scheduler.hpp"

namespace platform::sim {

struct Scheduler::Actor {
  // outside: in a blocking call outside the simulation (blocking_call), not
  // holding the baton.
  enum class State { runnable, running, waiting, outside, finished };
  std::size_t index = 0;
  std::string name;
  ThreadId thread_id = 0;
  State state = State::runnable;
  std::string waits_on;
  std::optional<Nanos> deadline;
  bool timed_out = false;
  bool joining = false;
  bool thrown_into = false;  // its wait throws SimulationEnded
  bool killed = false;       // stopped for good; runs again only to unwind at the end
  std::string deadlock;      // the main actor's report to throw
  std::condition_variable baton;
  std::function<void()> body;
  std::thread os_thread;
  std::thread::id os_id;
  std::vector<Actor*> joiners;
};

struct Scheduler::Queue {
  struct Work {
    std::string label;
    std::function<void()> run;
  };
  std::size_t index = 0;
  std::string name;
  ThreadId thread_id = 0;
  std::map<std::pair<Nanos, std::uint64_t>, Work> work;  // by (due, sequence)
  Nanos hung_until = Nanos::min();
  std::vector<Actor*> responsive_waiters;
};

namespace scheduling {

using State = Scheduler::Actor::State;

enum Event : std::uint64_t { SWITCH = 1, ITEM = 2, START = 3, END = 4, DEADLOCK = 5 };

inline std::string stamp(Nanos t) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%lld.%09lld", static_cast<long long>(t.count() / 1000000000),
                static_cast<long long>(t.count() % 1000000000));
  return buffer;
}

[[noreturn]] inline void fatal(const std::string& message) {
  std::fprintf(stderr, "simulated desktop: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace scheduling
}  // namespace platform::sim
