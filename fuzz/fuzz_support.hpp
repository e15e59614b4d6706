#pragma once
// What the fuzz targets of the program's readers share: a scratch folder per
// process, the files under a folder as a value, and the checks a refusal
// must pass. A failed check prints what it saw and aborts, which libFuzzer
// reports as a finding with the input that caused it.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

#include "zorvane/support/errors.hpp"
#include "zorvane/support/json_text.hpp"
#include "zorvane/support/utf8.hpp"
#include "zorvane/updater/manager.hpp"
#include "platform/launcher.hpp"

namespace fuzz {

namespace fs = std::filesystem;

[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "\n*** %.*s\n%.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

inline void require(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) fail(what, detail);
}

// A folder of this process's own, emptied by clear() before each input and
// removed at exit: in memory (/dev/shm) where there is one, since the files
// are written and flushed for every input, else in the temporary folder.
class Scratch {
 public:
  Scratch() {
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string name = (base / "veltrano-fuzz-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) fail("mkdtemp failed");
    root_ = name;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  void clear() const {
    for (const auto& entry : fs::directory_iterator(root_)) fs::remove_all(entry.path());
  }
  const fs::path& path() const { return root_; }
  fs::path operator/(const std::string& name) const { return root_ / name; }

 private:
  fs::path root_;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  require(out.good(), "could not write", path.string());
}

// Every entry under folder (links not followed): a file by its bytes, a
// folder by "<dir>", a link by its target.
inline std::map<std::string, std::string> files_under(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).generic_string();
    if (entry.is_symlink()) {
      out[name] = "<link> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      out[name] = "<dir>";
    } else {
      out[name] = read_file(entry.path());
    }
  }
  return out;
}

inline std::string listing(const std::map<std::string, std::string>& files) {
  std::string out;
  for (const auto& [name, content] : files) out += name + " (" + std::to_string(content.size()) + " bytes)\n";
  return out;
}

inline void require_same_files(const std::map<std::string, std::string>& before, const fs::path& folder,
                               std::string_view what) {
  const auto after = files_under(folder);
  if (after != before) fail(what, "before:\n" + listing(before) + "after:\n" + listing(after));
}

inline bool starts_with_any(std::string_view message, std::initializer_list<std::string_view> prefixes) {
  for (const auto prefix : prefixes)
    if (message.starts_with(prefix)) return true;
  return false;
}

// The JSON reader's own refusal of these bytes, or "" when they parse.
inline std::string json_refusal(std::string_view bytes) {
  try {
    zorvane::json::parse(bytes);
    return "";
  } catch (const zorvane::ValueError& e) {
    return e.what();
  }
}

// A refusal is one of the project's error kinds with a message the user can
// be shown (UTF-8, not empty), of the kind the reader documents.
template <class Kind>
const Kind& refusal_of_kind(const std::exception& e, std::string_view where) {
  const auto* ours = dynamic_cast<const Kind*>(&e);
  if (ours == nullptr) fail(std::string(where) + ": refused with a foreign or wrong kind of error", e.what());
  const std::string_view message = e.what();
  require(!message.empty() && !zorvane::utf8::first_invalid_byte(message), std::string(where) + ": unusable message",
          message);
  return *ours;
}

// A reader of a JSON file refuses bytes that are no JSON with the JSON
// reader's own message, and a document it does not accept with one of its
// own Portuguese messages.
inline void require_file_refusal(const std::exception& e, std::string_view bytes,
                                 std::initializer_list<std::string_view> own_messages, std::string_view where) {
  refusal_of_kind<zorvane::ValueError>(e, where);
  const std::string parse_message = json_refusal(bytes);
  if (!parse_message.empty()) {
    require(parse_message == e.what(), std::string(where) + ": not the JSON reader's message for bytes that are no JSON",
            std::string(e.what()) + " / " + parse_message);
  } else {
    require(starts_with_any(e.what(), own_messages), std::string(where) + ": refusal not in the reader's messages",
            e.what());
  }
}

// A reader of a JSON file over any bytes stored as `name`: it refuses them
// as require_file_refusal says, writing nothing; or what it loads saves (in
// another folder) to bytes that load to the same value, which saving that
// value again reproduces. Gives the bytes saved, none after a refusal.
template <class Load, class Save>
std::optional<std::string> require_round_trip(const Scratch& scratch, const std::string& name, std::string_view bytes,
                                              Load load, Save save, std::initializer_list<std::string_view> own_messages) {
  const fs::path file = scratch / name;
  write_file(file, bytes);
  const auto before = files_under(scratch.path());
  decltype(load(file)) loaded;
  try {
    loaded = load(file);
  } catch (const std::exception& e) {
    require_file_refusal(e, bytes, own_messages, name);
    require_same_files(before, scratch.path(), name + ": a refused file was changed or files were written");
    return std::nullopt;
  }
  require_same_files(before, scratch.path(), name + ": loading wrote something");

  const fs::path saved = scratch / "saved" / name;
  try {
    save(loaded, saved);
  } catch (const std::exception& e) {
    fail(name + ": what loaded cannot be saved", e.what());
  }
  const std::string written = read_file(saved);
  decltype(load(file)) reloaded;
  try {
    reloaded = load(saved);
  } catch (const std::exception& e) {
    fail(name + ": what was saved does not load", std::string(e.what()) + "\n" + written);
  }
  require(reloaded == loaded, name + ": what was saved loads to another value", written);
  save(reloaded, saved);
  require(read_file(saved) == written, name + ": saving the reloaded value gives other bytes", written);
  return written;
}

// An update manager whose files lie in folder, which starts nothing and
// reaches no network: the manifest comes from `answer`.
inline zorvane::UpdateManager::Options update_options(const fs::path& folder, zorvane::HttpGet answer = {}) {
  zorvane::UpdateManager::Options options;
  options.server_url = "https://atualizacoes.invalid";
  options.current_version = "1.0.0";
  options.storage_path = folder / "updater.json";
  options.download_dir = folder / "updates";
  options.http_get = answer ? std::move(answer) : [](const std::string&) -> zorvane::json::Value {
    throw zorvane::OsError("sem rede");
  };
  options.http_download = [](const std::string&, const fs::path&) { throw zorvane::OsError("sem rede"); };
  options.launcher = std::make_shared<platform::RecordingLauncher>();
  options.frozen = false;
  return options;
}

}  // namespace fuzz
