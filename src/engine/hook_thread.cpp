#include "engine/hook_thread.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "core/thread_role.h"
#include "engine/hook.h"
#include "log/logging.h"
#include "platform/keyboard_hook.h"

namespace qv {

namespace {

// With debug logging on, the slowest handling of a typed key that commits nothing is logged each
// time it grows, so a run shows how far the callback stays inside the system's hook time-out.
// Commit keys and injected events are left out: typing a replacement happens inside the callback.
std::atomic<std::int64_t> g_slowest_plain_key_ns{0};

bool can_commit(std::uint32_t vk) { return vk == 0x09 || vk == 0x0D || vk == 0x20; }

void note_key_time(const platform::LowLevelKeyEvent& event, std::chrono::steady_clock::duration took) {
    if (!event.is_key_down() || event.injected || can_commit(event.virtual_key)) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
    auto slowest = g_slowest_plain_key_ns.load(std::memory_order_relaxed);
    while (ns > slowest) {
        if (g_slowest_plain_key_ns.compare_exchange_weak(slowest, ns)) {
            char text[112];
            std::snprintf(text, sizeof text,
                          "[HOOK] longest key handling without a commit so far: %.3f ms (virtual key 0x%02X)",
                          static_cast<double>(ns) / 1e6, static_cast<unsigned>(event.virtual_key));
            debug_log(text);
            return;
        }
    }
}

}  // namespace

Status start_hook_thread(HookThreadWindows windows) {
    if (windows.popup) use_popup(*windows.popup);
    platform::HookThreadWork work;
    // The hook thread runs inside the system's hook callback: it must never wait on anything.
    work.on_start = [create = std::move(windows.create)]() -> Status {
        forbid_waiting_on_this_thread();
        return create ? create() : ok_status();
    };
    work.on_key = [](const platform::LowLevelKeyEvent& event) {
        if (!debug_logging_enabled()) {
            keyboard_hook_proc(event);
            return;
        }
        const auto started = std::chrono::steady_clock::now();
        keyboard_hook_proc(event);
        note_key_time(event, std::chrono::steady_clock::now() - started);
    };
    work.on_stop = std::move(windows.destroy);
    return platform::keyboard_hook().start(std::move(work));
}

Status stop_hook_thread() { return platform::keyboard_hook().stop(); }

bool on_hook_thread() { return platform::keyboard_hook().on_hook_thread(); }

}  // namespace qv
