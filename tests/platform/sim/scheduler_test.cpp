#include "platform/sim/desktop/scheduler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/desktop/desktop.hpp"
#include "platform/win_constants.hpp"

namespace platform::sim {
namespace {

using namespace std::chrono_literals;

class SchedulerTest : public ::testing::Test {
 protected:
  Desktop desktop;
  ScopedApi installed{desktop};
};

TEST_F(SchedulerTest, FiveThreadsSleepingOneSecondEachEndAfterOneVirtualSecond) {
  const auto start = desktop.now();
  std::vector<std::chrono::nanoseconds> woke(5);
  std::vector<Thread> threads;
  for (int i = 0; i < 5; ++i) {
    threads.push_back(desktop.start_thread("sleeper " + std::to_string(i), [&, i] {
      api().sleep(1s);
      woke[i] = api().monotonic_now() - start;
    }));
  }
  for (Thread& t : threads) t.join();
  EXPECT_EQ(desktop.now() - start, 1s);
  for (const auto w : woke) EXPECT_EQ(w, 1s);
}

TEST_F(SchedulerTest, ATimedWaitDoesNotMoveTheClockPastWorkDueBeforeIt) {
  const Hwnd slow = desktop.add_top_level(7, u"Slow", u"");
  const Hwnd busy = desktop.add_top_level(8, u"Busy", u"");
  desktop.hang_ui_thread(7 * 4, std::nullopt);
  std::vector<std::chrono::nanoseconds> ran;
  const auto start = desktop.now();
  desktop.set_timer(8 * 4, 10ms, [&] { ran.push_back(desktop.now() - start); });
  desktop.set_timer(8 * 4, 30ms, [&] { ran.push_back(desktop.now() - start); });
  std::uint64_t answer = 0;
  EXPECT_EQ(desktop.send_message_timeout_w(slow, win::WM_NULL, 0, 0, 0, 100, &answer), 0);
  EXPECT_EQ(desktop.get_last_error(), win::ERROR_TIMEOUT);
  EXPECT_EQ(ran, (std::vector<std::chrono::nanoseconds>{10ms, 30ms}));
  EXPECT_EQ(desktop.now() - start, 100ms);
  (void)busy;
}

// The order in which four threads and a UI thread interleave, and the log.
struct Interleaving {
  std::vector<std::string> order;
  std::vector<std::string> events;
  std::uint64_t digest = 0;
};

Interleaving run_with_seed(std::uint64_t seed) {
  Desktop d(seed);
  ScopedApi installed(d);
  d.scheduler().record_events(true);
  Interleaving run;
  const Hwnd window = d.add_top_level(9, u"Log", u"");
  d.window(window).handler = [&](const Message& m) -> std::optional<std::uint64_t> {
    run.order.push_back("ui" + std::to_string(m.wparam));
    return std::nullopt;
  };
  std::vector<Thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.push_back(d.start_thread("worker " + std::to_string(t), [&, t] {
      for (int i = 0; i < 5; ++i) {
        run.order.push_back("w" + std::to_string(t));
        api().post_message_w(window, 0x400, static_cast<std::uint64_t>(t), i);
        api().yield_thread();
      }
    }));
  }
  for (Thread& t : threads) t.join();
  d.advance(1ms);
  run.events = d.scheduler().events();
  run.digest = d.scheduler().digest();
  return run;
}

TEST(SchedulerSeed, TheSameSeedGivesTheSameEventLogAndAnotherSeedAnotherInterleaving) {
  const Interleaving a = run_with_seed(7);
  const Interleaving b = run_with_seed(7);
  const Interleaving c = run_with_seed(8);
  ASSERT_EQ(a.order.size(), 40u);
  EXPECT_EQ(a.order, b.order);
  EXPECT_EQ(a.events, b.events);
  EXPECT_EQ(a.digest, b.digest);
  EXPECT_NE(a.order, c.order);
  EXPECT_NE(a.digest, c.digest);
  // The log names thread switches and the UI thread's work.
  EXPECT_NE(std::find_if(a.events.begin(), a.events.end(),
                         [](const std::string& e) { return e.find("run worker 2") != std::string::npos; }),
            a.events.end());
  EXPECT_NE(std::find_if(a.events.begin(), a.events.end(),
                         [](const std::string& e) { return e.find("ui thread 36 (pid 9): posted 0x0400") != std::string::npos; }),
            a.events.end());
}

TEST_F(SchedulerTest, ADeadlockIsReportedNamingEveryThreadAndItsWait) {
  Mutex terminal("terminal 5150");
  MutexLock held(terminal);
  bool got_it = false;
  Thread other = desktop.start_thread("copier", [&] {
    MutexLock lock(terminal);
    got_it = true;
  });
  try {
    other.join();
    FAIL() << "no deadlock reported";
  } catch (const Deadlock& e) {
    const std::string report = e.what();
    EXPECT_NE(report.find("thread 'main': waits on join of 'copier'"), std::string::npos) << report;
    EXPECT_NE(report.find("thread 'copier': waits on mutex 'terminal 5150' held by 'main'"), std::string::npos)
        << report;
  }
  // The report leaves the simulation usable: releasing the lock ends it.
  held.unlock();
  other.join();
  EXPECT_TRUE(got_it);
}

TEST_F(SchedulerTest, AHungUiThreadWithoutEndIsPartOfTheReport) {
  const Hwnd w = desktop.add_top_level(3, u"Hung", u"");
  desktop.hang_ui_thread(12, std::nullopt);
  try {
    desktop.send_message_w(w, win::WM_NULL, 0, 0);
    FAIL() << "no deadlock reported";
  } catch (const Deadlock& e) {
    const std::string report = e.what();
    EXPECT_NE(report.find("thread 'main': waits on SendMessageW of sent 0x0000"), std::string::npos) << report;
    EXPECT_NE(report.find("ui thread 12 (pid 3): 1 item(s) pending, hung without end"), std::string::npos) << report;
  }
}

TEST_F(SchedulerTest, MutexesHandOverInArrivalOrderAndConditionsWaitOnTheVirtualClock) {
  Mutex m("queue");
  Condition ready;
  std::vector<int> got;
  bool go = false;
  std::vector<Thread> threads;
  {
    MutexLock held(m);
    for (int i = 0; i < 3; ++i) {
      threads.push_back(desktop.start_thread("t" + std::to_string(i), [&, i] {
        api().sleep(std::chrono::milliseconds(i));  // arrive in order
        MutexLock lock(m);
        got.push_back(i);
      }));
    }
    desktop.advance(5ms);  // all three now wait on the mutex
  }
  for (Thread& t : threads) t.join();
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));

  const auto start = desktop.now();
  Thread waiter = desktop.start_thread("waiter", [&] {
    MutexLock lock(m);
    EXPECT_FALSE(ready.wait_for(lock, 50ms, [&] { return go; }));
    EXPECT_EQ(api().monotonic_now() - start, 50ms);
    EXPECT_TRUE(ready.wait_for(lock, 1s, [&] { return go; }));
    EXPECT_EQ(api().monotonic_now() - start, 80ms);
  });
  desktop.advance(80ms);
  {
    MutexLock lock(m);
    go = true;
    ready.notify_all();
  }
  waiter.join();
}

TEST_F(SchedulerTest, SpawnCarriesTheResultOrTheErrorToItsJoiner) {
  Future<int> answer = spawn("answer", [] {
    api().sleep(10ms);
    return 42;
  });
  Future<void> failure = spawn("failure", []() -> void { throw std::runtime_error("falhou"); });
  EXPECT_EQ(answer.get(), 42);
  EXPECT_THROW(failure.get(), std::runtime_error);
}

TEST_F(SchedulerTest, ACallFromAThreadThatIsNoActorIsRefused) {
  std::string refusal;
  std::thread stranger([&] {
    try {
      desktop.sleep(1ms);
    } catch (const std::logic_error& e) {
      refusal = e.what();
    }
  });
  stranger.join();
  EXPECT_NE(refusal.find("not an actor of the simulated desktop"), std::string::npos) << refusal;
}

TEST(SchedulerEnd, ThreadsStillWaitingWhenTheDesktopEndsUnwind) {
  bool unwound = false;
  Thread left;
  Mutex m;
  Condition never;
  {
    Desktop d;
    ScopedApi installed(d);
    left = d.start_thread("forgotten", [&] {
      struct Guard {
        bool& flag;
        ~Guard() { flag = true; }
      } guard{unwound};
      MutexLock lock(m);
      never.wait(lock);
    });
    d.advance(1ms);
  }
  EXPECT_TRUE(unwound);
  left.join();  // its desktop is gone: nothing to wait for
}

// A thread the desktop ended before it ever ran leaves no value to take:
// its future throws rather than hand back what was never made.
TEST(SchedulerEnd, AFutureWhoseThreadNeverRanHasNoValue) {
  platform::Future<std::vector<int>> never;
  {
    Desktop d;
    ScopedApi installed(d);
    never = platform::spawn("never runs", [] { return std::vector<int>{1, 2, 3}; });
  }
  EXPECT_THROW(never.get(), std::runtime_error);
}

// A killed program: its threads stop where they wait and never run again,
// whatever they hold goes to the next waiter, its handles close; the main
// actor goes on, and the killed threads unwind only when the desktop ends.
TEST(SchedulerKill, KilledThreadsStopWhereTheyAreAndLetWhatTheyHeldGo) {
  Mutex held("held");
  Mutex later("later");
  bool woke = false, self_went_on = false, unwound = false;
  std::vector<Thread> threads;
  Handle named = 0;
  {
    Desktop d;
    ScopedApi installed(d);
    threads.push_back(d.start_thread("holder", [&] {
      struct Guard {
        bool& flag;
        ~Guard() { flag = true; }
      } guard{unwound};
      MutexLock lock(held);
      d.sleep(1s);
      woke = true;
    }));
    threads.push_back(d.start_thread("waiter", [&] {
      d.sleep(100ms);
      MutexLock lock(held);
      woke = true;
    }));
    named = d.create_mutex_w(u"Local\\one", 0);
    d.advance(500ms);
    d.kill_program();
    d.advance(2s);
    EXPECT_FALSE(woke);
    // The main actor takes what the killed threads held or waited for.
    { MutexLock lock(held); }
    EXPECT_EQ(d.close_handle(named), 0);
    EXPECT_NE(d.create_mutex_w(u"Local\\one", 0), 0u);
    EXPECT_EQ(d.get_last_error(), 0u);
    // A thread that kills its own program stops at once.
    threads.push_back(d.start_thread("suicide", [&] {
      MutexLock lock(later);
      d.kill_program();
      self_went_on = true;
    }));
    d.advance(10ms);
    { MutexLock lock(later); }
    EXPECT_FALSE(self_went_on);
    EXPECT_FALSE(unwound);
  }
  EXPECT_TRUE(unwound);
  EXPECT_FALSE(woke);
  EXPECT_FALSE(self_went_on);
  for (Thread& t : threads) t.join();
}

// A thread killed between two steps of its work (it had just yielded)
// unwinds when the desktop ends; it never takes another step, not even
// then, when what it works on may be gone.
TEST(SchedulerKill, AThreadKilledWhileItYieldedNeverTakesAnotherStep) {
  int steps = 0;
  int steps_at_kill = -1;
  std::vector<Thread> threads;
  {
    Desktop d;
    ScopedApi installed(d);
    threads.push_back(d.start_thread("busy", [&] {
      for (;;) {
        for (int i = 0; i < 100; ++i) {
          d.sleep(0ms);
          ++steps;
        }
        d.sleep(1ms);
      }
    }));
    d.advance(10ms);
    // Into the midst of its yields.
    for (int i = 0; i < 5; ++i) d.sleep(0ms);
    d.kill_program();
    steps_at_kill = steps;
    d.advance(10ms);
    EXPECT_EQ(steps, steps_at_kill);
  }
  EXPECT_EQ(steps, steps_at_kill);
  for (Thread& t : threads) t.join();
}

// The wall clock runs on the virtual one: a night passes in no real time,
// and the local date turns at local midnight, not at UTC's.
TEST_F(SchedulerTest, TheWallClockFollowsTheVirtualClockInTheUsersTimeZone) {
  struct Row {
    std::chrono::nanoseconds after;
    SystemTime local;
  };
  // 1 December 2025, 12:00 UTC is 09:00 in São Paulo, a Monday.
  const Row rows[] = {
      {0s, {2025, 12, 1, 1, 9, 0, 0, 0}},
      {14h + 59min + 59s + 999ms, {2025, 12, 1, 1, 23, 59, 59, 999}},
      {15h, {2025, 12, 2, 2, 0, 0, 0, 0}},
      {24h * 31, {2026, 1, 4, 1, 9, 0, 0, 0}},
  };
  std::chrono::nanoseconds at{0};
  const std::uint64_t start = desktop.wall_clock_now();  // the desktop's start
  for (const Row& row : rows) {
    desktop.advance(row.after - at);
    at = row.after;
    EXPECT_EQ(desktop.get_local_time(), row.local) << at.count();
    const FileTime utc = desktop.get_system_time_as_file_time();
    EXPECT_EQ((std::uint64_t{utc.high_date_time} << 32 | utc.low_date_time) - start,
              static_cast<std::uint64_t>(at.count() / 100));
  }
  desktop.set_wall_clock(start, std::chrono::minutes{0});
  EXPECT_EQ(desktop.get_local_time().hour, 12);  // in UTC itself
}

}  // namespace
}  // namespace platform::sim
