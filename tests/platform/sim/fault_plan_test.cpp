#include "platform/sim/desktop/fault_plan.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/sim/desktop/desktop.hpp"
#include "platform/win_constants.hpp"

namespace platform::sim {
namespace {

using namespace platform::win;
using namespace std::chrono_literals;

// Ten posts 10 ms apart (the first 10 ms after `start`); the ones refused.
std::vector<int> refused_posts(const std::function<Occurrence(std::chrono::nanoseconds start)>& when,
                               std::uint64_t seed = 1) {
  Desktop desktop(seed);
  ScopedApi installed(desktop);
  const Hwnd w = desktop.add_top_level(1, u"W", u"");
  desktop.faults().add(Call::post_message, Target::window(w), when(desktop.now()), FaultAction::fail());
  std::vector<int> refused;
  for (int i = 1; i <= 10; ++i) {
    desktop.advance(10ms);
    if (desktop.post_message_w(w, WM_NULL, 0, 0) == 0) refused.push_back(i);
  }
  return refused;
}

TEST(FaultPlan, EachKindOfOccurrenceFiresOnItsCalls) {
  const struct {
    const char* name;
    std::function<Occurrence(std::chrono::nanoseconds)> when;
    std::vector<int> refused;
  } cases[] = {
      {"always", [](auto) { return Occurrence::always(); }, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"the third", [](auto) { return Occurrence::nth(3); }, {3}},
      {"every fourth", [](auto) { return Occurrence::every(4); }, {4, 8}},
      {"every second, twice at most", [](auto) { return Occurrence::every(2).at_most(2); }, {2, 4}},
      {"from 25 ms to 55 ms", [](auto start) { return Occurrence::during(start + 25ms, start + 55ms); }, {3, 4, 5}},
      {"never by chance", [](auto) { return Occurrence::chance(0.0); }, {}},
      {"always by chance", [](auto) { return Occurrence::chance(1.0); }, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const auto& c : cases) EXPECT_EQ(refused_posts(c.when), c.refused) << c.name;

  // A probability draws from the desktop's seed: the same calls again.
  const auto half = [](auto) { return Occurrence::chance(0.5); };
  const std::vector<int> drawn = refused_posts(half, 11);
  EXPECT_EQ(refused_posts(half, 11), drawn);
  EXPECT_FALSE(drawn.empty());
  EXPECT_LT(drawn.size(), 10u);
  EXPECT_NE(refused_posts(half, 12), drawn);
}

TEST(FaultPlan, ATargetMatchesTheCallsItNamesAndEveryMatchCounts) {
  CallInfo calls[4];
  calls[0] = CallInfo{Call::read_memory, 10, 0, 40, 0, 0, 0x20000, 8, {}};
  calls[1] = CallInfo{Call::read_memory, 10, 0, 40, 0, 0, 0x20008, 8, {}};
  calls[2] = CallInfo{Call::read_memory, 11, 0, 44, 0, 0, 0x20000, 8, {}};
  calls[3] = CallInfo{Call::read_memory, 11, 0x10020, 44, 48, WM_KEYDOWN, 0, 0, {}};
  const struct {
    const char* name;
    Target target;
    std::vector<bool> fires;
  } cases[] = {
      {"any", Target::any(), {true, true, true, true}},
      {"a process", Target::process(10), {true, true, false, false}},
      {"a window", Target::window(0x10020), {false, false, false, true}},
      {"a thread, either of the call's two", Target::ui_thread(48), {false, false, false, true}},
      {"a message", Target::any().with_message(WM_KEYDOWN), {false, false, false, true}},
      {"an address range", Target::addresses(0x20004, 0x20010), {false, true, false, false}},
      {"a range the call covers", Target::covering(0x20004, 0x20008), {true, false, true, false}},
      {"a range no call covers whole", Target::covering(0x20004, 0x2000c), {false, false, false, false}},
      {"an address and a process", [] { auto t = Target::address(0x20000); t.pid = 11; return t; }(),
       {false, false, true, false}},
  };
  for (const auto& c : cases) {
    FaultPlan plan;
    const std::size_t rule = plan.add(Call::read_memory, c.target, Occurrence::always(), FaultAction::fail());
    plan.add(Call::write_memory, Target::any(), Occurrence::always(), FaultAction::fail());  // another call
    std::vector<bool> fires;
    for (const CallInfo& call : calls) fires.push_back(!plan.fire(call).empty());
    EXPECT_EQ(fires, c.fires) << c.name;
    EXPECT_EQ(plan.fired(rule), static_cast<std::uint64_t>(std::count(fires.begin(), fires.end(), true))) << c.name;
  }
}

class ReadFaults : public ::testing::Test {
 protected:
  static constexpr Pid PID = 30;
  static constexpr Address AT = 0x20000;
  ReadFaults() {
    desktop.add_process(PID, u"C:\\p\\profitpro.exe", 1).memory.add_private(AT, 0x1000);
    desktop.process(PID).memory.write_u64(AT, 0x1111111111111111ull);
    handle = desktop.open_process(PROCESS_VM_READ | PROCESS_QUERY_LIMITED_INFORMATION, 0, PID);
  }
  ~ReadFaults() override { desktop.close_handle(handle); }

  Desktop desktop;
  ScopedApi installed{desktop};
  Handle handle = 0;
};

TEST_F(ReadFaults, EachActionOnAReadHasItsEffect) {
  const struct {
    const char* name;
    FaultAction action;
    Bool result;
    std::uint64_t reported;
    std::uint64_t value;
    std::uint32_t error;
  } cases[] = {
      {"fail", FaultAction::fail(), 0, 0, 0, ERROR_PARTIAL_COPY},
      {"fail with a code", FaultAction::fail(ERROR_ACCESS_DENIED), 0, 0, 0, ERROR_ACCESS_DENIED},
      {"short", FaultAction::short_transfer(3), 1, 3, 0x1111111111111111ull, 0},
      {"torn by a write in the middle",
       FaultAction::tear([this](const CallInfo& read) {
         desktop.process(PID).memory.write_u64(read.address, 0x2222222222222222ull);
       }),
       1, 8, 0x2222222211111111ull, 0},
      {"the process ends in the middle", FaultAction::end_process(), 0, 0, 0, ERROR_PARTIAL_COPY},
  };
  for (const auto& c : cases) {
    desktop.process(PID).memory.write_u64(AT, 0x1111111111111111ull);
    const std::size_t rule = desktop.faults().add(Call::read_memory, Target::address(AT), Occurrence::nth(1), c.action);
    desktop.set_last_error(0);
    std::uint64_t value = 0;
    std::uint64_t reported = 99;
    EXPECT_EQ(desktop.read_process_memory(handle, AT, &value, 8, &reported), c.result) << c.name;
    EXPECT_EQ(reported, c.reported) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
    EXPECT_EQ(desktop.get_last_error(), c.error) << c.name;
    // Once only: the next read is whole.
    if (!desktop.process(PID).exited) {
      EXPECT_EQ(desktop.read_process_memory(handle, AT, &value, 8, &reported), 1) << c.name;
    }
    desktop.faults().remove(rule);
  }
  EXPECT_EQ(desktop.open_process(PROCESS_VM_READ, 0, PID), 0u);  // it has ended
}

TEST_F(ReadFaults, TerminalActionsGoToTheTerminalAndTheCallGoesOn) {
  std::vector<std::string> interpreted;
  desktop.set_terminal_faults(PID, [&](const FaultAction& a, const CallInfo& call) {
    interpreted.push_back(std::to_string(static_cast<int>(a.kind)) + "@" + std::to_string(call.address) + "+" +
                          std::to_string(a.duration / 1ms));
  });
  desktop.faults().add(Call::read_memory, Target::process(PID), Occurrence::nth(2),
                       FaultAction::terminal(FaultAction::Kind::restart_terminal, 2s));
  std::uint64_t value = 0;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(desktop.read_process_memory(handle, AT, &value, 8, nullptr), 1);
  EXPECT_EQ(interpreted, (std::vector<std::string>{
                             std::to_string(static_cast<int>(FaultAction::Kind::restart_terminal)) + "@131072+2000"}));
  EXPECT_THROW(FaultAction::terminal(FaultAction::Kind::fail), std::invalid_argument);
}

TEST(MessageFaults, APostCanBeRefusedReportedFailedThoughDeliveredDelayedOrHeldByAHang) {
  const struct {
    const char* name;
    FaultAction action;
    Bool result;
    std::vector<std::string> handled;  // message@ms, the second post 1 ms after the first
  } cases[] = {
      {"refused", FaultAction::fail(), 0, {"2@1"}},
      {"reported failed though delivered", FaultAction::report_failure(), 0, {"1@0", "2@1"}},
      {"delayed", FaultAction::delay(40ms), 1, {"1@40", "2@40"}},
      {"the thread hangs 100 ms", FaultAction::hang(100ms), 1, {"1@100", "2@100"}},
  };
  for (const auto& c : cases) {
    Desktop desktop;
    ScopedApi installed(desktop);
    const Hwnd w = desktop.add_top_level(1, u"W", u"");
    const auto start = desktop.now();
    std::vector<std::string> handled;
    desktop.window(w).handler = [&](const Message& m) -> std::optional<std::uint64_t> {
      handled.push_back(std::to_string(m.wparam) + "@" + std::to_string((desktop.now() - start) / 1ms));
      return std::nullopt;
    };
    desktop.faults().add(Call::post_message, Target::window(w), Occurrence::nth(1), c.action);
    EXPECT_EQ(desktop.post_message_w(w, 0x401, 1, 0), c.result) << c.name;
    desktop.advance(1ms);
    EXPECT_EQ(desktop.post_message_w(w, 0x401, 2, 0), 1) << c.name;
    desktop.advance(1s);
    EXPECT_EQ(handled, c.handled) << c.name;
  }
}

}  // namespace
}  // namespace platform::sim
