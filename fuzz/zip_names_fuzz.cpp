// Any member names (one per line; a name ending in a separator is a folder)
// in a package extracted into a folder that already holds a link to a
// folder outside it, as an earlier extraction or the user may have left.
// The guard either refuses the package with one of its Portuguese messages
// before anything is written, or plans every member below the extraction
// folder, through no link, under no Windows device name nor a name Windows
// refuses, no two on one path letter case aside; extracting that
// plan then writes nothing outside the folder, and fails, if it does, only
// with the project's errors.
#include <zip.h>

#include <algorithm>
#include <set>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "zorvane/updater/package_names.hpp"
#include "zorvane/support/text.hpp"
#include "zorvane/support/utf8.hpp"
#include "zorvane/updater/zip_guard.hpp"

namespace {

namespace fs = std::filesystem;
using zorvane::updater::ExtractionTarget;

constexpr std::size_t MAX_MEMBERS = 32;
constexpr const char* CONTENT = "conteúdo";

// The names as libzip stores them (a name it refuses is left out).
void write_package(const fs::path& path, std::string_view input) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) fuzz::fail("zip_open failed");
  std::size_t added = 0;
  for (std::size_t start = 0; start <= input.size() && added < MAX_MEMBERS;) {
    const std::size_t end = std::min(input.find('\n', start), input.size());
    std::string name(input.substr(start, end - start));
    start = end + 1;
    std::erase(name, '\0');
    const bool folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
    zip_int64_t index;
    if (folder) {
      index = zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_GUESS);
    } else {
      zip_source_t* source = zip_source_buffer(archive, CONTENT, std::char_traits<char>::length(CONTENT), 0);
      index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_GUESS | ZIP_FL_OVERWRITE);
      if (index < 0) zip_source_free(source);
    }
    if (index >= 0) ++added;
  }
  if (zip_close(archive) != 0) fuzz::fail("zip_close failed", zip_strerror(archive));
}

bool lexically_below(const fs::path& target, const fs::path& folder) {
  const fs::path relative = target.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::Scratch scratch;
  scratch.clear();
  const fs::path package = scratch / "Veltrano_v1.2.0.zip";
  write_package(package, std::string_view(reinterpret_cast<const char*>(data), size));
  const fs::path outside = scratch / "fora";
  fs::create_directories(outside);
  fuzz::write_file(outside / "intocado.txt", "original");
  const fs::path folder = scratch / "updates" / "v1.2.0";
  fs::create_directories(folder);
  fs::create_directory_symlink(outside, folder / "atalho");
  const auto everything = fuzz::files_under(scratch.path());

  const zorvane::ZipReader reader(package);
  std::vector<ExtractionTarget> plan;
  try {
    plan = zorvane::updater::plan_extraction(reader, folder);
  } catch (const std::exception& e) {
    const auto& error = fuzz::refusal_of_kind<zorvane::RuntimeError>(e, "plan_extraction");
    const std::string_view message = error.what();
    fuzz::require(message == zorvane::updater::ZIP_TRAVERSAL_MESSAGE ||
                      message == zorvane::updater::ZIP_DEVICE_NAME_MESSAGE ||
                      message == zorvane::updater::ZIP_WINDOWS_NAME_MESSAGE ||
                      message == zorvane::updater::ZIP_SAME_NAME_MESSAGE,
                  "plan_extraction: refusal not in its messages", message);
    fuzz::require_same_files(everything, scratch.path(), "a refused package changed the files");
    return 0;
  }
  fuzz::require(plan.size() == reader.size(), "a member left out of the plan");
  fuzz::require_same_files(everything, scratch.path(), "planning wrote something");
  std::set<std::string> landed;
  for (const ExtractionTarget& target : plan) {
    // Windows would merge two of them.
    fuzz::require(landed.insert(zorvane::text::casefold(zorvane::utf8::with_replacements(
                                    target.target.lexically_normal().string())))
                      .second,
                  "two members planned on one path, letter case aside", target.target.string());
    const std::string name = reader.name(target.index);
    fuzz::require(lexically_below(target.target, folder) || target.target.lexically_normal() == folder.lexically_normal(),
                  "a member planned outside the folder", name + " -> " + target.target.string());
    const fs::path relative = target.target.lexically_relative(folder);
    fuzz::require(relative.empty() || *relative.begin() != "atalho", "a member planned through the link", name);
    for (const auto piece : zorvane::updater::split_path_pieces(name)) {
      fuzz::require(!zorvane::updater::is_windows_device_name(piece), "a member under a device name", name);
      fuzz::require(!zorvane::updater::is_refused_windows_name(piece), "a member under a name Windows refuses", name);
    }
  }

  const auto outside_before = fuzz::files_under(outside);
  try {
    zorvane::updater::extract(reader, plan);
  } catch (const std::exception& e) {
    // A member whose folder is a file of an earlier member cannot be written.
    fuzz::refusal_of_kind<zorvane::Error>(e, "extract");
  }
  fuzz::require_same_files(outside_before, outside, "extraction wrote outside the folder");
  for (const auto& entry : fs::directory_iterator(scratch.path())) {
    const std::string top = entry.path().filename().string();
    fuzz::require(top == "updates" || top == "fora" || top == package.filename().string(),
                  "extraction wrote beside the folder", top);
  }
  for (const auto& entry : fs::directory_iterator(scratch / "updates")) {
    fuzz::require(entry.path().filename() == "v1.2.0", "extraction wrote beside the folder", entry.path().string());
  }
  return 0;
}
