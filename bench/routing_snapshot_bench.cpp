// Reading a routing snapshot from a simulated terminal with 1, 50 and 500
// orders today: warm (cached manager, class layouts known from earlier
// snapshots of the same terminal run), cold (the singleton search again:
// known global or scan, layouts known) and first (a terminal run's first
// snapshot: singleton search and every class layout).
//
// Targets. On Windows every ReadProcessMemory is a system call of a few
// microseconds, so the call count is what matters. Warm, one read per object
// (class pointer and the fields the walk needs together) and one per
// non-empty string: at most 4 calls per order, 36 + 4 per order for one
// broker, one account and two positions (orders with three non-empty
// strings), that is 2,036 for 500 orders, and about 105 KB read (the
// orders' 160-byte field span and their strings; no field table). Cold adds
// the singleton search alone: one read for a known global, the writable
// image regions for the scan. First adds each class's name and field walk
// once per terminal run (7 field tables of 64 KiB here). Besides the reads,
// one GetProcessTimes per snapshot (the run's key of the shared layouts).
// Time: under 1 ms per warm 500-order snapshot on the simulated desktop (our
// own work; the desktop's lock and copies included). Memory: no read above
// 16 MiB; the shared layouts hold one field map per class of each running
// terminal.
#include <benchmark/benchmark.h>

#include <atomic>

#include "platform/sim/desktop/desktop.hpp"
#include "platform/sim/terminal/scenario.hpp"
#include "zorvane/vcl_reader/routing_snapshot.hpp"
#include "zorvane/vcl_reader/singletons.hpp"

namespace {

using namespace platform::sim;

// Counts GetProcessTimes too.
class CountingDesktop : public Desktop {
 public:
  std::atomic<std::uint64_t> times_calls{0};
  platform::Bool get_process_times(platform::Handle process, platform::FileTime* creation, platform::FileTime* exit,
                                   platform::FileTime* kernel, platform::FileTime* user) override {
    ++times_calls;
    return Desktop::get_process_times(process, creation, exit, kernel, user);
  }
};

RoutingModel model(int orders) {
  SimAccount account{u"1001", u"Fulano de Tal", {}, {}};
  account.positions.push_back({u"WINZ25", u"", 3, 1, 128000.0, 128100.0, 5.0, 6.0});
  account.positions.push_back({u"WDOF26", u"", 0, 2, 0.0, 5100.0, 0.0, 0.0});
  for (int i = 0; i < orders; ++i) {
    SimOrder o;
    o.order_id = u"80000" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
    o.cl_ord_id = u"CL" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
    o.profit_id = 1000 + i;
    o.asset = i % 2 ? u"WINZ25" : u"WDOF26";
    o.quantity = o.leaves_quantity = 1;
    o.price = 128000.0 + i;
    account.orders_today.push_back(o);
  }
  RoutingModel m;
  m.brokers.push_back(SimBroker{15009, u"Simulador", {account}});
  return m;
}

enum Mode { cold_scan, cold_known_global, warm, first_scan, first_known_global };

void BM_RoutingSnapshot(benchmark::State& state) {
  const int orders = static_cast<int>(state.range(0));
  const auto mode = static_cast<Mode>(state.range(1));
  constexpr platform::Pid pid = 3100;

  CountingDesktop desktop;
  platform::ScopedApi installed(desktop);
  ScenarioBuilder b;
  b.terminal("terminal")
      .pid(pid)
      .creation_time(1)
      .image_path(u"profitpro.exe")
      .layout(TerminalLayout::as_modelled)
      .build(mode == cold_known_global || mode == first_known_global ? TerminalBuild::first_known_globals
                                                                      : TerminalBuild::globals_found_by_scan)
      .routing(model(orders));
  const auto scenario = b.build(desktop);

  zorvane::vcl::detail::clear_singleton_cache();
  zorvane::vcl::read_routing_snapshot(pid);
  desktop.reset_counters();
  desktop.times_calls = 0;
  for (auto _ : state) {
    if (mode == cold_scan || mode == cold_known_global) zorvane::vcl::detail::clear_singleton_addresses();
    if (mode == first_scan || mode == first_known_global) zorvane::vcl::detail::clear_singleton_cache();
    benchmark::DoNotOptimize(zorvane::vcl::read_routing_snapshot(pid));
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["rpm_calls"] = static_cast<double>(desktop.read_calls()) / n;
  state.counters["bytes_read"] = static_cast<double>(desktop.bytes_read()) / n;
  state.counters["region_queries"] = static_cast<double>(desktop.query_calls()) / n;
  state.counters["process_times"] = static_cast<double>(desktop.times_calls.load()) / n;
  zorvane::vcl::detail::clear_singleton_cache();
}

}  // namespace

BENCHMARK(BM_RoutingSnapshot)
    ->ArgNames({"orders", "mode"})
    ->ArgsProduct({{1, 50, 500}, {cold_scan, cold_known_global, warm, first_scan, first_known_global}})
    ->Unit(benchmark::kMicrosecond);
