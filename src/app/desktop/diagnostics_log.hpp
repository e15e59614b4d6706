#pragma once
// The two diagnostic logs beside the order-links file (diagnostics/
// app_events.log and copy_errors.log): UTF-8 lines of local time, a blank
// and the text, appended one at a time and never truncated.

#include <filesystem>
#include <string>
#include <string_view>

namespace app::desktop {

inline constexpr std::string_view APP_EVENTS_LOG = "app_events.log";
inline constexpr std::string_view COPY_ERRORS_LOG = "copy_errors.log";

// "2025-01-31 14:05:09": the local time as the logs print it.
std::string log_time_stamp();

// Appends one line to `file_name` in the diagnostics folder beside
// `link_path`, creating the folders. A file-system failure is ignored:
// false tells the caller the line was lost.
bool append_diagnostics_line(const std::filesystem::path& link_path, std::string_view file_name,
                             std::string_view text);

}  // namespace app::desktop
