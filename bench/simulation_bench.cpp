// The simulated desktop's own cost: one master terminal and five slaves
// (each with an account, WINZ25 and WDOF26 charts with their tickets and an
// Order List), and a timeline of 1,000 master actions (place limit and stop
// orders, edit, cancel, partial fill, fill, OCO exit, market) 100 ms apart,
// run on the virtual clock with no engine. What is measured is the
// simulation alone: the books, the live memory images, markers and Order
// List rows following the orders, the scheduler. With the shared market on
// (market:1) both contracts' prices move every 500 ms, seen by all six
// terminals after their seeded delays, and trade the master's orders; with
// copies:1 each slave also stands its own copy of every master order placed,
// moved and cancelled, cancelled when the master's fills (as the engine
// leaves them), which the market trades too.
//
// Counters: cpu_ms_per_virtual_s (wall time of the run over its virtual
// seconds, in ms per s), heap_peak_kib (the largest heap any terminal
// mapped), heap_in_use_kib (the largest in use at the end), committed_mib
// (every simulated process's committed memory at the end, all six),
// market_fills (trades the market made in all six, partial ones included).
//
// Targets: in a release build, under 5 ms of own work per virtual second
// (under 0.5% of the time a soak simulates, so a soak is limited by the
// engine's own waits, not by the simulation); memory: no terminal heap
// above 2 MiB, and all six processes under 64 MiB committed (the image
// regions of the known builds are most of it). The time target is for the
// master's day (copies:0, market on or off). With copies every one of the
// six terminals carries a whole book at the master's pace of ten actions a
// virtual second, about thirteen times a soak's pace, so its figure runs
// near six times the master's alone (most of it Order List rows rewritten
// as orders above them close), market or not.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

#include "platform/sim/terminal/scenario.hpp"

namespace {

using namespace platform::sim;
using namespace std::chrono_literals;

constexpr int ACTIONS = 1000;
constexpr auto SPACING = 100ms;

constexpr int SLAVES = 5;

ScenarioBuilder soak(bool market, bool copies) {
  ScenarioBuilder b;
  for (int i = 0; i <= SLAVES; ++i) {
    const std::string name = i == 0 ? "master" : "slave" + std::to_string(i);
    b.terminal(name)
        .pid(static_cast<platform::Pid>(6100 + 100 * i))
        .account("main", std::to_string(1001 + i))
        .chart("WINZ25")
        .chart("WDOF26")
        .order_list();
  }
  b.last_price("WINZ25", 128000.0).last_price("WDOF26", 5150.0);
  if (market) {
    b.market_contract("WINZ25", {.start_price = 128000.0}).market_contract("WDOF26", {.start_price = 5150.0});
  }
  // An action on every slave's copy, with copies.
  const auto on_slaves = [&](TimelineAction a) {
    for (int i = 1; copies && i <= SLAVES; ++i) {
      a.terminal = "slave" + std::to_string(i);
      b.at(a.at, a);
    }
  };
  // A master action, and the same on the copies.
  const auto copied = [&](const TimelineAction& a) {
    b.at(a.at, a);
    on_slaves(a);
  };
  const auto action = [](TimelineAction::Kind kind, std::string order) {
    TimelineAction a;
    a.kind = kind;
    a.terminal = "master";
    a.order = std::move(order);
    return a;
  };

  // A master's day: orders placed, moved, cancelled and filled, always on
  // orders that are still open, as a seeded generator picks them.
  std::mt19937_64 random(7);
  std::vector<std::string> open;
  std::vector<std::string> filled;
  int made = 0;
  for (int a = 0; a < ACTIONS; ++a) {
    const auto at = SPACING * (a + 1);
    const auto pick = [&](std::vector<std::string>& from) {
      const std::size_t i = random() % from.size();
      std::string name = from[i];
      from.erase(from.begin() + static_cast<std::ptrdiff_t>(i));
      return name;
    };
    const int roll = static_cast<int>(random() % 100);
    const bool wdo = random() % 4 == 0;
    const std::string asset = wdo ? "WDOF26" : "WINZ25";
    const double tick = wdo ? 0.5 : 5.0;
    const double last = wdo ? 5150.0 : 128000.0;
    const double offset = tick * static_cast<double>(1 + random() % 40);
    if (open.size() < 3 || roll < 30) {
      TimelineAction a = action(TimelineAction::Kind::place, "m" + std::to_string(++made));
      a.at = at;
      if (roll % 2 == 0) {
        a.def = OrderDef::limit(Side::buy, asset, 1 + random() % 5, last - offset);
      } else {
        a.def = OrderDef::stop(Side::buy, asset, 1 + random() % 5, last + offset, last + offset + tick);
      }
      copied(a);
      open.push_back(a.order);
    } else if (roll < 60) {
      TimelineAction a = action(TimelineAction::Kind::edit, open[random() % open.size()]);
      a.at = at;
      a.price = last - offset;  // a stop keeps its trigger
      copied(a);
    } else if (roll < 75) {
      TimelineAction a = action(TimelineAction::Kind::cancel, pick(open));
      a.at = at;
      copied(a);
    } else if (roll < 85) {
      b.partial_fill(at, "master", open[random() % open.size()], 1);
    } else if (roll < 92) {
      const std::string name = pick(open);
      b.fill(at, "master", name);
      filled.push_back(name);
      // What remains of the copies of a filled master order is cancelled.
      TimelineAction a = action(TimelineAction::Kind::cancel, name);
      a.at = at;
      on_slaves(a);
    } else if (roll < 96 && !filled.empty()) {
      b.oco_exit(at, "master", pick(filled), last + 20 * tick, last - 20 * tick);
    } else {
      OrderDef market;
      market.asset = asset;
      market.side = random() % 2 == 0 ? Side::buy : Side::sell;
      b.market(at, "master", "k" + std::to_string(a), market);
    }
  }
  return b;
}

void BM_SimulationSoak(benchmark::State& state) {
  const bool market = state.range(0) != 0;
  const ScenarioBuilder builder = soak(market, state.range(1) != 0);
  double wall = 0.0;
  double virtual_seconds = 0.0;
  std::uint64_t heap_peak = 0;
  std::uint64_t heap_in_use = 0;
  std::uint64_t committed = 0;
  std::int64_t market_fills = 0;
  for (auto _ : state) {
    Desktop desktop;
    platform::ScopedApi installed(desktop);
    const auto started = std::chrono::steady_clock::now();
    auto scenario = builder.build(desktop);
    desktop.advance(SPACING * (ACTIONS + 20));
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    virtual_seconds += std::chrono::duration<double>(SPACING * (ACTIONS + 20)).count();
    if (scenario->actions_done() != scenario->actions_total()) state.SkipWithError("the timeline did not run whole");
    committed = 0;
    market_fills = 0;
    for (const std::string& name : scenario->terminal_names()) {
      Terminal& t = scenario->terminal(name);
      heap_peak = std::max(heap_peak, t.image().heap().mapped());
      heap_in_use = std::max(heap_in_use, t.image().heap().in_use());
      for (const auto& [base, region] : desktop.process(t.pid()).memory.regions()) committed += region.bytes.size();
      if (market) {
        const MarketCounts counts = scenario->market()->counts(name);
        market_fills += counts.fills + counts.partial_fills;
      }
    }
  }
  state.counters["cpu_ms_per_virtual_s"] = wall / virtual_seconds * 1e3;
  state.counters["heap_peak_kib"] = static_cast<double>(heap_peak) / 1024.0;
  state.counters["heap_in_use_kib"] = static_cast<double>(heap_in_use) / 1024.0;
  state.counters["committed_mib"] = static_cast<double>(committed) / (1024.0 * 1024.0);
  state.counters["market_fills"] = static_cast<double>(market_fills);
}
BENCHMARK(BM_SimulationSoak)
    ->ArgNames({"market", "copies"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
