#pragma once
// The one plan of faults of a simulated desktop. A rule names a call (a seam
// call the desktop makes, or an event of a simulated terminal), a target
// (pid, window, UI thread, message, address range, or any) and when it
// fires among the calls that match it (always, the nth, every kth, inside a
// virtual-time window, or with a seeded probability), and an action.
//
// Every rule whose call and target match counts the call, whether it fires
// or not; the actions of the rules that fire come back in the order the
// rules were added. How each call applies each action is listed in
// desktop.hpp; terminal actions are left to the simulated terminal.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/win_api.hpp"

namespace platform::sim {

enum class Call : std::uint8_t {
  // seam calls
  post_message,
  send_message,  // SendMessageTimeoutW and SendMessageW
  read_memory,
  write_memory,
  open_process,
  query_image_name,
  get_process_times,
  enum_child_windows,
  show_window,  // the target's message is ShowWindow's command
  set_foreground_window,
  attach_thread_input,
  set_thread_dpi_awareness_context,
  set_cursor_pos,
  mouse_event,
  send_input,  // the target's message is the first record's flags
  set_window_pos,
  co_initialize,
  load_oleacc,
  accessibility_interfaces,
  accessible_object_from_window,
  // events of a simulated terminal, raised and interpreted by it
  order_placed,     // a new order reaches the terminal's book
  order_id,         // the broker's id of an order arrives
  order_modified,   // an edit or a cancel is accepted
  terminal_clock,   // raised on the terminal's own timer, for time-based actions
};

// What a call is about, for matching and for hooks.
struct CallInfo {
  Call call = Call::post_message;
  Pid pid = 0;
  Hwnd hwnd = 0;
  ThreadId thread = 0;
  ThreadId other_thread = 0;  // AttachThreadInput's second thread
  std::uint32_t message = 0;
  Address address = 0;
  std::uint64_t size = 0;
  std::chrono::nanoseconds now{0};
};

// Each present field must equal the call's; an address range holds the
// call's start address; a covered range lies wholly inside the call's
// [address, address + size). A thread matches either thread of the call.
struct Target {
  std::optional<Pid> pid;
  std::optional<Hwnd> hwnd;
  std::optional<ThreadId> thread;
  std::optional<std::uint32_t> message;
  std::optional<Address> address_from;  // [from, to)
  std::optional<Address> address_to;
  std::optional<Address> covered_from;  // [from, to)
  std::optional<Address> covered_to;

  static Target any() { return {}; }
  static Target process(Pid pid);
  static Target window(Hwnd hwnd);
  static Target ui_thread(ThreadId thread);
  static Target addresses(Address from, Address to);
  static Target address(Address at) { return addresses(at, at + 1); }
  // Every read or write that takes in all of [from, to), wherever it starts.
  static Target covering(Address from, Address to);
  Target& with_message(std::uint32_t m) {
    message = m;
    return *this;
  }
  bool matches(const CallInfo& call) const;
};

struct Occurrence {
  enum class Kind { always, nth, every, during, chance };
  Kind kind = Kind::always;
  std::uint64_t n = 0;                  // nth (from 1), every kth
  std::chrono::nanoseconds from{0};     // during: [from, until) on the virtual clock
  std::chrono::nanoseconds until{0};
  double probability = 0.0;             // chance
  std::uint64_t limit = 0;              // fires at most this often (0: no limit)

  static Occurrence always() { return {}; }
  static Occurrence nth(std::uint64_t n);
  static Occurrence every(std::uint64_t k);
  static Occurrence during(std::chrono::nanoseconds from, std::chrono::nanoseconds until);
  static Occurrence chance(double probability);
  Occurrence& at_most(std::uint64_t times) {
    limit = times;
    return *this;
  }
};

struct FaultAction {
  enum class Kind {
    fail,              // the call fails (code: its last-error or HRESULT; 0: the call's usual one)
    report_failure,    // the call is carried out but reports failure
    hang,              // the target's UI thread hangs for `duration` (0: without end)
    delay,             // the target's UI thread handles it `duration` later
    short_transfer,    // a read or write moves (reports) only `bytes`
    tear,              // a read copies its first half, runs `hook`, then copies the rest
    end_process,       // the target's process ends during the call
    move_pointer,      // the user moves the pointer to `point`, `duration` after the call
    run,               // runs `hook` before the call (observations, test devices)
    // for the simulated terminal
    withhold_order_id,
    delay_order_id,    // by `duration`
    reject_order,
    restart_terminal,  // its main window comes back `duration` later
  };
  Kind kind = Kind::fail;
  std::uint32_t code = 0;
  std::chrono::nanoseconds duration{0};
  std::uint64_t bytes = 0;
  Point point;
  std::function<void(const CallInfo&)> hook;

  static FaultAction fail(std::uint32_t code = 0);
  static FaultAction report_failure(std::uint32_t code = 0);
  static FaultAction hang(std::chrono::nanoseconds duration = {});
  static FaultAction delay(std::chrono::nanoseconds duration);
  static FaultAction short_transfer(std::uint64_t bytes);
  static FaultAction tear(std::function<void(const CallInfo&)> hook);
  static FaultAction end_process();
  static FaultAction move_pointer(Point point, std::chrono::nanoseconds after = {});
  static FaultAction run(std::function<void(const CallInfo&)> hook);
  static FaultAction terminal(Kind kind, std::chrono::nanoseconds duration = {});
};

struct FaultRule {
  Call call = Call::post_message;
  Target target;
  Occurrence when;
  FaultAction action;
};

class FaultPlan {
 public:
  explicit FaultPlan(std::uint64_t seed = 1) : random_(seed) {}

  // Returns the rule's id.
  std::size_t add(FaultRule rule);
  std::size_t add(Call call, Target target, Occurrence when, FaultAction action) {
    return add(FaultRule{call, std::move(target), when, std::move(action)});
  }
  void remove(std::size_t id);
  void clear();
  bool empty() const { return rules_.empty(); }

  // Counts the call for every matching rule; the actions of those that fire.
  std::vector<FaultAction> fire(const CallInfo& call);
  std::uint64_t matched(std::size_t id) const;
  std::uint64_t fired(std::size_t id) const;

 private:
  struct Entry {
    std::size_t id;
    FaultRule rule;
    std::uint64_t matched = 0;
    std::uint64_t fired = 0;
  };
  const Entry& entry(std::size_t id) const;

  std::vector<Entry> rules_;
  std::size_t next_id_ = 1;
  std::mt19937_64 random_;
};

}  // namespace platform::sim
