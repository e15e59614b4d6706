#pragma once
// The diagnostics logs beside the order-links file: append-only UTF-8 text,
// one line per entry, the local time first.

#include <filesystem>
#include <string>
#include <string_view>

namespace app {

// Appends "<local time> <message>" and the system line break to
// `file_name` in the diagnostics folder beside `link_path`, creating the
// folder first. A file-system failure loses the line and is not reported.
void append_diagnostics_line(const std::filesystem::path& link_path, std::string_view file_name,
                             std::string_view message) noexcept;

// The local time as "%Y-%m-%d %H:%M:%S".
std::string local_time_text();

}  // namespace app
