// The scheduler's mutexes, conditions and queues.
#include <algorithm>

#include "platform/sim/desktop/scheduler.hpp"
#include "platform/sim/desktop/scheduler_records.hpp"

namespace platform::sim {

using namespace scheduling;

// ---- mutexes and conditions ----

void Scheduler::lock(Actor& self, const void* mutex, const std::string& name) {
  Lock lock(mutex_);
  MutexState& state = mutexes_[mutex];
  if (state.owner == nullptr) {
    state.owner = &self;
    return;
  }
  if (state.owner == &self) throw std::logic_error("mutex '" + name + "' locked again by '" + self.name + "'");
  state.waiters.push_back(&self);
  try {
    block_locked(lock, self, "mutex '" + name + "' held by '" + state.owner->name + "'", std::nullopt);
  } catch (...) {
    if (const auto it = mutexes_.find(mutex); it != mutexes_.end()) std::erase(it->second.waiters, &self);
    throw;
  }
  // The unlock handed it over.
}

bool Scheduler::try_lock(Actor& self, const void* mutex) {
  Lock lock(mutex_);
  MutexState& state = mutexes_[mutex];
  if (state.owner != nullptr) return false;
  state.owner = &self;
  return true;
}

void Scheduler::unlock(Actor& self, const void* mutex, const std::string& name) {
  Lock lock(mutex_);
  unlock_locked(self, mutex, name);
}

void Scheduler::unlock_locked(Actor& self, const void* mutex, const std::string& name) {
  const auto abandoned = std::find(abandoned_.begin(), abandoned_.end(), std::make_pair(&self, mutex));
  if (abandoned != abandoned_.end()) {
    abandoned_.erase(abandoned);
    return;
  }
  const auto it = mutexes_.find(mutex);
  if (it == mutexes_.end() || it->second.owner != &self)
    throw std::logic_error("mutex '" + name + "' unlocked by '" + self.name + "', which does not hold it");
  MutexState& state = it->second;
  if (state.waiters.empty()) {
    mutexes_.erase(it);
    return;
  }
  Actor* next = state.waiters.front();
  state.waiters.pop_front();
  state.owner = next;
  wake_locked(*next);
}

bool Scheduler::wait(Actor& self, const void* condition, const void* mutex, const std::string& mutex_name,
                     std::optional<Nanos> timeout) {
  Lock lock(mutex_);
  if (running_queue_ != nullptr) throw std::logic_error("a simulated UI thread's work must not wait on a condition");
  const auto forget = [this, condition, &self] {
    const auto it = conditions_.find(condition);
    if (it == conditions_.end()) return;
    std::erase(it->second, &self);
    if (it->second.empty()) conditions_.erase(it);
  };
  conditions_[condition].push_back(&self);
  unlock_locked(self, mutex, mutex_name);
  bool notified = false;
  try {
    const std::optional<Nanos> deadline = timeout ? std::optional<Nanos>(now_ + *timeout) : std::nullopt;
    notified = block_locked(lock, self, "condition over mutex '" + mutex_name + "'", deadline);
  } catch (...) {
    forget();
    // The caller's lock still believes it holds the mutex.
    MutexState& state = mutexes_[mutex];
    if (state.owner == nullptr) {
      state.owner = &self;
    } else {
      abandoned_.emplace_back(&self, mutex);
    }
    throw;
  }
  if (!notified) forget();
  lock.unlock();
  this->lock(self, mutex, mutex_name);
  return notified;
}

void Scheduler::notify(const void* condition, bool all) {
  Lock lock(mutex_);
  const auto it = conditions_.find(condition);
  if (it == conditions_.end()) return;
  std::deque<Actor*>& waiters = it->second;
  while (!waiters.empty()) {
    Actor* a = waiters.front();
    waiters.pop_front();
    if (a->state != State::waiting || a->killed) continue;  // timed out: it forgets itself
    wake_locked(*a);
    if (!all) break;
  }
  if (waiters.empty()) conditions_.erase(it);
}

// ---- queues ----

Scheduler::Queue& Scheduler::add_queue(std::string name, ThreadId id) {
  Lock lock(mutex_);
  auto queue = std::make_unique<Queue>();
  queue->index = queues_.size();
  queue->name = std::move(name);
  queue->thread_id = id;
  queues_.push_back(std::move(queue));
  return *queues_.back();
}

void Scheduler::enqueue(Queue& queue, Nanos due, std::string label, std::function<void()> work) {
  Lock lock(mutex_);
  queue.work.emplace(std::make_pair(due, sequence_++), Queue::Work{std::move(label), std::move(work)});
}

void Scheduler::hang(Queue& queue, Nanos until) {
  Lock lock(mutex_);
  queue.hung_until = std::max(queue.hung_until, until);
}

void Scheduler::unhang(Queue& queue) {
  Lock lock(mutex_);
  queue.hung_until = Nanos::min();
  for (Actor* a : queue.responsive_waiters) wake_locked(*a);
}

bool Scheduler::hung(const Queue& queue) const {
  Lock lock(mutex_);
  return queue.hung_until > now_;
}

std::size_t Scheduler::pending(const Queue& queue) const {
  Lock lock(mutex_);
  return queue.work.size();
}

void Scheduler::clear(Queue& queue) {
  decltype(queue.work) dropped;
  {
    Lock lock(mutex_);
    dropped.swap(queue.work);
  }
}

bool Scheduler::wait_responsive(Actor& self, Queue& queue, const std::string& what, std::optional<Nanos> deadline) {
  Lock lock(mutex_);
  while (queue.hung_until > now_) {
    if (deadline && now_ >= *deadline) return false;
    std::optional<Nanos> until;
    if (queue.hung_until != FOREVER) until = queue.hung_until;
    if (deadline && (!until || *deadline < *until)) until = deadline;
    queue.responsive_waiters.push_back(&self);
    try {
      block_locked(lock, self, what, until);
    } catch (...) {
      std::erase(queue.responsive_waiters, &self);
      throw;
    }
    std::erase(queue.responsive_waiters, &self);
  }
  return true;
}

}  // namespace platform::sim
