// Local calendar time, for log lines and the names of backup and export files.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

namespace qv {

// The calendar fields of an instant in the local time zone (localtime_r / localtime_s); none when
// the system cannot convert it.
std::optional<std::tm> local_calendar_time(std::time_t t) noexcept;
// The instant formatted in local time with a strftime pattern (e.g. "%Y%m%d_%H%M%S"). When
// `milliseconds` is set, "." and exactly three digits of the millisecond (truncated) follow, which
// is "%Y-%m-%d %H:%M:%S%.3f" for the log. Empty when the time cannot be converted.
std::string format_local_time(std::chrono::system_clock::time_point when, const char* pattern,
                              bool milliseconds = false);

}  // namespace qv
