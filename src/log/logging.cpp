/*
 * Sends one masked message to two places: debug_log() tests the switch, masks the text once,
 * writes it to the console and then passes it to append_file_line(). That function asks the stored
 * lookup for a folder and drops the line when there is none. The switch is an atomic and the
 * lookup is guarded by a mutex, so either may change while other threads log.
 */
#include "log/logging.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <utility>
#include <time.h>
#include <vector>

#include "core/clock.h"
#include "core/console.h"
#include "platform/append_file.h"

namespace qv {

// ---------------------------------------------------------------------------------------------
// The switch

namespace {

std::atomic<bool> g_debug_logging{false};

}  // namespace

bool debug_logging_enabled() noexcept { return g_debug_logging.load(std::memory_order_relaxed); }

void set_debug_logging_enabled(bool on) noexcept { g_debug_logging.store(on, std::memory_order_relaxed); }

std::string log_elapsed_prefix() {
    char buf[64];
    std::snprintf(buf, sizeof buf, "[+%.3fs]", seconds_since_start());
    return buf;
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

std::mutex g_folder_m;
LogFolderLookup g_folder;

std::optional<std::filesystem::path> log_folder() {
    // Copied under the lock but called after its release, so a lookup that itself calls
    // set_debug_log_folder() does not deadlock on g_folder_m.
    LogFolderLookup lookup;
    {
        std::lock_guard l(g_folder_m);
        lookup = g_folder;
    }
    if (!lookup) return std::nullopt;
    return lookup();
}

void append_file_line(const std::string& masked) {
    std::string line = "[";
    line += format_local_time(clock().system_now(), "%Y-%m-%d %H:%M:%S", true);
    line += "] ";
    line += log_elapsed_prefix();
    line += ' ';
    line += masked;
    line += '\n';
    auto folder = log_folder();
    if (!folder) return;
    // One append per line: lines of concurrent callers never overwrite one another.
    platform::append_to_file(*folder / "debug.log", line);
}

}  // namespace

void set_debug_log_folder(LogFolderLookup folder) {
    std::lock_guard l(g_folder_m);
    g_folder = std::move(folder);
}

void debug_log(std::string_view message) noexcept {
    if (!debug_logging_enabled()) return;
    std::string masked;
    try {
        masked = mask_sensitive(message);
        console().err(log_elapsed_prefix() + " " + masked + "\n");
    } catch (...) {
        return;  // out of memory or a console that threw: the message is dropped
    }
    // Separate from the first try: a throwing lookup or write loses only the file line, and
    // nothing escapes noexcept, which would end the program.
    try {
        append_file_line(masked);
    } catch (...) {
    }
}

}  // namespace qv
