/*
 * Converts instants to local calendar fields through the platform's reentrant C function and
 * formats them with strftime.
 */
#include "core/local_time.h"

#include <cstdio>
#include <time.h>

namespace qv {


std::optional<std::tm> local_calendar_time(std::time_t t) noexcept {
    std::tm out{};
#if defined(_WIN32)
    if (localtime_s(&out, &t) != 0) return std::nullopt;
#else
    if (localtime_r(&t, &out) == nullptr) return std::nullopt;
#endif
    return out;
}

std::string format_local_time(std::chrono::system_clock::time_point when, const char* pattern,
                              bool milliseconds) {
    auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
    // Rounds down, not toward zero, so the millisecond part stays within 0 to 999 before 1970 too:
    // -1 ms becomes second -1 and ".999".
    auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch);
    auto tm = local_calendar_time(static_cast<std::time_t>(secs.count()));
    if (!tm) return {};
    char buf[128];
    std::size_t n = std::strftime(buf, sizeof buf, pattern, &*tm);
    // strftime returns 0 when the result does not fit into buf, whose contents are then
    // unspecified.
    if (n == 0) return {};
    std::string text(buf, n);
    if (milliseconds) {
        char ms[8];
        std::snprintf(ms, sizeof ms, ".%03d", static_cast<int>((since_epoch - secs).count()));
        text += ms;
    }
    return text;
}

}  // namespace qv
