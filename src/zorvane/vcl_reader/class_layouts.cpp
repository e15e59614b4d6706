#include "zorvane/vcl_reader/class_layouts.hpp"

#include <map>
#include <mutex>
#include <unordered_map>

namespace zorvane::vcl::detail {
namespace {

struct Layout {
  std::optional<std::string> name;
  std::shared_ptr<const FieldMap> fields;
};

// One run per pid: storing for a newer run of the pid drops the older one's
// layouts, so the store does not grow with restarts.
struct RunLayouts {
  std::uint64_t creation_time = 0;
  std::unordered_map<Address, Layout> by_vmt;
};

std::mutex layouts_lock;
std::map<platform::Pid, RunLayouts>& layouts() {
  static std::map<platform::Pid, RunLayouts> store;
  return store;
}

// The run's layout of the VMT, or null; under the lock.
const Layout* find_locked(const ProcessRun& run, Address vmt) {
  const auto it = layouts().find(run.pid);
  if (it == layouts().end() || it->second.creation_time != run.creation_time) return nullptr;
  const auto at = it->second.by_vmt.find(vmt);
  return at == it->second.by_vmt.end() ? nullptr : &at->second;
}

Layout& slot_locked(const ProcessRun& run, Address vmt) {
  RunLayouts& r = layouts()[run.pid];
  if (r.creation_time != run.creation_time) r = RunLayouts{run.creation_time, {}};
  return r.by_vmt[vmt];
}

}  // namespace

std::optional<std::string> shared_class_name(const ProcessRun& run, Address vmt) {
  std::lock_guard lock(layouts_lock);
  const Layout* layout = find_locked(run, vmt);
  return layout ? layout->name : std::nullopt;
}

void store_class_name(const ProcessRun& run, Address vmt, const std::string& name) {
  std::lock_guard lock(layouts_lock);
  slot_locked(run, vmt).name = name;
}

std::shared_ptr<const FieldMap> shared_fields(const ProcessRun& run, Address vmt) {
  std::lock_guard lock(layouts_lock);
  const Layout* layout = find_locked(run, vmt);
  return layout ? layout->fields : nullptr;
}

void store_fields(const ProcessRun& run, Address vmt, std::shared_ptr<const FieldMap> fields) {
  std::lock_guard lock(layouts_lock);
  slot_locked(run, vmt).fields = std::move(fields);
}

void clear_layout_cache() {
  std::lock_guard lock(layouts_lock);
  layouts().clear();
}

}  // namespace zorvane::vcl::detail
