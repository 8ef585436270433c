// Debug logging and the program's time origin.
//
// Logging is off unless the program was started with "--debug". Callers test
// debug_logging_enabled() before they build a message, then hand the finished text to debug_log():
//     if (debug_logging_enabled()) debug_log("[STARTUP] Loading configuration...");
// Each message is masked (e-mail addresses, user ids, long identifiers, tokens, API keys), written
// to the standard error stream after the seconds since start, and appended as one line to
// "debug.log" in the configuration folder, which is opened and closed for every line.
//
// Threading: any thread may log. There is no lock and no buffer: each call masks its own copy of
// the text and appends to the file by itself. debug_log() never fails and never throws; a line that
// cannot be written to the file is dropped silently.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// --- the switch
// Off at start; the "--debug" switch turns it on before any other thread exists. Reading it costs
// one relaxed atomic load, so it may be tested on the keystroke path.
bool debug_logging_enabled() noexcept;
void set_debug_logging_enabled(bool on) noexcept;

// --- the time origin
// The monotonic instant (clock().steady_now()) at which the program started. It is fixed during
// static initialisation, before main() runs, so the uptime counts from the start of the process and
// not from the first log call.
std::chrono::steady_clock::time_point process_start() noexcept;
// Seconds elapsed since process_start(): whole seconds plus nanoseconds / 10^9.
double seconds_since_start() noexcept;
// "[+" + the seconds since start with exactly three decimals + "s]", e.g. "[+12.500s]".
std::string log_elapsed_prefix();

// Tests: moves the time origin (for example to a FakeClock's steady time) for the life of the object.
class ScopedProcessStartForTesting {
public:
    explicit ScopedProcessStartForTesting(std::chrono::steady_clock::time_point start);
    ~ScopedProcessStartForTesting();
    ScopedProcessStartForTesting(const ScopedProcessStartForTesting&) = delete;
    ScopedProcessStartForTesting& operator=(const ScopedProcessStartForTesting&) = delete;

private:
    std::chrono::steady_clock::time_point previous_;
};

// --- local time (shared with the names of backup and export files)
// The calendar fields of an instant in the local time zone (localtime_r / localtime_s); none when
// the system cannot convert it.
std::optional<std::tm> local_calendar_time(std::time_t t) noexcept;
// The instant formatted in local time with a strftime pattern (e.g. "%Y%m%d_%H%M%S"). When
// `milliseconds` is set, "." and exactly three digits of the millisecond (truncated) follow, which
// is "%Y-%m-%d %H:%M:%S%.3f" for the log. Empty when the time cannot be converted.
std::string format_local_time(std::chrono::system_clock::time_point when, const char* pattern,
                              bool milliseconds = false);

// --- masking
// Applies the seven masking rules, in order, to a whole message:
//   1. e-mail addresses keep one or two characters of the local part, "***@" and the domain
//      (skipped when the message already contains "***@");
//   2. uid values keep their first 8 letters and digits, then "...";
//   3. whole words of 28 or more ASCII letters and digits keep their first 8, then "...";
//   4. token values keep their first 8 characters, then "...";
//   5./6. the rest of a JSON "refreshToken" / "idToken" string value is cut to its first 8
//      characters, "..." and the closing quote;
//   7. API key values become "***".
// Word boundaries and blanks follow Unicode rules; keys match without regard to case (Unicode simple
// case folding, so KELVIN SIGN matches "k"); cuts fall between characters, never inside a UTF-8
// sequence. Bytes that are not valid UTF-8 are taken one at a time as non-word characters.
std::string mask_sensitive(std::string_view message);

// --- writing
// Does nothing while logging is off. Otherwise masks the message, writes
// "<prefix> <message>\n" to the standard error stream (console().err) and appends
// "[<local time %Y-%m-%d %H:%M:%S.mmm>] <prefix> <message>\n" to debug.log in the configuration
// folder (the folder is not created here). Never fails, never throws.
void debug_log(std::string_view message) noexcept;

}  // namespace qv
