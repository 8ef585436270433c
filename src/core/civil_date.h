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

}  // namespace qv
