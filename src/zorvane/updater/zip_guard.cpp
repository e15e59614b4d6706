#include "zorvane/updater/zip_guard.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <system_error>

#include "zorvane/support/errors.hpp"
#include "zorvane/support/file_io.hpp"
#include "zorvane/support/text.hpp"
#include "zorvane/support/utf8.hpp"
#include "zorvane/updater/package_names.hpp"

namespace zorvane::updater {
namespace {

using file_io::path_text;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char p, char q) { return ascii_lower(p) == ascii_lower(q); });
}

// Windows compares paths without regard to case.
bool same_piece(const std::filesystem::path& a, const std::filesystem::path& b) {
  return iequals(path_text(a), path_text(b));
}

bool is_within(const std::filesystem::path& target, const std::filesystem::path& folder) {
  auto t = target.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++t) {
    if (f->empty() && std::next(f) == folder.end()) break;  // a trailing separator
    if (t == target.end() || !same_piece(*t, *f)) return false;
  }
  return true;
}

[[noreturn]] void throw_cannot_create(const std::filesystem::path& folder, const std::error_code& ec) {
  throw OsError("Não foi possível criar " + path_text(folder) + ": " + ec.message(), ec.value());
}

}  // namespace

std::optional<std::filesystem::path> zip_member_relative_path(std::string_view member_name) {
  if (!member_name.empty() && (member_name.front() == '/' || member_name.front() == '\\')) return std::nullopt;
  // A colon is a drive ("C:x") or, further on, an alternate data stream.
  if (member_name.find(':') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> kept;
  for (const auto piece : split_path_pieces(member_name)) {
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
      continue;
    }
    // Windows strips trailing dots and blanks, so "..." or ".. " would act as "." or "..".
    if (piece.find_first_not_of(". ") == std::string_view::npos) return std::nullopt;
    kept.push_back(piece);
  }
  std::filesystem::path relative;
  for (const auto piece : kept) relative /= file_io::utf8_path(piece);
  return relative;
}

bool is_refused_windows_name(std::string_view piece) {
  if (piece.empty() || piece == "." || piece == "..") return false;
  for (const char c : piece) {
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>\"|?*").find(c) != std::string_view::npos) return true;
  }
  return piece.back() == '.' || piece.back() == ' ';
}

bool is_windows_device_name(std::string_view piece) {
  // Windows reads the device from the part before the first dot, blanks at its end ignored.
  std::string_view base = piece.substr(0, piece.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::array<std::string_view, 4> kPlain{"con", "prn", "aux", "nul"};
  for (const auto name : kPlain)
    if (iequals(base, name)) return true;
  if (base.size() < 4 || !(iequals(base.substr(0, 3), "com") || iequals(base.substr(0, 3), "lpt"))) return false;
  const std::string_view number = base.substr(3);
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

std::vector<ExtractionTarget> plan_extraction(const ZipReader& archive, const std::filesystem::path& folder) {
  const std::uint64_t members = archive.size();
  if (members > MAX_EXTRACTED_MEMBERS) throw RuntimeError(ZIP_TOO_MANY_MEMBERS_MESSAGE);
  const auto base = std::filesystem::weakly_canonical(folder);
  std::vector<ExtractionTarget> plan;
  std::set<std::string> landed;  // where members land, case folded
  std::uint64_t total_bytes = 0;
  for (std::uint64_t i = 0; i < members; ++i) {
    const std::string name = archive.name(i);
    const auto relative = zip_member_relative_path(name);
    if (!relative) throw RuntimeError(ZIP_TRAVERSAL_MESSAGE);
    // Links already inside the folder are resolved too.
    std::error_code ec;
    const auto resolved = std::filesystem::weakly_canonical(folder / *relative, ec);
    if (ec || !is_within(resolved, base)) throw RuntimeError(ZIP_TRAVERSAL_MESSAGE);
    const auto pieces = split_path_pieces(name);
    if (std::any_of(pieces.begin(), pieces.end(), is_windows_device_name)) throw RuntimeError(ZIP_DEVICE_NAME_MESSAGE);
    if (std::any_of(pieces.begin(), pieces.end(), is_refused_windows_name)) throw RuntimeError(ZIP_WINDOWS_NAME_MESSAGE);
    // Windows takes names without regard to letter case: a second member
    // on the same path would overwrite the first.
    if (!landed.insert(text::casefold(utf8::with_replacements(path_text(*relative)))).second)
      throw RuntimeError(ZIP_SAME_NAME_MESSAGE);
    // Counted as declared; extraction refuses a member that holds more.
    total_bytes += std::min(archive.extracted_size(i), MAX_EXTRACTED_BYTES + 1);
    if (total_bytes > MAX_EXTRACTED_BYTES) throw RuntimeError(ZIP_TOO_LARGE_MESSAGE);
    const bool is_directory = !name.empty() && (name.back() == '/' || name.back() == '\\');
    plan.push_back({i, folder / *relative, is_directory});
  }
  return plan;
}

void extract(const ZipReader& archive, const std::vector<ExtractionTarget>& plan) {
  for (const auto& member : plan) {
    std::error_code ec;
    const auto& folder = member.is_directory ? member.target : member.target.parent_path();
    std::filesystem::create_directories(folder, ec);
    if (ec) throw_cannot_create(folder, ec);
    // A symbolic-link member is written as a plain file holding its text; no link is created.
    if (!member.is_directory) archive.extract_to(member.index, member.target);
  }
}

}  // namespace zorvane::updater
