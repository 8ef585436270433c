// Debug logging.
//
// Logging is off unless the program was started with "--debug". Callers hand the finished text to
// debug_log(), which tests the switch itself:
//     debug_log("[STARTUP] Loading configuration...");
// A caller tests debug_logging_enabled() first only where building the message costs something
// (a database read, a walk over a registry) that should not be paid while logging is off.
// Each message is masked (e-mail addresses, user ids, long identifiers, tokens, API keys), written
// to the standard error stream after the seconds since start, and appended as one line to
// "debug.log" in the configuration folder, which is opened and closed for every line.
//
// Threading: any thread may log. There is no lock and no buffer: each call masks its own copy of
// the text and appends to the file by itself. debug_log() never fails and never throws; a line that
// cannot be written to the file is dropped silently.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/local_time.h"
#include "core/process_time.h"
#include "log/masking.h"

namespace qv {

// --- the switch
// Off at start; the "--debug" switch turns it on before any other thread exists. Reading it costs
// one relaxed atomic load, so it may be tested on the keystroke path.
bool debug_logging_enabled() noexcept;
void set_debug_logging_enabled(bool on) noexcept;

// Where "debug.log" goes: the configuration folder as the store computes it, asked again for every
// line (the log never creates it). The shell hands the store's lookup in when it turns logging on;
// with none (or when the lookup has no answer) lines reach only the standard error stream.
using LogFolderLookup = std::function<std::optional<std::filesystem::path>()>;
void set_debug_log_folder(LogFolderLookup folder);

// "[+" + the seconds since start with exactly three decimals + "s]", e.g. "[+12.500s]".
std::string log_elapsed_prefix();

// --- writing
// Does nothing while logging is off. Otherwise masks the message, writes
// "<prefix> <message>\n" to the standard error stream (console().err) and appends
// "[<local time %Y-%m-%d %H:%M:%S.mmm>] <prefix> <message>\n" to debug.log in the configuration
// folder (the folder is not created here). Never fails, never throws.
void debug_log(std::string_view message) noexcept;

}  // namespace qv
