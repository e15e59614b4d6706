// Detection and telemetry as the page asks for them.

#include <functional>
#include <mutex>
#include <vector>

#include "app/engine/parallel.hpp"
#include "ui_web/controller.hpp"
#include "zorvane/vcl_reader/routing_snapshot.hpp"

namespace ui_web {

json::Value WebCopyController::refresh() {
  std::lock_guard hold(_lock);
  // The first detection ends the start-up phase, also when it fails.
  struct EndInitializing {
    bool& flag;
    ~EndInitializing() { flag = false; }
  } end_initializing{initializing};
  detect();
  initializing = false;
  return get_state();
}

json::Value WebCopyController::refresh_telemetry() {
  std::lock_guard hold(_lock);
  if (!instances.empty() && !copy_active) {
    std::vector<std::function<app::engine::Snapshots()>> tasks;
    tasks.reserve(instances.size());
    for (const zorvane::Instance& instance : instances) {
      tasks.emplace_back([pid = instance.pid] { return zorvane::vcl::read_routing_snapshot(pid); });
    }
    const auto outcomes = app::engine::_run_parallel(tasks);
    for (std::size_t i = 0; i < instances.size(); ++i) {
      if (outcomes[i].ok()) update_telemetry(instances[i].pid, *outcomes[i].result);
    }
  }
  return get_state();
}

}  // namespace ui_web
