// Conversions between days since 1970-01-01 and proleptic Gregorian dates, valid for every
// 64-bit day count that fits (Howard Hinnant's algorithms). Used by every place that reads or
// writes calendar times in UTC (export files, cloud documents, the About window, sign-in records).
#pragma once

#include <cstdint>

namespace qv {

// The date of a day count: year (may be negative or beyond 9999), month 1–12, day 1–31.
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day);
// The day count of a date; month 1–12 and day 1–31 are not checked here.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// The UTC calendar date and time of a Unix time; every 64-bit second count has one.
struct CivilTime {
    std::int64_t year = 1970;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
CivilTime civil_time_of(std::int64_t unix_seconds);

// The Unix times of years -262143 to 262142, as wide as common date libraries go: texts meant for
// other programs are written only for times inside this range.
inline constexpr std::int64_t kLowestCommonUnixSeconds = -8'334'601'228'800;  // -262143-01-01 00:00:00
inline constexpr std::int64_t kHighestCommonUnixSeconds = 8'210'266'876'799;  // 262142-12-31 23:59:59

}  // namespace qv
