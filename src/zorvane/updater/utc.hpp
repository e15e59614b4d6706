#pragma once
// UTC times as the update preferences store them: "2024-05-01T12:34:56Z".

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zorvane::updater {

// UTC times keep microseconds, as the stored texts may carry them.
using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

// The current UTC time, to the second.
UtcTime utc_now();
// "2024-05-01T12:34:56Z": UTC to the second.
std::string format_utc(UtcTime time);
// An ISO-8601 date or date-time with an optional UTC offset ("Z" included),
// converted to UTC; a time without offset is UTC and a date alone is midnight.
// None for an empty or blank text; ValueError for text that is not such a time.
std::optional<UtcTime> parse_utc(std::string_view text);

}  // namespace zorvane::updater
