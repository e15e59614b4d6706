#include "platform/sim/desktop/fault_plan.hpp"

#include <algorithm>
#include <stdexcept>

namespace platform::sim {

Target Target::process(Pid pid) {
  Target t;
  t.pid = pid;
  return t;
}

Target Target::window(Hwnd hwnd) {
  Target t;
  t.hwnd = hwnd;
  return t;
}

Target Target::ui_thread(ThreadId thread) {
  Target t;
  t.thread = thread;
  return t;
}

Target Target::addresses(Address from, Address to) {
  Target t;
  t.address_from = from;
  t.address_to = to;
  return t;
}

Target Target::covering(Address from, Address to) {
  if (to < from) throw std::invalid_argument("a covered range ends before it starts");
  Target t;
  t.covered_from = from;
  t.covered_to = to;
  return t;
}

bool Target::matches(const CallInfo& call) const {
  if (pid && *pid != call.pid) return false;
  if (hwnd && *hwnd != call.hwnd) return false;
  if (thread && *thread != call.thread && *thread != call.other_thread) return false;
  if (message && *message != call.message) return false;
  if (address_from && call.address < *address_from) return false;
  if (address_to && call.address >= *address_to) return false;
  if (covered_from && (call.address > *covered_from || call.size < *covered_to - call.address)) return false;
  return true;
}

Occurrence Occurrence::nth(std::uint64_t n) {
  if (n == 0) throw std::invalid_argument("calls are counted from 1");
  Occurrence o;
  o.kind = Kind::nth;
  o.n = n;
  return o;
}

Occurrence Occurrence::every(std::uint64_t k) {
  if (k == 0) throw std::invalid_argument("every 0th call");
  Occurrence o;
  o.kind = Kind::every;
  o.n = k;
  return o;
}

Occurrence Occurrence::during(std::chrono::nanoseconds from, std::chrono::nanoseconds until) {
  Occurrence o;
  o.kind = Kind::during;
  o.from = from;
  o.until = until;
  return o;
}

Occurrence Occurrence::chance(double probability) {
  if (!(probability >= 0.0 && probability <= 1.0)) throw std::invalid_argument("a probability lies in [0, 1]");
  Occurrence o;
  o.kind = Kind::chance;
  o.probability = probability;
  return o;
}

FaultAction FaultAction::fail(std::uint32_t code) {
  FaultAction a;
  a.kind = Kind::fail;
  a.code = code;
  return a;
}

FaultAction FaultAction::report_failure(std::uint32_t code) {
  FaultAction a;
  a.kind = Kind::report_failure;
  a.code = code;
  return a;
}

FaultAction FaultAction::hang(std::chrono::nanoseconds duration) {
  FaultAction a;
  a.kind = Kind::hang;
  a.duration = duration;
  return a;
}

FaultAction FaultAction::delay(std::chrono::nanoseconds duration) {
  FaultAction a;
  a.kind = Kind::delay;
  a.duration = duration;
  return a;
}

FaultAction FaultAction::short_transfer(std::uint64_t bytes) {
  FaultAction a;
  a.kind = Kind::short_transfer;
  a.bytes = bytes;
  return a;
}

FaultAction FaultAction::tear(std::function<void(const CallInfo&)> hook) {
  FaultAction a;
  a.kind = Kind::tear;
  a.hook = std::move(hook);
  return a;
}

FaultAction FaultAction::end_process() {
  FaultAction a;
  a.kind = Kind::end_process;
  return a;
}

FaultAction FaultAction::move_pointer(Point point, std::chrono::nanoseconds after) {
  FaultAction a;
  a.kind = Kind::move_pointer;
  a.point = point;
  a.duration = after;
  return a;
}

FaultAction FaultAction::run(std::function<void(const CallInfo&)> hook) {
  FaultAction a;
  a.kind = Kind::run;
  a.hook = std::move(hook);
  return a;
}

FaultAction FaultAction::terminal(Kind kind, std::chrono::nanoseconds duration) {
  if (kind < Kind::withhold_order_id) throw std::invalid_argument("not a terminal action");
  FaultAction a;
  a.kind = kind;
  a.duration = duration;
  return a;
}

std::size_t FaultPlan::add(FaultRule rule) {
  rules_.push_back(Entry{next_id_, std::move(rule)});
  return next_id_++;
}

void FaultPlan::remove(std::size_t id) {
  std::erase_if(rules_, [id](const Entry& e) { return e.id == id; });
}

void FaultPlan::clear() { rules_.clear(); }

std::vector<FaultAction> FaultPlan::fire(const CallInfo& call) {
  std::vector<FaultAction> actions;
  for (Entry& e : rules_) {
    const FaultRule& r = e.rule;
    if (r.call != call.call || !r.target.matches(call)) continue;
    const std::uint64_t count = ++e.matched;
    bool fires = false;
    switch (r.when.kind) {
      case Occurrence::Kind::always:
        fires = true;
        break;
      case Occurrence::Kind::nth:
        fires = count == r.when.n;
        break;
      case Occurrence::Kind::every:
        fires = count % r.when.n == 0;
        break;
      case Occurrence::Kind::during:
        fires = call.now >= r.when.from && call.now < r.when.until;
        break;
      case Occurrence::Kind::chance:
        // 53 random bits as a double in [0, 1): the same on every platform.
        fires = static_cast<double>(random_() >> 11) * 0x1.0p-53 < r.when.probability;
        break;
    }
    if (fires && r.when.limit != 0 && e.fired >= r.when.limit) fires = false;
    if (!fires) continue;
    ++e.fired;
    actions.push_back(r.action);
  }
  return actions;
}

const FaultPlan::Entry& FaultPlan::entry(std::size_t id) const {
  for (const Entry& e : rules_) {
    if (e.id == id) return e;
  }
  throw std::out_of_range("no such fault rule");
}

std::uint64_t FaultPlan::matched(std::size_t id) const { return entry(id).matched; }
std::uint64_t FaultPlan::fired(std::size_t id) const { return entry(id).fired; }

}  // namespace platform::sim
