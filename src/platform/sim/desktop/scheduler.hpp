#pragma once
// The simulated desktop's scheduler: every thread that runs product code
// under the simulation, and every simulated UI thread, is one of its actors,
// and exactly one of them runs at a time.
//
// - Thread actors are real OS threads (the one that made the scheduler, and
//   those started through it) passing one baton. The running actor gives
//   the baton away only inside a wait: sleep, yield, join, a contended
//   mutex, a condition, a sent message, a call into a hung UI thread. No
//   other call switches, so product code may hold a std::mutex briefly
//   across calls that do not wait.
// - Queue actors (UI threads, the desktop's input) hold timed work items.
//   An item runs to completion, inline on the thread that holds the baton,
//   and must never wait; items of one queue run in due-time order.
// - At each switch the next actor is drawn by a seeded generator from those
//   that can run (runnable threads, queues with an item due and not hung).
//   When none can, the virtual clock jumps to the earliest wake-up (a
//   deadline, a due item, the end of a hang). When there is none, every
//   actor waits on another: a deadlock, thrown as Deadlock in the actor that
//   made the scheduler, naming each actor and its wait.
// - Given the seed and the same calls, the order of events is the same; the
//   event digest (and the event log, when recorded) shows it.
// - A call from a thread that is no actor throws std::logic_error.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/win_api.hpp"

namespace platform::sim {

using Nanos = std::chrono::nanoseconds;

// Every actor waits and nothing is due. The message names each actor and
// what it waits on.
class Deadlock : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Thrown out of the wait of a thread still alive when its desktop goes
// away, so that the thread unwinds and ends.
class SimulationEnded : public std::runtime_error {
 public:
  SimulationEnded() : std::runtime_error("the simulated desktop has ended") {}
};

class Scheduler {
 public:
  // A hang without end.
  static constexpr Nanos FOREVER = Nanos::max();

  struct Actor;
  struct Queue;

  // The calling thread becomes the first (main) actor, named "main".
  Scheduler(std::uint64_t seed, Nanos start);
  // Calls end_threads() and joins the OS threads.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  Nanos now() const;
  // The calling thread's actor; std::logic_error naming `call` for a thread
  // that is no actor (or one that runs without the baton).
  Actor& current(std::string_view call);
  // The queue whose item runs now, or null.
  Queue* running_queue() const;
  // Runs `work` as an item of `queue` would, on the calling thread, now.
  void run_as(Queue& queue, const std::function<void()>& work);

  static ThreadId thread_id(const Actor& actor);
  static ThreadId thread_id(const Queue& queue);
  static const std::string& name(const Actor& actor);

  // ---- threads ----
  // From the main actor: every other thread still alive is ended (a waiting
  // one's wait throws SimulationEnded) and the caller returns once all have.
  // UI threads stop.
  void end_threads();
  // A new thread actor; it first runs when drawn. The caller keeps the baton.
  std::unique_ptr<ThreadState> start_thread(std::string name, std::function<void()> body);
  // Every thread actor but the main one stops where it is, for good, as
  // the threads of a killed process do: it is never drawn again, its
  // deadlines and wake-ups are ignored, the mutexes it holds go to their
  // next waiters (its own unlock, when it unwinds at the end, is only
  // forgotten), and at end_threads its wait throws SimulationEnded like any
  // other. Called by one of those threads, it does not return until then.
  void kill_threads(Actor& self);
  void join(Actor& self, Actor& target);

  // ---- waits of the running actor ----
  // Blocks until wake() or the deadline; false when the deadline came first.
  bool block(Actor& self, std::string what, std::optional<Nanos> deadline);
  // Makes a blocked actor runnable (nothing when it does not wait).
  void wake(Actor& actor);
  void sleep(Actor& self, Nanos duration);  // 0 or less: yield
  // Runs `work`, which blocks on something no actor stands for (a socket),
  // without the baton: the other actors go on meanwhile, and the clock may
  // jump while nothing else can run. When nothing can run and nothing is
  // due, the scheduler waits, in real time, for such work to end rather than
  // report a deadlock. Rethrows what `work` throws.
  void outside(Actor& self, const std::function<void()>& work);
  void yield(Actor& self);
  void lock(Actor& self, const void* mutex, const std::string& name);
  bool try_lock(Actor& self, const void* mutex);
  void unlock(Actor& self, const void* mutex, const std::string& name);
  bool wait(Actor& self, const void* condition, const void* mutex, const std::string& mutex_name,
            std::optional<Nanos> timeout);
  void notify(const void* condition, bool all);

  // ---- queues ----
  Queue& add_queue(std::string name, ThreadId id);
  // Work runs at `due` or later, after the queue's earlier-due items (equal
  // due times in the order enqueued).
  void enqueue(Queue& queue, Nanos due, std::string label, std::function<void()> work);
  // Stops the queue until `until` (FOREVER: until unhang); a later hang
  // only lengthens it.
  void hang(Queue& queue, Nanos until);
  void unhang(Queue& queue);
  bool hung(const Queue& queue) const;
  std::size_t pending(const Queue& queue) const;
  void clear(Queue& queue);
  // Blocks while the queue is hung; false when `deadline` came first.
  bool wait_responsive(Actor& self, Queue& queue, const std::string& what, std::optional<Nanos> deadline);

  // ---- what happened ----
  // Keeps a readable log of every switch, item and thread start and end
  // (off by default; the digest is always kept).
  void record_events(bool on);
  std::vector<std::string> events() const;
  std::uint64_t digest() const;
  bool logging() const;

 private:
  using Lock = std::unique_lock<std::mutex>;
  struct MutexState {
    Actor* owner = nullptr;
    std::deque<Actor*> waiters;
  };

  void run_actor(Actor& actor);
  void finish(Actor& actor);
  bool block_locked(Lock& lock, Actor& self, std::string what, std::optional<Nanos> deadline);
  void hand_off(Lock& lock, Actor& self);
  Actor* next_actor(Lock& lock);
  Actor* next_when_ending();
  Actor* report_deadlock();
  void run_one(Lock& lock, Queue& queue);
  bool ready(const Queue& queue) const;
  bool advance_clock();
  void wake_locked(Actor& actor);
  void unlock_locked(Actor& self, const void* mutex, const std::string& name);
  std::string deadlock_report() const;
  void note(std::uint64_t kind, std::uint64_t who, std::uint64_t detail, const std::function<std::string()>& text);

  mutable std::mutex mutex_;
  std::mt19937_64 random_;
  Nanos now_;
  std::vector<std::unique_ptr<Actor>> actors_;  // every actor ever made
  std::vector<Actor*> live_;                    // not yet ended, in creation order
  std::vector<std::unique_ptr<Queue>> queues_;
  std::unordered_map<std::thread::id, Actor*> by_os_thread_;
  Actor* main_ = nullptr;
  // Written under mutex_; read without it by current()'s fast path, where
  // only the baton's holder can find itself there.
  std::atomic<Actor*> running_{nullptr};
  const std::uint64_t id_;  // this scheduler among all made
  Actor* last_runner_ = nullptr;
  Queue* running_queue_ = nullptr;
  // Actors in outside(); while one is, no actor may hold the baton
  // (running_ null) until one comes back.
  std::size_t outside_ = 0;
  std::unordered_map<const void*, MutexState> mutexes_;
  std::unordered_map<const void*, std::deque<Actor*>> conditions_;
  // Mutexes an actor could not take back when its condition wait threw:
  // its lock's unlock then only forgets them.
  std::vector<std::pair<Actor*, const void*>> abandoned_;
  std::uint64_t sequence_ = 0;
  ThreadId next_thread_id_ = 0x70000004u;
  bool ending_ = false;
  bool logging_ = false;
  std::vector<std::string> log_;
  std::uint64_t digest_ = 0xcbf29ce484222325ull;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform::sim
