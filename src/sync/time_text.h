// Time texts of the cloud documents: RFC 3339 instants (written in UTC with the offset "+00:00"),
// and the conversion of cloud instants to the store's whole Unix seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace qv::sync {

// A UTC instant with nanosecond precision.
struct Instant {
    std::int64_t seconds = 0;  // Unix seconds
    std::int32_t nanos = 0;    // 0 .. 999,999,999

    // Whole Unix seconds, rounded down (an instant before 1970 with a fraction goes further down).
    std::int64_t floor_seconds() const { return seconds; }
    auto operator<=>(const Instant&) const = default;
};

Instant instant_from(std::chrono::system_clock::time_point t);
Instant instant_from_seconds(std::int64_t unix_seconds);

// "2025-03-02T09:05:03+00:00", with a fraction of 3, 6 or 9 digits only when the instant has one.
std::string format_rfc3339(const Instant& t);
std::string format_rfc3339(std::chrono::system_clock::time_point t);

// Reads RFC 3339 with any numeric offset or "Z" (either case of "T" and "Z"), a fraction of any
// length (digits beyond nanoseconds dropped). Anything else is an error naming the problem.
Result<Instant> parse_rfc3339(std::string_view text);

// "%Y%m%d_%H%M%S" of the UTC instant.
std::string format_compact_utc(const Instant& t);

// Signed whole seconds from a to b, truncated toward zero.
std::int64_t whole_seconds_between(const Instant& a, const Instant& b);

}  // namespace qv::sync
