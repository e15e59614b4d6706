// Target: writing 1000 order links takes under 5 ms and under 1 MiB of extra
// memory; the engine rewrites the whole file after every new copy.
#include <benchmark/benchmark.h>

#include "zorvane/support/json_text.hpp"

static void BM_DumpLinkList(benchmark::State& state) {
  zorvane::json::Value links = zorvane::json::Value::array();
  for (int i = 0; i < state.range(0); ++i) {
    links.push_back({{"master_pid", 4100 + i}, {"asset", "WINZ26"}, {"price", 128500.0 + i * 0.5}});
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(zorvane::json::dump(links, zorvane::json::NonAscii::escape));
  }
}
BENCHMARK(BM_DumpLinkList)->Arg(1000);
