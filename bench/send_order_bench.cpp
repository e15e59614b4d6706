// send_order of one limit order after another on a simulated terminal whose
// interface thread answers each posted message 10-30 ms (virtual) after it
// was posted and shows an order 100 ms after its click.
//
// The fixed waits (spin polls 50 ms apart, the wait for the previous order's
// click to show, polled 50 ms apart, the 120 ms between price write and
// click, 5 ms between press and release) cost virtual time only, so the
// measured wall time is the call's own work: inspect (window enumeration and
// two memory reads), the ticket reads, the routing reads of the wait and of
// the record of what this click must show, two verified writes and the
// click, plus the simulated desktop's own bookkeeping. Counters: own_ms
// (wall time per call), waits_ms (virtual time per call) and
// own_share = own / (own + waits).
//
// Targets: own work under 5 ms per order on the simulated desktop in a
// release build (well under the waits of about 0.4 s, own_share below 3%);
// memory: nothing retained between calls beyond the terminal's own growth
// (each order adds one order object to the terminal) and the one record of
// the last click per terminal.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "platform/sim/terminal/scenario.hpp"
#include "zorvane/adapter/order_entry.hpp"
#include "zorvane/adapter/ticket.hpp"
#include "zorvane/vcl_reader/singletons.hpp"

namespace {

using namespace platform::sim;

constexpr platform::Pid PID = 4100;
constexpr int ORDERS_PER_TERMINAL = 50;

struct Setup {
  std::unique_ptr<Desktop> desktop = std::make_unique<Desktop>();
  std::unique_ptr<platform::ScopedApi> installed = std::make_unique<platform::ScopedApi>(*desktop);
  std::unique_ptr<Scenario> scenario;
  zorvane::Instance instance;

  Setup() {
    zorvane::vcl::detail::clear_singleton_cache();
    // A new terminal under the same pid owes nothing from the last one.
    zorvane::adapter::detail::forget_pending_clicks();
    ScenarioBuilder b;  // 10-30 ms per message
    b.terminal("slave").pid(PID).account("main", "1001").position("WINZ25", 0).chart("WINZ25").chart("WDOF26");
    b.last_price("WINZ25", 128000.0);
    scenario = b.build(*desktop);
    const Terminal& t = scenario->terminal("slave");
    instance = zorvane::Instance{PID, t.creation_time(), "profitpro.exe", "ProfitPro", t.main_window()};
  }
};

void BM_SendLimitOrder(benchmark::State& state) {
  auto setup = std::make_unique<Setup>();
  int placed = 0;
  double own_seconds = 0;
  double wait_seconds = 0;
  for (auto _ : state) {
    if (placed == ORDERS_PER_TERMINAL) {
      state.PauseTiming();
      setup.reset();
      setup = std::make_unique<Setup>();
      placed = 0;
      state.ResumeTiming();
    }
    const auto virtual_start = setup->desktop->now();
    const auto wall_start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(zorvane::adapter::send_order(setup->instance, "WINZ25", "BUY_LIMIT", 1, 127500.0 - placed));
    own_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    wait_seconds += std::chrono::duration<double>(setup->desktop->now() - virtual_start).count();
    ++placed;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["own_ms"] = own_seconds / n * 1e3;
  state.counters["waits_ms"] = wait_seconds / n * 1e3;
  state.counters["own_share"] = own_seconds / (own_seconds + wait_seconds);
}
BENCHMARK(BM_SendLimitOrder)->Unit(benchmark::kMillisecond);

}  // namespace
