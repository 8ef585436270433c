/*
 * Drives the main thread until something ends the program, then takes the program down.
 * run_main_loop polls the message pump, the tray and the shared atomic flag, and returns a
 * ShutdownType; that type selects the time budget and the log wording in shutdown_application.
 * ProgramShutdown wraps the cleanup so that it runs once and its outcome is kept for later
 * callers. The network steps go through run_within, so a hanging request delays the exit only up
 * to its limit.
 */
#include "shell/main_loop.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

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

// Debug log only: the windows still marked open when the user chose Exit.
void log_open_windows_before_exit() {
    const std::size_t open = open_window_count();
    if (open == 0 || !debug_logging_enabled()) return;
    auto registry = lock_window_registry();
    WindowLabelCursor cursor{collect_window_ids(*registry), 0};
    std::vector<std::string> labels;
    while (auto label = open_window_labels_next(cursor, *registry)) labels.push_back(std::move(*label));
    std::string line = "[SHUTDOWN] Closing " + std::to_string(open) + " open window(s) before exit: Open windows: [";
    for (std::size_t i = 0; i < labels.size(); ++i) line += (i ? ", " : "") + labels[i];
    line += "] (count: " + std::to_string(labels.size()) + ") (IDs: [";
    for (std::size_t i = 0; i < cursor.ids.size(); ++i) line += (i ? ", " : "") + std::to_string(cursor.ids[i]);
    debug_log(line + "])");
}

// Runs `steps` on a thread of its own and waits for them at most `limit` (real time: this bounds
// requests that hang, whatever the injected clock says). True when they finished; otherwise the
// thread is left running, holding its own copy of what it needs, and ends with the process.
bool run_within(std::function<void()> steps, std::chrono::milliseconds limit) {
    struct Finish {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    // Shared ownership, because after a timeout this function returns while the worker has yet to
    // lock the mutex and set the flag; locals on this stack would be gone by then.
    auto finish = std::make_shared<Finish>();
    std::thread worker([finish, steps = std::move(steps)] {
        // The steps must handle their own exceptions: one that left the thread's function would
        // end the process through std::terminate.
        steps();
        {
            std::lock_guard l(finish->m);
            finish->done = true;
        }
        finish->cv.notify_all();
    });
    std::unique_lock l(finish->m);
    // The predicate covers a worker that finished before the wait began, whose notification nobody
    // heard, as well as spurious wake-ups.
    if (finish->cv.wait_for(l, limit, [&] { return finish->done; })) {
        l.unlock();
        worker.join();
        return true;
    }
    // Destroying a std::thread that is still joinable calls std::terminate, so the overdue worker
    // has to be detached before returning.
    worker.detach();
    return false;
}

}  // namespace

std::atomic<bool>& shutdown_requested() {
    static std::atomic<bool> flag{false};
    return flag;
}

const char* shutdown_type_text(ShutdownType type) { return type == ShutdownType::System ? "system" : "user"; }

// The pump and the tray come before the flag check, so a request made while either is handled ends
// the loop in the same turn, before the watch, the toasts and each_turn. WM_QUIT and the end of
// the session return with the windows still open; shutdown_application closes them.
ShutdownType run_main_loop(TrayLoop* tray, const std::function<void()>& each_turn) {
    std::optional<std::chrono::steady_clock::time_point> last_foreground_watch;
    for (;;) {
        switch (platform::message_pump().pump_one()) {
            case platform::PumpEvent::Quit:
                debug_log("[SHUTDOWN] Received WM_QUIT message - initiating shutdown (user)");
                return ShutdownType::User;
            case platform::PumpEvent::EndSession:
                debug_log("[SHUTDOWN] Received WM_ENDSESSION (system ending session) - initiating shutdown (system)");
                return ShutdownType::System;
            case platform::PumpEvent::Idle:
            case platform::PumpEvent::Dispatched:
                break;
        }
        if (tray) {
            switch (tray->turn()) {
                case TrayTurn::Exit:
                    debug_log("[SHUTDOWN] Exit requested via tray menu (user)");
                    // Set before the windows close, so code that runs during the closing can
                    // already see that the program is ending.
                    shutdown_requested().store(true);
                    log_open_windows_before_exit();
                    close_all_windows();
                    return ShutdownType::User;
                case TrayTurn::EndSession:
                    // Windows sends WM_ENDSESSION to the tray's top-level window, not through the queue.
                    debug_log("[SHUTDOWN] Received WM_ENDSESSION (system ending session) - initiating shutdown (system)");
                    return ShutdownType::System;
                case TrayTurn::Continue:
                    break;
            }
        }

        if (shutdown_requested().load()) {
            if (debug_logging_enabled())
                debug_log("[SHUTDOWN] Shutdown requested via window registry (user), closing " +
                          std::to_string(open_window_count()) + " open window(s)");
            close_all_windows();
            return ShutdownType::User;
        }

        const auto now = clock().steady_now();
        // Empty on the first turn, so the watch runs at once. Later the interval counts from the
        // last run: at 50 ms, a run at 1000 ms is followed by one on the first turn at or after
        // 1050 ms.
        if (!last_foreground_watch || now - *last_foreground_watch >= kForegroundWatchInterval) {
            watch_foreground_window();
            last_foreground_watch = now;
        }

        show_waiting_toasts();
        if (each_turn) each_turn();

        clock().sleep_for(kTurnSleep);
    }
}

ShutdownBudget shutdown_budget(ShutdownType type) {
    return type == ShutdownType::System ? kSessionEndBudget : kUserShutdownBudget;
}

Status shutdown_application(ShutdownType type, InstanceMutex& mutex, const ShutdownNetworkSteps& network_steps,
                            std::optional<ShutdownBudget> budget_override) {
    debug_log(std::string("[SHUTDOWN] Cleanup started (initiated by: ") + shutdown_type_text(type) + ")");
    close_all_windows();

    debug_log("[SHUTDOWN] Uninstalling keyboard hook...");
    Status unhooked = stop_hook_thread();
    // A hook that could not be removed goes with the process; the user's triggers still deserve
    // their final sync and backup.
    if (!unhooked) debug_log("[SHUTDOWN] [WARN] Failed to uninstall keyboard hook (continuing shutdown): " + unhooked.error().full());
    // The hook thread destroyed the pop-up window on its own thread as it ended.
    debug_log("[SHUTDOWN] Cleaning up overlay...");
    if (network_steps) {
        const ShutdownBudget budget = budget_override.value_or(shutdown_budget(type));
        // The deadline is only handed to the steps, which must honour it themselves; the wait
        // below is a separate limit. For a user exit at steady time 100 s, uploads may begin until
        // 110 s and this thread waits up to 30 s. At the end of a session the two limits are 3 s
        // and 5 s.
        const auto sync_stop_at = clock().steady_now() + budget.final_sync;
        if (!run_within([network_steps, type, sync_stop_at] { network_steps(type, sync_stop_at); }, budget.network))
            debug_log("[SHUTDOWN] [WARN] Network steps still running after " + std::to_string(budget.network.count()) +
                " ms - left to end with the process");
    }

    debug_log("[SHUTDOWN] Shutting down password detection...");
    stop_password_detection();

    if (debug_logging_enabled()) {
        char uptime[64];
        std::snprintf(uptime, sizeof uptime, "%.2f", seconds_since_start());
        debug_log(std::string("[SHUTDOWN] Quorvellane shutdown complete (uptime: ") + uptime +
                  "s, initiated by: " + shutdown_type_text(type) + ")");
    }
    // Closed last, since ensure_single_instance takes an existing mutex name as a running
    // instance: a copy started during the cleanup is still told that another one runs.
    mutex.close();
    return unhooked;
}

// The first caller's type decides. If the tray window has already run the System shutdown, a later
// call with User returns that stored outcome and repeats nothing. A nested call gets a plain
// success because the real outcome is not known yet; done() stays false until the outer call has
// stored it.
Status ProgramShutdown::run(ShutdownType type) {
    if (outcome_) return *outcome_;
    if (running_) return {};  // asked again from inside itself (a message pumped meanwhile)
    running_ = true;
    outcome_ = shutdown_application(type, mutex_, network_steps_);
    running_ = false;
    return *outcome_;
}

}  // namespace qv
