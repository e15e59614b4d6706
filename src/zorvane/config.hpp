#pragma once
// The routing plan (config.json): per saved profile and asset family, a role,
// a multiplier and, for a SLAVE, the MASTER it copies. Documents are kept as
// ordered JSON so members stay in the order they were read or built.

#include <array>
#include <filesystem>
#include <string_view>

#include "zorvane/support/json_text.hpp"

namespace zorvane::config {

// Every per-family loop runs in this order.
inline constexpr std::array<std::string_view, 2> FAMILIES{"WIN", "WDO"};
inline constexpr std::array<std::string_view, 3> ROLES{"DESATIVADO", "MASTER", "SLAVE"};

// config.json in the per-user data folder.
std::filesystem::path default_path();

// A new plan: schema_version 1 and no bindings.
json::Value empty_config();

// The plan at path, validated and otherwise exactly as parsed; the empty plan
// when no file exists there (nothing is written). Throws ValueError for a
// file that is not UTF-8, not JSON or not a valid plan, OsError when it
// cannot be read.
json::Value load();
json::Value load(const std::filesystem::path& path);

// Throws ValueError with the message of the first failing check.
void validate(const json::Value& document);

// Validates, then writes the plan atomically (through config.tmp beside the
// target). An invalid plan writes nothing. Returns the path written.
std::filesystem::path save(const json::Value& document);
std::filesystem::path save(const json::Value& document, const std::filesystem::path& path);

}  // namespace zorvane::config
