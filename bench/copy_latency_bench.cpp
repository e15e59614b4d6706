// How long a master's new limit order takes to stand in each slave's memory
// when the copy engine polls every 300 ms (the next pass starts 300 ms after
// the previous one ended), on the simulated desktop's virtual clock: every
// terminal answers each posted message 10-30 ms after it was posted and
// shows an order 100 ms after its click.
//
// BM_CopyLatency/N: one master and N slaves; the master places 200 orders
// one after another, each at a random phase of the pass cycle (0-300 ms
// after the previous copy was linked), and each copy's time in its slave's
// memory is its click's handling time plus the terminal's 100 ms. Counters
// (virtual milliseconds): p50, p95 and max of the latency over every order
// and slave, and the same of the design's floor for each order: the wait until
// the next pass starts, plus the waits of an order entry (quantity and
// price writes, each confirmed at its second poll 50 ms later; 120 ms
// between price write and click; 5 ms between press and release), plus the
// terminal's reaction (the release handled 20 ms after it was posted, the
// middle of 10-30 ms; the order shown 100 ms later): phase + 345 ms.
// The master's orders stay open, so by the end every terminal holds 200.
//
// BM_IdlePass: one pass, CPU time of the whole process (every thread),
// with 6 terminals (a master and 5 slaves) of 50 open orders each, every
// order already copied and every net already equal: nothing to do but read.
//
// Targets: p50 within 40 ms of the floor's p50 and max within 80 ms of the
// floor's max; p50 and p95 of 1 -> 5 within 10% and of 1 -> 20 within 15%
// of 1 -> 1 (slaves are served in parallel); an idle pass under 2 ms of CPU
// in a release build. Memory: the engine keeps one link and one synchronised
// key per copy, and nothing else grows with the number of passes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/engine/engine_desktop.hpp"
#include "app/engine/sync_pass.hpp"

namespace {

using namespace std::chrono_literals;
using app::engine::testing::ScenarioDesktop;
using app::engine::testing::master_order;
using app::engine::testing::TestHost;
using platform::sim::Side;
using Nanos = std::chrono::nanoseconds;

constexpr int ORDERS = 200;
constexpr auto POLL_GAP = 300ms;
// The floor's fixed part: 50 + 50 + 120 + 5 + 20 + 100 ms.
constexpr double FLOOR_FIXED_MS = 345.0;

// "S1", "S2", ...
std::string slave_name(int i) {
  std::string name = "S";
  name += std::to_string(i);
  return name;
}

// A master order's id, and its copy's.
std::string order_id(int k, const char* prefix = "9") {
  std::string id = prefix;
  id += std::to_string(k);
  return id;
}

double ms(Nanos d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  return values[std::max<std::size_t>(rank, 1) - 1];
}

// A master "M" (pid 100) and `slaves` slaves "S1".. (pids 201..) routed in
// WIN at multiplier 1, all flat in WINZ25; `standing` open orders in the
// master and, already copied, in every slave.
void build(ScenarioDesktop& sim, TestHost& host, int slaves, int standing, const std::string& name) {
  auto master = sim.add_terminal("M", 100, {{"WINZ25"}, {{"WINZ25", 0}}});
  for (int k = 0; k < standing; ++k) {
    auto order = master_order(order_id(k), Side::buy, 1, 127000.0 - 5.0 * k);
    order.profit_id = k + 1;
    master.order(order_id(k), order);
  }
  for (int i = 1; i <= slaves; ++i) {
    auto slave = sim.add_terminal(slave_name(i), static_cast<platform::Pid>(200 + i), {{"WINZ25"}, {{"WINZ25", 0}}});
    for (int k = 0; k < standing; ++k) {
      auto copy = master_order(order_id(k, "79"), Side::buy, 1, 127000.0 - 5.0 * k);
      copy.profit_id = k + 1;
      slave.order(order_id(k), copy);
      host._synced_order_keys.insert({100, order_id(k), 200 + i});
    }
  }
  auto master_card = app::engine::testing::card(sim.instance("M"), "M");
  master_card.families[0].role = "MASTER";
  host.cards.push_back(master_card);
  for (int i = 1; i <= slaves; ++i) {
    auto c = app::engine::testing::card(sim.instance(slave_name(i)), slave_name(i));
    c.families[0] = app::engine::RouteCard::Family{"SLAVE", "1", "M"};
    host.cards.push_back(c);
  }
  host._link_path = std::filesystem::temp_directory_path() / ("veltrano-bench-" + name + ".json");
  std::filesystem::remove(host._link_path);
}

void BM_CopyLatency(benchmark::State& state) {
  const int slaves = static_cast<int>(state.range(0));
  std::vector<double> latencies;
  std::vector<double> floors;
  for (auto _ : state) {
    ScenarioDesktop sim(7);
    TestHost host;
    build(sim, host, slaves, 0, "latency-" + std::to_string(slaves));
    const Nanos ack = sim[slave_name(1)].options().timing.ack_delay;
    // Pass starts and placements in the order they happened (one actor runs
    // at a time), so that an order placed at the very instant a pass starts
    // is owed to that pass only when it came first.
    std::uint64_t events = 0;
    std::vector<std::pair<std::uint64_t, Nanos>> pass_starts;
    bool done = false;

    auto user = platform::spawn("master user", [&] {
      struct Done {
        bool& done;
        ~Done() { done = true; }  // also when the user's actor fails
      } mark{done};
      std::mt19937_64 random(11);
      std::uniform_int_distribution<std::int64_t> phase(0, 299);
      platform::WinApi& api = platform::api();
      for (int k = 0; k < ORDERS; ++k) {
        api.sleep(std::chrono::milliseconds(phase(random)));
        sim.place("M", master_order(order_id(k), Side::buy, 1, 127000.0 - 5.0 * k));
        const Nanos placed = sim.desktop.now();
        const std::uint64_t placed_event = ++events;
        // Wait for the pass that links every copy.
        while (std::ranges::any_of(host.cards, [&](const auto& c) {
          return c.families[0].role == "SLAVE" &&
                 !host._synced_order_keys.contains({100, order_id(k), static_cast<std::int64_t>(c.instance.pid)});
        }))
          api.sleep(1ms);
        // A copy shows in its slave's memory `ack` after its click.
        for (int i = 1; i <= slaves; ++i) {
          const auto clicks = sim[slave_name(i)].clicks();
          latencies.push_back(ms(clicks.at(static_cast<std::size_t>(k)).at + ack - placed));
        }
        const auto next_pass = std::ranges::find_if(pass_starts, [&](const auto& p) { return p.first > placed_event; });
        floors.push_back(ms(next_pass->second - placed) + FLOOR_FIXED_MS);
      }
    });
    while (!done) {
      pass_starts.emplace_back(++events, sim.desktop.now());
      app::engine::_sync_once(host);
      platform::api().sleep(POLL_GAP);
    }
    user.get();
    std::filesystem::remove(host._link_path);
  }
  state.counters["p50_ms"] = percentile(latencies, 0.50);
  state.counters["p95_ms"] = percentile(latencies, 0.95);
  state.counters["max_ms"] = percentile(latencies, 1.0);
  state.counters["floor_p50_ms"] = percentile(floors, 0.50);
  state.counters["floor_p95_ms"] = percentile(floors, 0.95);
  state.counters["floor_max_ms"] = percentile(floors, 1.0);
  state.counters["copies"] = static_cast<double>(latencies.size());
}
BENCHMARK(BM_CopyLatency)->Arg(1)->Arg(5)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr int IDLE_TERMINALS = 6;
constexpr int OPEN_ORDERS = 50;

void BM_IdlePass(benchmark::State& state) {
  ScenarioDesktop sim(3);
  TestHost host;
  build(sim, host, IDLE_TERMINALS - 1, OPEN_ORDERS, "idle");
  app::engine::_sync_once(host);  // the first pass fills the tracked orders
  for (auto _ : state) {
    benchmark::DoNotOptimize(app::engine::_sync_once(host));
  }
  if (!host._order_links.empty() || host._tracked_open_orders.size() != OPEN_ORDERS)
    state.SkipWithError("the idle pass did something");
  std::filesystem::remove(host._link_path);
}
BENCHMARK(BM_IdlePass)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace
