// Any bytes as the update server's answer to a check, over a manager that
// already took an offer. A check either takes the whole manifest, records
// the time in updater.json (which then loads back to it) and offers names
// for the package and its folder that stay directly in the download
// folder; or records a failure in Portuguese and changes nothing else; or,
// for an answer that is no object or a file_size that is a filled list or
// object, refuses with a runtime error in Portuguese and changes nothing.
// What the manager then holds is text the page can be sent.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "zorvane/support/text.hpp"
#include "zorvane/updater/package_names.hpp"
#include "zorvane/updater/utc.hpp"

namespace {

using zorvane::UpdateState;
using zorvane::json::Value;

// The state with what a check may change left out.
UpdateState unchecked(UpdateState state) {
  state.error.clear();
  state.checking = false;
  return state;
}

void require_plain_name(const std::string& name, const std::string& what) {
  fuzz::require(!name.empty() && name != "." && name != "..", what + ": a name that is no file", name);
  for (const char c : name) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    fuzz::require(kept, what + ": a character outside the name rule", name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::Scratch scratch;
  scratch.clear();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  bool first = true;
  zorvane::UpdateManager manager(fuzz::update_options(scratch.path(), [&first, &bytes](const std::string&) {
    if (!first) return zorvane::json::parse(bytes);
    first = false;
    return zorvane::json::parse(R"({"latest_version": "1.2.0", "has_update": true, "notes": "Correções",
      "download_url": "/files/Veltrano_v1.2.0.zip", "sha256": "ab12", "file_size": 2048, "mandatory": false})");
  }));
  manager.set_interval(2);
  const UpdateState offered = manager.check_now();
  fuzz::require(offered.error.empty() && offered.has_update, "the first offer was not taken", offered.error);
  const auto files = fuzz::files_under(scratch.path());

  UpdateState checked;
  try {
    checked = manager.check_now();
  } catch (const std::exception& e) {
    const auto& error = fuzz::refusal_of_kind<zorvane::RuntimeError>(e, "check_now");
    fuzz::require(fuzz::starts_with_any(error.what(), {"Resposta do servidor de atualizações não é um objeto JSON.",
                                                       "Manifesto de atualização com file_size inválido: "}),
                  "check_now: refusal not in its messages", error.what());
    fuzz::require(manager.get_state() == offered, "a refused answer changed the manager");
    fuzz::require_same_files(files, scratch.path(), "a refused answer changed the files");
    return 0;
  }
  fuzz::require(!checked.checking, "a check that ended still shows as running");
  try {
    (void)checked.to_json().dump();
  } catch (const std::exception& e) {
    fuzz::fail("the state cannot be sent to the page", e.what());
  }

  if (!checked.error.empty()) {
    fuzz::require(checked.error.starts_with("Falha ao verificar atualizações: "), "a failed check without its prefix",
                  checked.error);
    fuzz::require(unchecked(checked) == unchecked(offered), "a failed check changed the offer or the time");
    fuzz::require_same_files(files, scratch.path(), "a failed check changed the files");
    return 0;
  }

  fuzz::require(checked.last_checked_at.is_string() && checked.last_checked_at.get<std::string>().ends_with('Z') &&
                    zorvane::updater::parse_utc(checked.last_checked_at.get<std::string>()),
                "a check that succeeded recorded no UTC time", checked.last_checked_at.dump());
  fuzz::require(!checked.latest_version.empty(), "an empty latest version");
  fuzz::require(checked.sha256.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos &&
                    zorvane::text::trim(checked.sha256) == checked.sha256,
                "the SHA-256 kept upper case or surrounding blanks", checked.sha256);
  const zorvane::UpdateManager reloaded(fuzz::update_options(scratch.path()));
  const UpdateState restarted = reloaded.get_state();
  fuzz::require(restarted.interval_hours == 2 && restarted.last_checked_at == checked.last_checked_at,
                "the saved preferences load to others", fuzz::read_file(scratch / "updater.json"));
  if (checked.has_update && !checked.download_url.empty()) {
    require_plain_name(zorvane::updater::package_file_name(checked.download_url, checked.latest_version), "package");
  }
  require_plain_name(zorvane::updater::extraction_folder_name(checked.latest_version), "extraction folder");
  return 0;
}
