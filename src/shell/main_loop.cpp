#include "shell/main_loop.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "core/clock.h"
#include "engine/foreground_watch.h"
#include "engine/hook_thread.h"
#include "log/logging.h"
#include "engine/password_detection.h"
#include "platform/message_pump.h"
#include "ui/popups/toast.h"
#include "ui/window_registry.h"

namespace qv {
namespace {

constexpr auto kTurnSleep = std::chrono::milliseconds(1);

void log(const std::string& message) {
    if (debug_logging_enabled()) debug_log(message);
}

}  // namespace

std::atomic<bool>& shutdown_requested() {
    static std::atomic<bool> flag{false};
    return flag;
}

const char* shutdown_type_text(ShutdownType type) { return type == ShutdownType::System ? "system" : "user"; }

ShutdownType run_main_loop() {
    std::optional<std::chrono::steady_clock::time_point> last_foreground_watch;
    for (;;) {
        switch (platform::message_pump().pump_one()) {
            case platform::PumpEvent::Quit:
                log("[SHUTDOWN] Received WM_QUIT message - initiating shutdown (user)");
                return ShutdownType::User;
            case platform::PumpEvent::EndSession:
                log("[SHUTDOWN] Received WM_ENDSESSION (system ending session) - initiating shutdown (system)");
                return ShutdownType::System;
            case platform::PumpEvent::Idle:
            case platform::PumpEvent::Dispatched:
                break;
        }
        // The tray's menu events and rebuilds are handled here once the tray exists.

        if (shutdown_requested().load()) {
            if (debug_logging_enabled())
                debug_log("[SHUTDOWN] Shutdown requested via window registry (user), closing " +
                          std::to_string(open_window_count()) + " open window(s)");
            close_all_windows();
            return ShutdownType::User;
        }

        const auto now = clock().steady_now();
        if (!last_foreground_watch || now - *last_foreground_watch >= kForegroundWatchInterval) {
            watch_foreground_window();
            last_foreground_watch = now;
        }

        show_waiting_toasts();
        // The deep-link hand-over, the sign-in check, the cloud sync and the update check run here
        // once the account, sync and updater modules exist.

        clock().sleep_for(kTurnSleep);
    }
}

Status shutdown_application(ShutdownType type, InstanceMutex& mutex) {
    log(std::string("[SHUTDOWN] Cleanup started (initiated by: ") + shutdown_type_text(type) + ")");
    close_all_windows();
    // The final cloud sync, the "shutdown" usage event and the automatic cloud backup run here once
    // the account and sync modules exist.

    log("[SHUTDOWN] Uninstalling keyboard hook...");
    auto unhooked = stop_hook_thread();
    if (!unhooked) {
        mutex.close();
        return unhooked;
    }
    // The hook thread destroyed the pop-up window on its own thread as it ended.
    log("[SHUTDOWN] Cleaning up overlay...");

    log("[SHUTDOWN] Shutting down password detection...");
    stop_password_detection();

    if (debug_logging_enabled()) {
        char uptime[64];
        std::snprintf(uptime, sizeof uptime, "%.2f", seconds_since_start());
        debug_log(std::string("[SHUTDOWN] Quorvellane shutdown complete (uptime: ") + uptime +
                  "s, initiated by: " + shutdown_type_text(type) + ")");
    }
    mutex.close();
    return {};
}

}  // namespace qv
