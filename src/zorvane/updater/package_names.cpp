#include "zorvane/updater/package_names.hpp"

namespace zorvane::updater {
namespace {

// Replaces every run of characters other than ASCII letters, digits, ".",
// "_" and "-" by one "_". Works on bytes: a non-ASCII character is a run of
// bytes that are all replaced, so the result is the same as per character.
std::string safe_name(std::string_view raw) {
  std::string out;
  bool in_run = false;
  for (char c : raw) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    if (keep) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += '_';
      in_run = true;
    }
  }
  return out;
}

}  // namespace

std::vector<std::string_view> split_path_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

std::string package_file_name(std::string_view url, std::string_view latest_version) {
  const std::string_view before_query = url.substr(0, url.find('?'));
  std::string_view raw;
  for (const auto piece : split_path_pieces(before_query)) {
    // ".." is dropped like ".": the name must stay inside the download folder.
    if (piece.empty() || piece == "." || piece == "..") continue;
    raw = piece;
  }
  std::string fallback = "Veltrano_v";
  fallback.append(latest_version).append(".exe");
  std::string name = safe_name(raw.empty() ? std::string_view(fallback) : raw);
  if (name.find('.') == std::string::npos) name += ".exe";
  return name;
}

std::string extraction_folder_name(std::string_view latest_version) {
  std::string name = "v";
  name.append(latest_version);
  return safe_name(name);
}

}  // namespace zorvane::updater
