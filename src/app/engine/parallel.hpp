#pragma once
// A batch of independent operations run at once, one thread per operation,
// each outcome handed back as data in the order of the batch: no error of a
// task is thrown into the caller. Threads start through the platform seam,
// so the simulated desktop schedules them like any other.

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/win_api.hpp"

namespace app::engine {

// What one task returned, or the error it raised (kept whole, so the caller
// can test its kind, show its message or raise it again).
template <class T>
struct TaskOutcome {
  std::optional<T> result;  // empty when the task failed
  std::exception_ptr error;  // empty when it succeeded
  bool ok() const noexcept { return error == nullptr; }
};

// A task that returns nothing has a std::monostate result.
template <class T>
using TaskResult = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

namespace detail {

// Runs the task, keeping any error derived from std::exception. Anything
// else (a thread being torn down) is no ordinary error and goes on.
template <class T>
TaskOutcome<TaskResult<T>> run_task(const std::function<T()>& task) {
  TaskOutcome<TaskResult<T>> outcome;
  try {
    if constexpr (std::is_void_v<T>) {
      task();
      outcome.result.emplace();
    } else {
      outcome.result.emplace(task());
    }
  } catch (const std::exception&) {
    outcome.error = std::current_exception();
  }
  return outcome;
}

}  // namespace detail

// One outcome per task, in task order. A batch of one (or none) runs on the
// calling thread and starts no thread; a larger one starts a thread per
// task, all at once, and returns once every one of them has ended. Each task
// must carry its own inputs. A thread that cannot be started, or an error
// that is no std::exception, reaches the caller after every task already
// started has ended.
template <class T>
std::vector<TaskOutcome<TaskResult<T>>> _run_parallel(const std::vector<std::function<T()>>& tasks) {
  using Outcome = TaskOutcome<TaskResult<T>>;
  std::vector<Outcome> outcomes;
  outcomes.reserve(tasks.size());
  if (tasks.size() <= 1) {
    for (const auto& task : tasks) outcomes.push_back(detail::run_task(task));
    return outcomes;
  }
  std::vector<platform::Future<Outcome>> workers;
  workers.reserve(tasks.size());
  std::exception_ptr stop;
  try {
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      workers.push_back(platform::spawn("engine task " + std::to_string(i + 1),
                                        [task = tasks[i]] { return detail::run_task(task); }));
    }
  } catch (...) {
    stop = std::current_exception();
  }
  for (auto& worker : workers) {
    try {
      outcomes.push_back(worker.get());
    } catch (...) {
      if (!stop) stop = std::current_exception();
    }
  }
  if (stop) std::rethrow_exception(stop);
  return outcomes;
}

}  // namespace app::engine
