#pragma once
// What the update server offers (its manifest), the value rules the server
// was written against, and the version rule.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane/support/json_text.hpp"

namespace zorvane {

// The numbers of a version text, in order ("1.2.3-rc4" -> 1, 2, 3, 4); [0]
// for a text without digits.
std::vector<std::uint64_t> parse_version(std::string_view version);
bool is_newer_version(std::string_view latest, std::string_view current);

namespace updater {

// What a manifest offers, read and checked whole before any of it is taken.
struct Manifest {
  std::string latest_version;
  bool has_update = false;
  std::string notes;
  std::string download_url;
  std::string sha256;
  std::int64_t file_size = 0;
  bool mandatory = false;
};

// Throws RuntimeError (not a check failure) for an answer that is not an
// object or a file_size that is a non-empty array or object, and ValueError
// (a check failure) for a file_size text that is not a whole number.
Manifest read_manifest(const json::Value& answer, const std::string& current_version);

// null, false, zero, "", [] and {} are false, everything else true.
bool truthy(const json::Value& value);
// A decimal whole number with optional sign and surrounding blanks.
std::optional<std::int64_t> parse_whole_number(std::string_view text);
// A number truncated toward zero; none when it has no whole-number value.
std::optional<std::int64_t> truncate_number(const json::Value& value);

}  // namespace updater
}  // namespace zorvane
