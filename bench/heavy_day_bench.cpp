// A heavy trading day: one master and five slaves, each terminal's book
// holding 2,000 orders of today of which 20 are still open (the rest filled
// or cancelled, as a day leaves them). Copying is active and settled: every
// open master order has its linked copy in each slave, nets are equal, so a
// pass has nothing to do but read and compare.
//
// BM_HeavyDayPass: one sync pass. BM_HeavyDaySnapshot: one routing snapshot
// of one such terminal (the pass makes six). Counters per pass or snapshot:
// ReadProcessMemory calls and bytes read. Time is the CPU time of the whole
// process: every thread, the simulated desktop's own work included (its
// ReadProcessMemory, about half of a snapshot here, and the threads the
// pass starts for the slaves' reads).
//
// Targets. Reads: one per object (class pointer and the needed fields
// together) and one per non-empty string, so at most 4 calls per order
// (order id, client order id, asset): about 8,040 calls and 430 KB per
// snapshot, six times that per pass; no field table is read once the
// terminal's classes are known. Time (release build): a snapshot under
// 1 ms and a pass under 10 ms of CPU, growing linearly with the book; no
// lookup of a field by name per order, no allocation per read; the
// engine's own work on the snapshots (indexing the master's book, the
// slaves' fills) under a tenth of the pass, with no copy of a book.
// Memory: the snapshots of one pass (12,000 orders of 320 bytes each and their longer texts)
// and nothing that grows with the number of passes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/engine/engine_desktop.hpp"
#include "app/engine/sync_pass.hpp"
#include "zorvane/order_links.hpp"
#include "zorvane/vcl_reader/routing_snapshot.hpp"

namespace {

using app::engine::testing::ScenarioDesktop;
using app::engine::testing::master_order;
using app::engine::testing::TestHost;
using platform::sim::OrderState;
using platform::sim::Side;

constexpr int SLAVES = 5;
constexpr int BOOK = 2000;
constexpr int OPEN = 20;
constexpr platform::Pid MASTER_PID = 100;

std::string slave_name(int i) { return "S" + std::to_string(i); }

// Open orders are spread over the day: every hundredth.
bool is_open_slot(int k) { return k % (BOOK / OPEN) == BOOK / OPEN - 1; }

// The k-th order of a terminal's day: open, or filled and cancelled in
// turns; buys and sells, limits and stops, in both families' contracts
// most of them WIN.
platform::sim::OrderDef day_order(int k, const std::string& order_id) {
  const Side side = k % 2 ? Side::sell : Side::buy;
  const double price = 127000.0 - 5.0 * (k % 400);
  auto order = k % 7 == 3 ? master_order(order_id, side, 1 + k % 3, price, price + (side == Side::buy ? 50.0 : -50.0))
                          : master_order(order_id, side, 1 + k % 3, price);
  if (!is_open_slot(k)) {
    if (k % 10 == 4) order.asset = "WDOF26";
    order.state = k % 3 ? OrderState::filled : OrderState::cancelled;
  }
  order.profit_id = k + 1;
  return order;
}

// The master "M" and its slaves "S1".. at multiplier 1, every terminal flat
// in WINZ25 with a day's book; each open master order's copy stands in
// every slave and is linked, as after an activation.
void build_day(ScenarioDesktop& sim, TestHost& host, const std::string& name) {
  const app::engine::testing::TerminalStart start{{"WINZ25"}, {{"WINZ25", 0}, {"WDOF26", 0}}};
  auto master = sim.add_terminal("M", MASTER_PID, start);
  for (int k = 0; k < BOOK; ++k) master.order("m" + std::to_string(k), day_order(k, "9" + std::to_string(k)));
  for (int i = 1; i <= SLAVES; ++i) {
    auto slave = sim.add_terminal(slave_name(i), static_cast<platform::Pid>(200 + i), start);
    for (int k = 0; k < BOOK; ++k) slave.order("s" + std::to_string(k), day_order(k, "79" + std::to_string(k)));
  }
  auto master_card = app::engine::testing::card(sim.instance("M"), "M");
  master_card.families[0].role = "MASTER";
  host.cards.push_back(master_card);
  for (int i = 1; i <= SLAVES; ++i) {
    auto c = app::engine::testing::card(sim.instance(slave_name(i)), slave_name(i));
    c.families[0] = app::engine::RouteCard::Family{"SLAVE", "1", "M"};
    host.cards.push_back(c);
  }
  const auto masters = sim.read_orders("M");
  for (int i = 1; i <= SLAVES; ++i) {
    const auto copies = sim.read_orders(slave_name(i));
    const std::int64_t slave_pid = 200 + i;
    for (std::size_t k = 0; k < masters.size(); ++k) {
      if (!masters[k].is_open()) continue;
      const zorvane::OrderLinkKey key{MASTER_PID, masters[k].order_id, slave_pid};
      host._order_links.insert_or_assign(key,
                                         zorvane::make_order_link(MASTER_PID, masters[k], slave_pid, copies[k], "1"));
      host._synced_order_keys.insert(key);
    }
  }
  host._link_path = std::filesystem::temp_directory_path() / ("veltrano-bench-" + name + ".json");
  std::filesystem::remove(host._link_path);
}

void counters(benchmark::State& state, ScenarioDesktop& sim) {
  const auto n = static_cast<double>(state.iterations());
  state.counters["rpm_calls"] = static_cast<double>(sim.desktop.read_calls()) / n;
  state.counters["bytes_read"] = static_cast<double>(sim.desktop.bytes_read()) / n;
}

void BM_HeavyDayPass(benchmark::State& state) {
  ScenarioDesktop sim(5);
  TestHost host;
  build_day(sim, host, "heavy-day");
  // The first pass fills the tracked orders and meets every class.
  if (!app::engine::_sync_once(host).empty()) state.SkipWithError("the first pass did something");
  const auto links = host._order_links;
  sim.desktop.reset_counters();
  for (auto _ : state) {
    const auto actions = app::engine::_sync_once(host);
    if (!actions.empty()) state.SkipWithError("a settled pass did something");
  }
  counters(state, sim);
  if (host._order_links != links || host._tracked_open_orders.size() != OPEN)
    state.SkipWithError("a settled pass changed the engine's state");
  std::filesystem::remove(host._link_path);
}
BENCHMARK(BM_HeavyDayPass)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_HeavyDaySnapshot(benchmark::State& state) {
  ScenarioDesktop sim(5);
  TestHost host;
  build_day(sim, host, "heavy-day-snapshot");
  const platform::Pid pid = sim["S1"].pid();
  zorvane::vcl::read_routing_snapshot(pid);
  sim.desktop.reset_counters();
  std::size_t orders = 0;
  for (auto _ : state) {
    const auto snaps = zorvane::vcl::read_routing_snapshot(pid);
    orders = snaps.at(0).orders_today.size();
    benchmark::DoNotOptimize(snaps);
  }
  counters(state, sim);
  if (orders != BOOK) state.SkipWithError("the snapshot lost orders");
  std::filesystem::remove(host._link_path);
}
BENCHMARK(BM_HeavyDaySnapshot)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace
