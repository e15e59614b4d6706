// The copy latency of BM_CopyLatency (copy_latency_bench.cpp) on the
// product's own path: the engine hosted by the web controller, the cards
// detected and set through its page operations, copying started by
// toggle_copy and every pass run by the controller's polling thread (0.3 s
// after the previous pass ended, under the controller's lock). Same
// terminals, same master (200 orders at random phases of the pass cycle),
// same virtual clock, same latency (the copy's click handled plus the
// terminal's 100 ms) and the same floor (the wait for the next pass to
// start, plus 345 ms of the order entry's own waits and the terminal's
// reaction).
//
// BM_ProductCopyLatency/N: 1 master -> N slaves. Counters (virtual ms): p50,
// p95 and max of the latency over every order and slave, and of the floor.
//
// Targets, as for the engine alone: p50 within 40 ms of the floor's p50 and
// max within 80 ms of the floor's max; p50 and p95 of 1 -> 5 within 10% of
// 1 -> 1. Memory: the controller adds no per-pass state; per copy, the
// engine keeps one link and one synchronised key.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/engine/engine_desktop.hpp"
#include "platform/launcher.hpp"
#include "ui_web/controller.hpp"
#include "zorvane/support/errors.hpp"

namespace {

using namespace std::chrono_literals;
using app::engine::testing::master_order;
using app::engine::testing::ScenarioDesktop;
using platform::sim::Side;
using Nanos = std::chrono::nanoseconds;
namespace fs = std::filesystem;

constexpr int ORDERS = 200;
constexpr double FLOOR_FIXED_MS = 345.0;  // 50 + 50 + 120 + 5 + 20 + 100 ms
constexpr platform::Pid MASTER_PID = 100;

std::string slave_name(int i) { return "S" + std::to_string(i); }
std::string order_id(int k) { return "9" + std::to_string(k); }
double ms(Nanos d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  return values[std::max<std::size_t>(rank, 1) - 1];
}

// The web controller, with the start of each pass recorded (a pass starts
// by collecting its routes) among the master's placements.
class TimedController : public ui_web::WebCopyController {
 public:
  TimedController(ui_web::ControllerOptions options, std::uint64_t& events)
      : WebCopyController(std::move(options)), events_(events) {}
  std::vector<std::pair<std::uint64_t, Nanos>> pass_starts;

  app::engine::Routes _collect_routes() override {
    pass_starts.emplace_back(++events_, platform::api().monotonic_now());
    return WebCopyController::_collect_routes();
  }

 private:
  std::uint64_t& events_;
};

ui_web::ControllerOptions controller_options(const fs::path& data) {
  ui_web::ControllerOptions options;
  options.auto_refresh = false;
  zorvane::UpdateManager::Options updates;
  updates.storage_path = data / "updater.json";
  updates.download_dir = data / "updates";
  updates.http_get = [](const std::string&) -> zorvane::json::Value { throw zorvane::OsError("sem rede"); };
  updates.http_download = [](const std::string&, const fs::path&) { throw zorvane::OsError("sem rede"); };
  updates.launcher = std::make_shared<platform::RecordingLauncher>();
  updates.frozen = false;
  options.update_manager = std::make_shared<zorvane::UpdateManager>(updates);
  options.link_path = data / "order_links.json";
  options.config_path = data / "config.json";
  options.logo_path = data / "Veltrano.png";
  return options;
}

void add(ScenarioDesktop& sim, const std::string& name, platform::Pid pid) {
  const std::string exe = "C:\\Profit\\" + name + "\\profitpro.exe";
  sim.add_terminal(name, pid, {{"WINZ25"}, {{"WINZ25", 0}}}).image_path(std::u16string(exe.begin(), exe.end()));
}

void BM_ProductCopyLatency(benchmark::State& state) {
  const int slaves = static_cast<int>(state.range(0));
  std::vector<double> latencies;
  std::vector<double> floors;
  for (auto _ : state) {
    std::string pattern = (fs::temp_directory_path() / "veltrano-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      state.SkipWithError("no temporary folder");
      return;
    }
    const fs::path data = pattern;
    {
      ScenarioDesktop sim(7);
      add(sim, "M", MASTER_PID);
      for (int i = 1; i <= slaves; ++i) add(sim, slave_name(i), static_cast<platform::Pid>(200 + i));
      sim.built();
      std::uint64_t events = 0;
      TimedController web(controller_options(data), events);
      web.refresh();
      web.update_card(MASTER_PID, zorvane::json::Value{{"alias", "M"}, {"roles", {{"WIN", "MASTER"}}}});
      for (int i = 1; i <= slaves; ++i) {
        web.update_card(200 + i, zorvane::json::Value{{"alias", slave_name(i)},
                                                       {"roles", {{"WIN", "SLAVE"}}},
                                                       {"sources", {{"WIN", "M"}}}});
      }
      web.toggle_copy();
      const Nanos ack = sim[slave_name(1)].options().timing.ack_delay;
      bool done = false;
      auto user = platform::spawn("master user", [&] {
        struct Done {
          bool& done;
          ~Done() { done = true; }
        } mark{done};
        std::mt19937_64 random(11);
        std::uniform_int_distribution<std::int64_t> phase(0, 299);
        platform::WinApi& api = platform::api();
        for (int k = 0; k < ORDERS; ++k) {
          api.sleep(std::chrono::milliseconds(phase(random)));
          sim.place("M", master_order(order_id(k), Side::buy, 1, 127000.0 - 5.0 * k));
          const Nanos placed = sim.desktop.now();
          const std::uint64_t placed_event = ++events;
          // Until the pass that links every copy.
          const auto linked = [&] {
            for (int i = 1; i <= slaves; ++i) {
              if (!web._synced_order_keys.contains({MASTER_PID, order_id(k), 200 + i})) return false;
            }
            return true;
          };
          while (!linked()) api.sleep(1ms);
          for (int i = 1; i <= slaves; ++i) {
            const auto clicks = sim[slave_name(i)].clicks();
            latencies.push_back(ms(clicks.at(static_cast<std::size_t>(k)).at + ack - placed));
          }
          const auto next = std::ranges::find_if(web.pass_starts, [&](const auto& p) { return p.first > placed_event; });
          floors.push_back(ms(next->second - placed) + FLOOR_FIXED_MS);
        }
      });
      while (!done) platform::api().sleep(100ms);
      user.get();
      web.shutdown();
    }
    std::error_code ignored;
    fs::remove_all(data, ignored);
  }
  state.counters["p50_ms"] = percentile(latencies, 0.50);
  state.counters["p95_ms"] = percentile(latencies, 0.95);
  state.counters["max_ms"] = percentile(latencies, 1.0);
  state.counters["floor_p50_ms"] = percentile(floors, 0.50);
  state.counters["floor_p95_ms"] = percentile(floors, 0.95);
  state.counters["floor_max_ms"] = percentile(floors, 1.0);
  state.counters["copies"] = static_cast<double>(latencies.size());
}
BENCHMARK(BM_ProductCopyLatency)->Arg(1)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
