// Reading a routing snapshot from a simulated terminal with 1, 50 and 500
// orders today, cold (empty singleton cache: known global or scan) and warm
// (cached manager).
//
// Targets. On Windows every ReadProcessMemory is a system call of a few
// microseconds, so the call count is what matters: a snapshot makes exactly
// the reads the walk implies, 96 + 28 per order when warm for one broker,
// one account and two positions (orders with three non-empty strings), that
// is 14,096 calls for 500 orders, and at most a dozen more when cold. Time:
// under 10 ms per warm 500-order snapshot on the simulated desktop (our own
// work; the desktop's lock and copies included). Memory: no read above
// 16 MiB, and per snapshot one 64 KiB field-table read per distinct class
// (7 here) plus the records; a cold scan adds one read per writable image
// region.
#include <benchmark/benchmark.h>

#include "platform/sim/desktop/desktop.hpp"
#include "platform/sim/terminal/routing.hpp"
#include "zorvane/vcl_reader/routing_snapshot.hpp"
#include "zorvane/vcl_reader/singletons.hpp"

namespace {

using namespace platform::sim;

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

enum Mode { cold_scan, cold_known_global, warm };

void BM_RoutingSnapshot(benchmark::State& state) {
  const int orders = static_cast<int>(state.range(0));
  const auto mode = static_cast<Mode>(state.range(1));
  constexpr platform::Pid pid = 3100;

  Desktop desktop;
  platform::ScopedApi installed(desktop);
  Process& process = desktop.add_process(pid, u"profitpro.exe", 1);
  const RoutingModel m = model(orders);
  TerminalImageOptions options;
  options.build = mode == cold_known_global ? TerminalBuild::first_known_globals : TerminalBuild::globals_found_by_scan;
  options.heap_size = routing_heap_size(m);
  TerminalImage image(process.memory, options);
  render_routing(image, m);

  zorvane::vcl::detail::clear_singleton_cache();
  if (mode == warm) zorvane::vcl::read_routing_snapshot(pid);
  desktop.reset_counters();
  for (auto _ : state) {
    if (mode != warm) zorvane::vcl::detail::clear_singleton_cache();
    benchmark::DoNotOptimize(zorvane::vcl::read_routing_snapshot(pid));
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["rpm_calls"] = static_cast<double>(desktop.read_calls()) / n;
  state.counters["bytes_read"] = static_cast<double>(desktop.bytes_read()) / n;
  state.counters["region_queries"] = static_cast<double>(desktop.query_calls()) / n;
  zorvane::vcl::detail::clear_singleton_cache();
}

}  // namespace

BENCHMARK(BM_RoutingSnapshot)
    ->ArgNames({"orders", "mode"})
    ->ArgsProduct({{1, 50, 500}, {cold_scan, cold_known_global, warm}})
    ->Unit(benchmark::kMicrosecond);
