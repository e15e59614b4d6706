#include "platform/sim/desktop/scheduler.hpp"

#include <algorithm>

#include "platform/sim/desktop/scheduler_records.hpp"

namespace platform::sim {

using namespace scheduling;

namespace {

std::atomic<std::uint64_t> schedulers_made{0};

// The calling thread's actor in the scheduler it last asked about.
struct KnownActor {
  std::uint64_t scheduler = 0;
  Scheduler::Actor* actor = nullptr;
};
thread_local KnownActor known;

class SimThread final : public ThreadState {
 public:
  SimThread(Scheduler& scheduler, Scheduler::Actor& actor, std::shared_ptr<bool> alive)
      : scheduler_(scheduler), actor_(actor), alive_(std::move(alive)) {}
  void join() override {
    if (*alive_) scheduler_.join(scheduler_.current("join"), actor_);
  }

 private:
  Scheduler& scheduler_;
  Scheduler::Actor& actor_;
  std::shared_ptr<bool> alive_;
};

}  // namespace

Scheduler::Scheduler(std::uint64_t seed, Nanos start) : random_(seed), now_(start), id_(++schedulers_made) {
  auto main = std::make_unique<Actor>();
  main->name = "main";
  main->thread_id = next_thread_id_;
  next_thread_id_ += 4;
  main->state = State::running;
  main->os_id = std::this_thread::get_id();
  main_ = last_runner_ = main.get();
  running_ = main.get();
  by_os_thread_[main->os_id] = main.get();
  live_.push_back(main.get());
  actors_.push_back(std::move(main));
}

Scheduler::~Scheduler() {
  end_threads();
  for (auto& a : actors_) {
    if (a->os_thread.joinable()) a->os_thread.join();
  }
  *alive_ = false;
}

void Scheduler::end_threads() {
  Lock lock(mutex_);
  if (std::this_thread::get_id() != main_->os_id || running_ != main_)
    fatal("a desktop must be ended by the thread that made it");
  ending_ = true;
  while (std::any_of(live_.begin(), live_.end(), [this](const Actor* a) { return a != main_; })) {
    main_->state = State::waiting;
    main_->waits_on = "the end of the simulation";
    hand_off(lock, *main_);
  }
}

Nanos Scheduler::now() const {
  Lock lock(mutex_);
  return now_;
}

Scheduler::Actor& Scheduler::current(std::string_view call) {
  // Every seam call asks: the thread that holds the baton finds itself
  // without taking the lock.
  if (known.scheduler == id_ && known.actor != nullptr && running_.load() == known.actor) return *known.actor;
  Lock lock(mutex_);
  const auto it = by_os_thread_.find(std::this_thread::get_id());
  if (it == by_os_thread_.end()) {
    throw std::logic_error(std::string(call) +
                           " called from a thread that is not an actor of the simulated desktop (start threads "
                           "with platform::api().start_thread)");
  }
  if (it->second != running_) throw std::logic_error(std::string(call) + " called by an actor without the baton");
  known = KnownActor{id_, it->second};
  return *it->second;
}

Scheduler::Queue* Scheduler::running_queue() const {
  Lock lock(mutex_);
  return running_queue_;
}

void Scheduler::run_as(Queue& queue, const std::function<void()>& work) {
  Queue* previous = nullptr;
  {
    Lock lock(mutex_);
    previous = running_queue_;
    running_queue_ = &queue;
  }
  struct Restore {
    Scheduler& s;
    Queue* previous;
    ~Restore() {
      Lock lock(s.mutex_);
      s.running_queue_ = previous;
    }
  } restore{*this, previous};
  work();
}

ThreadId Scheduler::thread_id(const Actor& actor) { return actor.thread_id; }
ThreadId Scheduler::thread_id(const Queue& queue) { return queue.thread_id; }
const std::string& Scheduler::name(const Actor& actor) { return actor.name; }

// ---- threads ----

std::unique_ptr<ThreadState> Scheduler::start_thread(std::string name, std::function<void()> body) {
  Lock lock(mutex_);
  if (running_queue_ != nullptr) throw std::logic_error("a simulated UI thread's work must not start threads");
  auto actor = std::make_unique<Actor>();
  Actor* a = actor.get();
  a->index = actors_.size();
  a->name = std::move(name);
  a->thread_id = next_thread_id_;
  next_thread_id_ += 4;
  a->body = std::move(body);
  actors_.push_back(std::move(actor));
  live_.push_back(a);
  a->os_thread = std::thread([this, a] { run_actor(*a); });
  a->os_id = a->os_thread.get_id();
  by_os_thread_[a->os_id] = a;
  note(START, a->index, 0, [a] { return "start " + a->name; });
  return std::make_unique<SimThread>(*this, *a, alive_);
}

void Scheduler::run_actor(Actor& a) {
  bool skip = false;
  {
    Lock lock(mutex_);
    a.baton.wait(lock, [&] { return running_ == &a; });
    skip = ending_ || a.thrown_into;
    a.thrown_into = false;
  }
  if (!skip) {
    try {
      a.body();
    } catch (const SimulationEnded&) {
      // ended with its desktop
    } catch (const std::exception& e) {
      fatal("thread '" + a.name + "' ended by an exception: " + e.what());
    } catch (...) {
      fatal("thread '" + a.name + "' ended by an exception");
    }
  }
  { const std::function<void()> done = std::move(a.body); }  // its captures go while it still runs
  finish(a);
}

void Scheduler::finish(Actor& a) {
  Lock lock(mutex_);
  a.state = State::finished;
  std::erase(live_, &a);
  by_os_thread_.erase(a.os_id);
  for (Actor* j : a.joiners) wake_locked(*j);
  a.joiners.clear();
  note(END, a.index, 0, [&a] { return "end " + a.name; });
  Actor* next = next_actor(lock);
  if (next == nullptr && outside_ == 0) next = report_deadlock();
  running_ = next;
  if (next != nullptr) next->baton.notify_one();
}

void Scheduler::kill_threads(Actor& self) {
  Lock lock(mutex_);
  if (running_queue_ != nullptr) throw std::logic_error("a simulated UI thread's work cannot kill threads");
  if (running_ != &self) throw std::logic_error("an actor kills threads without the baton");
  for (Actor* a : live_) {
    if (a == main_ || a->killed) continue;
    a->killed = true;
    note(END, a->index, 1, [a] { return "kill " + a->name; });
  }
  const auto is_killed = [](const Actor* a) { return a->killed; };
  // Their mutexes go to the next living waiter, as a killed owner's would.
  for (auto it = mutexes_.begin(); it != mutexes_.end();) {
    MutexState& state = it->second;
    std::erase_if(state.waiters, is_killed);
    if (state.owner != nullptr && state.owner->killed) {
      abandoned_.emplace_back(state.owner, it->first);
      if (state.waiters.empty()) {
        it = mutexes_.erase(it);
        continue;
      }
      state.owner = state.waiters.front();
      state.waiters.pop_front();
      wake_locked(*state.owner);
    }
    ++it;
  }
  for (auto& [condition, waiters] : conditions_) std::erase_if(waiters, is_killed);
  std::erase_if(conditions_, [](const auto& entry) { return entry.second.empty(); });
  for (const auto& q : queues_) std::erase_if(q->responsive_waiters, is_killed);
  for (Actor* a : live_) std::erase_if(a->joiners, is_killed);
  if (!self.killed) return;
  // The caller stops here too.
  self.state = State::waiting;
  self.waits_on = "nothing: its process was killed";
  hand_off(lock, self);
  self.thrown_into = false;
  throw SimulationEnded();
}

void Scheduler::join(Actor& self, Actor& target) {
  Lock lock(mutex_);
  if (&self == &target) throw std::logic_error("thread '" + self.name + "' joins itself");
  if (target.state != State::finished) {
    target.joiners.push_back(&self);
    self.joining = true;
    try {
      block_locked(lock, self, "join of '" + target.name + "'", std::nullopt);
    } catch (...) {
      self.joining = false;
      std::erase(target.joiners, &self);
      throw;
    }
    self.joining = false;
  }
  std::thread os = std::move(target.os_thread);
  lock.unlock();
  if (os.joinable()) os.join();  // it has ended; only the OS thread is left to go
}

// ---- waits ----

bool Scheduler::block(Actor& self, std::string what, std::optional<Nanos> deadline) {
  Lock lock(mutex_);
  return block_locked(lock, self, std::move(what), deadline);
}

bool Scheduler::block_locked(Lock& lock, Actor& self, std::string what, std::optional<Nanos> deadline) {
  if (running_queue_ != nullptr) throw std::logic_error("a simulated UI thread's work must not wait: " + what);
  if (running_ != &self) throw std::logic_error("an actor waits without the baton: " + what);
  self.state = State::waiting;
  self.waits_on = std::move(what);
  self.deadline = deadline;
  self.timed_out = false;
  hand_off(lock, self);
  self.deadline.reset();
  if (!self.deadlock.empty()) {
    std::string report = std::move(self.deadlock);
    self.deadlock.clear();
    throw Deadlock(report);
  }
  if (self.thrown_into) {
    self.thrown_into = false;
    throw SimulationEnded();
  }
  return !self.timed_out;
}

void Scheduler::hand_off(Lock& lock, Actor& self) {
  Actor* next = next_actor(lock);
  if (next == nullptr && outside_ == 0) next = report_deadlock();
  if (next != &self) {
    // None: the actor that comes back from outside picks the next.
    running_ = next;
    if (next != nullptr) next->baton.notify_one();
    self.baton.wait(lock, [&] { return running_ == &self; });
  }
}

void Scheduler::outside(Actor& self, const std::function<void()>& work) {
  {
    Lock lock(mutex_);
    if (running_queue_ != nullptr) throw std::logic_error("a simulated UI thread's work must not block");
    if (running_ != &self) throw std::logic_error("an actor blocks without the baton");
    self.state = State::outside;
    self.waits_on = "a call outside the simulation";
    ++outside_;
    Actor* next = next_actor(lock);
    running_ = next;
    if (next != nullptr) next->baton.notify_one();
  }
  std::exception_ptr error;
  try {
    work();
  } catch (...) {
    error = std::current_exception();
  }
  {
    Lock lock(mutex_);
    --outside_;
    self.state = State::runnable;
    if (running_ == nullptr) {
      // Everyone else waited for this: the next actor runs now.
      Actor* next = next_actor(lock);
      if (next == nullptr) next = report_deadlock();
      running_ = next;
      next->baton.notify_one();
    }
    self.baton.wait(lock, [&] { return running_ == &self; });
    if (self.thrown_into) {
      self.thrown_into = false;
      throw SimulationEnded();
    }
  }
  if (!self.deadlock.empty()) {
    std::string report = std::move(self.deadlock);
    self.deadlock.clear();
    throw Deadlock(report);
  }
  if (error) std::rethrow_exception(error);
}

Scheduler::Actor* Scheduler::next_actor(Lock& lock) {
  std::vector<Actor*> actors;
  std::vector<Queue*> queues;
  for (;;) {
    if (ending_) return next_when_ending();
    actors.clear();
    queues.clear();
    for (Actor* a : live_) {
      if (a->state == State::runnable && !a->killed) actors.push_back(a);
    }
    for (const auto& q : queues_) {
      if (ready(*q)) queues.push_back(q.get());
    }
    const std::size_t n = actors.size() + queues.size();
    if (n == 0) {
      if (!advance_clock()) return nullptr;
      continue;
    }
    const std::size_t pick = n == 1 ? 0 : static_cast<std::size_t>(random_() % n);
    if (pick < actors.size()) {
      Actor* a = actors[pick];
      a->state = State::running;
      if (a != last_runner_) {
        last_runner_ = a;
        note(SWITCH, a->index, 0, [a] { return "run " + a->name; });
      }
      return a;
    }
    run_one(lock, *queues[pick - actors.size()]);
  }
}

Scheduler::Actor* Scheduler::report_deadlock() {
  main_->deadlock = deadlock_report();
  note(DEADLOCK, 0, 0, [this] { return main_->deadlock; });
  main_->state = State::running;
  return main_;
}

Scheduler::Actor* Scheduler::next_when_ending() {
  for (Actor* a : live_) {
    if (a->state == State::runnable && !a->killed) {
      a->state = State::running;
      return a;
    }
  }
  // A killed thread unwinds from wherever it stopped.
  for (Actor* a : live_) {
    if (a->killed && a->state != State::outside) {
      a->killed = false;
      a->thrown_into = true;
      a->state = State::running;
      return a;
    }
  }
  // A waiting thread unwinds from its wait; a join waits for its target.
  for (Actor* a : live_) {
    if (a != main_ && a->state == State::waiting && !a->joining) {
      a->thrown_into = true;
      a->state = State::running;
      return a;
    }
  }
  // One still outside ends its call first.
  if (outside_ > 0) return nullptr;
  if (std::any_of(live_.begin(), live_.end(), [this](const Actor* a) { return a != main_; }))
    fatal("threads left at the end of the simulation join each other");
  main_->state = State::running;
  return main_;
}

void Scheduler::run_one(Lock& lock, Queue& queue) {
  const auto first = queue.work.begin();
  const std::uint64_t sequence = first->first.second;
  Queue::Work work = std::move(first->second);
  queue.work.erase(first);
  note(ITEM, queue.index, sequence, [&] { return queue.name + ": " + work.label; });
  running_queue_ = &queue;
  lock.unlock();
  try {
    work.run();
  } catch (const std::exception& e) {
    fatal(queue.name + " failed in " + work.label + ": " + e.what());
  } catch (...) {
    fatal(queue.name + " failed in " + work.label);
  }
  { const std::function<void()> done = std::move(work.run); }
  lock.lock();
  running_queue_ = nullptr;
}

bool Scheduler::ready(const Queue& queue) const {
  return !queue.work.empty() && queue.work.begin()->first.first <= now_ && queue.hung_until <= now_;
}

bool Scheduler::advance_clock() {
  std::optional<Nanos> next;
  const auto earliest = [&next](Nanos t) { next = next ? std::min(*next, t) : t; };
  for (const Actor* a : live_) {
    if (a->state == State::waiting && a->deadline && !a->killed) earliest(*a->deadline);
  }
  for (const auto& q : queues_) {
    if (q->work.empty() || q->hung_until == FOREVER) continue;
    earliest(std::max(q->work.begin()->first.first, q->hung_until));
  }
  if (!next) return false;
  now_ = std::max(now_, *next);
  // Work due at this instant comes first: an answer due at a sender's
  // deadline is in time.
  for (const auto& q : queues_) {
    if (ready(*q)) return true;
  }
  for (Actor* a : live_) {
    if (a->state == State::waiting && a->deadline && *a->deadline <= now_ && !a->killed) {
      a->state = State::runnable;
      a->timed_out = true;
    }
  }
  return true;
}

void Scheduler::wake(Actor& actor) {
  Lock lock(mutex_);
  wake_locked(actor);
}

void Scheduler::wake_locked(Actor& actor) {
  if (actor.state != State::waiting || actor.killed) return;
  actor.state = State::runnable;
  actor.timed_out = false;
}

void Scheduler::sleep(Actor& self, Nanos duration) {
  if (duration.count() <= 0) {
    yield(self);
    return;
  }
  Lock lock(mutex_);
  const Nanos until = now_ + duration;
  block_locked(lock, self, "sleep until " + stamp(until), until);
}

void Scheduler::yield(Actor& self) {
  Lock lock(mutex_);
  if (running_queue_ != nullptr) throw std::logic_error("a simulated UI thread's work must not yield");
  self.state = State::runnable;
  hand_off(lock, self);
  // A killed thread picked to unwind at the end must not go on running.
  if (self.thrown_into) {
    self.thrown_into = false;
    throw SimulationEnded();
  }
}

// ---- what happened ----

std::string Scheduler::deadlock_report() const {
  std::string report = "simulated desktop deadlock at " + stamp(now_) + " s: every thread waits and nothing is due";
  for (const Actor* a : live_) {
    report += "\n  thread '" + a->name + "': ";
    report += a->state == State::waiting || a->state == State::outside ? "waits on " + a->waits_on : "runs";
  }
  for (const auto& q : queues_) {
    if (q->work.empty() && q->hung_until <= now_) continue;
    report += "\n  " + q->name + ": " + std::to_string(q->work.size()) + " item(s) pending";
    if (q->hung_until == FOREVER) {
      report += ", hung without end";
    } else if (q->hung_until > now_) {
      report += ", hung until " + stamp(q->hung_until);
    }
  }
  return report;
}

void Scheduler::note(std::uint64_t kind, std::uint64_t who, std::uint64_t detail,
                     const std::function<std::string()>& text) {
  // FNV-1a over the event's numbers: cheap enough to keep always.
  for (const std::uint64_t word : {static_cast<std::uint64_t>(now_.count()), kind, who, detail}) {
    for (int i = 0; i < 8; ++i) {
      digest_ ^= (word >> (8 * i)) & 0xFF;
      digest_ *= 0x100000001b3ull;
    }
  }
  if (logging_) log_.push_back(stamp(now_) + " " + text());
}

void Scheduler::record_events(bool on) {
  Lock lock(mutex_);
  logging_ = on;
}

std::vector<std::string> Scheduler::events() const {
  Lock lock(mutex_);
  return log_;
}

std::uint64_t Scheduler::digest() const {
  Lock lock(mutex_);
  return digest_;
}

bool Scheduler::logging() const {
  Lock lock(mutex_);
  return logging_;
}

}  // namespace platform::sim
