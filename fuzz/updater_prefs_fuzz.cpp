// Any bytes as updater.json. The manager starts whatever the file holds,
// with an allowed interval and without writing; the check of whether an
// automatic check is due answers or refuses with a value error in
// Portuguese; the file's interval_hours, whatever its kind, is taken or
// refused by set_interval, a refusal changing neither the state nor the
// file; and what the manager saves loads back to the same preferences,
// which it then saves byte for byte again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "zorvane/updater/utc.hpp"

namespace {

using zorvane::json::Value;

// Whether a check is due at a fixed moment, or the refusal's message.
std::string due_outcome(const zorvane::UpdateManager& manager) {
  static const auto now = zorvane::updater::UtcTime(std::chrono::seconds(1'800'000'000));
  try {
    return manager.should_auto_check(now) ? "due" : "not due";
  } catch (const std::exception& e) {
    const auto& error = fuzz::refusal_of_kind<zorvane::ValueError>(e, "should_auto_check");
    fuzz::require(std::string_view(error.what()).starts_with("Data e hora inválidas: '"),
                  "should_auto_check: refusal not in its message", error.what());
    return error.what();
  }
}

zorvane::UpdateManager start(const fuzz::fs::path& folder) {
  try {
    return zorvane::UpdateManager(fuzz::update_options(folder));
  } catch (const std::exception& e) {
    fuzz::fail("the manager does not start over this updater.json", e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::Scratch scratch;
  scratch.clear();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto file = scratch / "updater.json";
  fuzz::write_file(file, bytes);
  const auto before = fuzz::files_under(scratch.path());

  zorvane::UpdateManager manager = start(scratch.path());
  fuzz::require_same_files(before, scratch.path(), "starting the manager wrote something");
  const zorvane::UpdateState state = manager.get_state();
  fuzz::require(std::find(std::begin(zorvane::VALID_INTERVAL_HOURS), std::end(zorvane::VALID_INTERVAL_HOURS),
                          state.interval_hours) != std::end(zorvane::VALID_INTERVAL_HOURS),
                "an interval that is not allowed", std::to_string(state.interval_hours));
  const std::string due = due_outcome(manager);
  fuzz::require(state.interval_hours != 0 || due == "not due", "a manual interval makes a check due");

  // The stored interval handed to set_interval as it stands in the file.
  std::optional<Value> document;
  try {
    document = zorvane::json::parse(bytes);
  } catch (const zorvane::ValueError&) {
  }
  if (document && document->is_object() && document->contains("interval_hours")) {
    try {
      manager.set_interval(document->at("interval_hours"));
    } catch (const std::exception& e) {
      const auto& error = fuzz::refusal_of_kind<zorvane::ValueError>(e, "set_interval");
      fuzz::require(std::string_view(error.what()) == "Intervalo inválido. Escolha 1h, 2h, 4h ou Manual (0).",
                    "set_interval: refusal not in its message", error.what());
      fuzz::require(manager.get_state() == state, "a refused interval changed the state");
      fuzz::require_same_files(before, scratch.path(), "a refused interval changed the files");
    }
  }

  const zorvane::UpdateState kept = manager.get_state();
  try {
    manager.set_interval(kept.interval_hours);
  } catch (const std::exception& e) {
    fuzz::fail("the preferences cannot be saved", e.what());
  }
  const std::string written = fuzz::read_file(file);
  const zorvane::UpdateManager reloaded = start(scratch.path());
  const zorvane::UpdateState again = reloaded.get_state();
  fuzz::require(again.interval_hours == kept.interval_hours && again.last_checked_at == kept.last_checked_at,
                "the saved preferences load to others", written);
  fuzz::require(due_outcome(reloaded) == due_outcome(manager), "the saved preferences make another check due", written);
  zorvane::UpdateManager(fuzz::update_options(scratch.path())).set_interval(again.interval_hours);
  fuzz::require(fuzz::read_file(file) == written, "saving the reloaded preferences gives other bytes", written);
  return 0;
}
