/*
 * Converts instants to and from text and measures the gap between two. An `Instant` here is whole
 * Unix seconds plus nanoseconds counted forward from them, also before 1970. Formatting writes
 * UTC; parsing folds the text's offset into the seconds, so the original offset is not kept.
 */
#include "sync/time_text.h"
#include "core/civil_date.h"

#include <cstdio>

namespace qv::sync {

namespace {

// Checks its own bounds, so callers may pass a position past the end of the text.
bool digits(std::string_view s, std::size_t pos, std::size_t n, unsigned& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return true;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

Instant instant_from(std::chrono::system_clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    std::int64_t s = ns / 1'000'000'000;
    std::int64_t r = ns % 1'000'000'000;
    // Division truncates toward zero, so times before 1970 need a borrow: -1.5 s splits into -1
    // and -500,000,000, and becomes -2 s plus 500,000,000 ns.
    if (r < 0) {
        r += 1'000'000'000;
        --s;
    }
    return Instant{s, static_cast<std::int32_t>(r)};
}

Instant instant_from_seconds(std::int64_t unix_seconds) { return Instant{unix_seconds, 0}; }

std::string format_rfc3339(const Instant& t) {
    const CivilTime c = civil_time_of(t.seconds);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(c.year), c.month, c.day,
                  c.hour, c.minute, c.second);
    std::string s = buf;
    if (t.nanos != 0) {
        char frac[16];
        // Takes the shortest of 3, 6 or 9 digits that loses nothing: 120,000,000 ns gives ".120",
        // 5,000 ns gives ".000005".
        if (t.nanos % 1'000'000 == 0)
            std::snprintf(frac, sizeof frac, ".%03d", t.nanos / 1'000'000);
        else if (t.nanos % 1'000 == 0)
            std::snprintf(frac, sizeof frac, ".%06d", t.nanos / 1'000);
        else
            std::snprintf(frac, sizeof frac, ".%09d", t.nanos);
        s += frac;
    }
    s += "+00:00";
    return s;
}

std::string format_rfc3339(std::chrono::system_clock::time_point t) { return format_rfc3339(instant_from(t)); }

Result<Instant> parse_rfc3339(std::string_view s) {
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    // The length test must come before the indexed characters: 19 for date and time, plus at least
    // one for the offset.
    if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
        !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
        return Error("invalid RFC 3339 date-time: '" + std::string(s) + "'");
    static const unsigned month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked first because it indexes `month_days`. Second 60 is let through here
    // and lowered further down.
    if (mo < 1 || mo > 12 || d < 1 || d > month_days[mo - 1] + (mo == 2 && leap(y) ? 1u : 0u) || h > 23 || mi > 59 ||
        se > 60)
        return Error("RFC 3339 date-time out of range: '" + std::string(s) + "'");
    std::size_t pos = 19;
    std::int32_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        std::int64_t scale = 100'000'000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // ".25" adds 2 * 100,000,000 and 5 * 10,000,000. After nine digits `scale` is 0, so
            // further digits are accepted but dropped, not rounded.
            if (scale > 0) nanos += static_cast<std::int32_t>((s[pos] - '0') * scale);
            scale /= 10;
            ++pos;
        }
        if (pos == start) return Error("RFC 3339 fraction has no digits: '" + std::string(s) + "'");
    }
    std::int64_t offset = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        unsigned oh = 0, om = 0;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
            oh > 23 || om > 59)
            return Error("invalid RFC 3339 offset: '" + std::string(s) + "'");
        offset = (s[pos] == '-' ? -1 : 1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
        pos += 6;
    } else {
        return Error("RFC 3339 date-time lacks an offset: '" + std::string(s) + "'");
    }
    if (pos != s.size()) return Error("trailing text after RFC 3339 date-time: '" + std::string(s) + "'");
    if (se == 60) se = 59;  // a leap second counts as the last ordinary second
    // The offset is subtracted to reach UTC: 12:00:00+02:00 has offset 7200 and becomes 10:00:00.
    const std::int64_t secs = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se - offset;
    return Instant{secs, nanos};
}

// The fraction is dropped, so two instants within the same second give the same text.
std::string format_compact_utc(const Instant& t) {
    const CivilTime c = civil_time_of(t.seconds);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04lld%02u%02u_%02u%02u%02u", static_cast<long long>(c.year), c.month, c.day,
                  c.hour, c.minute, c.second);
    return buf;
}

std::int64_t whole_seconds_between(const Instant& a, const Instant& b) {
    // (b - a) in nanoseconds may overflow only for instants centuries apart; compute in two parts.
    std::int64_t ds = b.seconds - a.seconds;
    std::int64_t dn = static_cast<std::int64_t>(b.nanos) - a.nanos;
    // When the parts differ in sign, the seconds overstate the gap by one. From 10.9 s to 12.1 s,
    // `ds` is 2 and `dn` is negative, giving 1; the reverse gives -1, so the result truncates
    // toward zero.
    if (ds > 0 && dn < 0) {
        --ds;
    } else if (ds < 0 && dn > 0) {
        ++ds;
    }
    return ds;
}

}  // namespace qv::sync
