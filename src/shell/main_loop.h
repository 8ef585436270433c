// The main loop and the shutdown that follows it, on the main thread.
//
// Each turn the loop takes at most one window message (WM_QUIT, and WM_ENDSESSION when the session
// really ends, start the shutdown instead of being dispatched), checks the shutdown-request flag,
// watches the foreground window every 50 ms, shows the toasts waiting in the toast channel, and
// sleeps 1 ms. It never waits for messages, so the toasts and the watch keep their pace.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/error.h"
#include "shell/single_instance.h"
#include "shell/tray_commands.h"

namespace qv {

// Set by whoever asks the program to end (the tray's Exit, the update window's exit choice); read
// by the loop every turn. No lock needed.
std::atomic<bool>& shutdown_requested();

enum class ShutdownType { User, System };
// "user" or "system", as reported in log lines and the shutdown usage event.
const char* shutdown_type_text(ShutdownType type);

// Runs until WM_QUIT, the end of the session, the tray's "Exit" or shutdown_requested; returns who
// ended it. With a tray, each turn also runs the tray's step (menu rebuilds, one tray event).
// `each_turn`, when given, runs once per turn after the toasts (the hand-over poll, the sign-in
// check, the cloud sync and the update timers wired in by start-up); it must not block.
ShutdownType run_main_loop(TrayLoop* tray = nullptr, const std::function<void()>& each_turn = {});

// How long the shutdown's network steps may hold the program. The final sync begins no upload or
// deletion after `final_sync` (counted from the start of the steps; what is left goes at the next
// sync); the main thread waits for all the steps together (final sync, usage event, automatic
// backup) at most `network`, then goes on and leaves a step that still runs to end with the
// process. The end of the session has the shorter budget: Windows ends the process soon after.
struct ShutdownBudget {
    std::chrono::milliseconds final_sync;
    std::chrono::milliseconds network;
};
inline constexpr ShutdownBudget kUserShutdownBudget{std::chrono::seconds(10), std::chrono::seconds(30)};
inline constexpr ShutdownBudget kSessionEndBudget{std::chrono::seconds(3), std::chrono::seconds(5)};
ShutdownBudget shutdown_budget(ShutdownType type);

// The network steps, given who ended the program and the moment (injected clock, steady time)
// after which the final sync begins no more uploads. They run on a thread of their own.
using ShutdownNetworkSteps = std::function<void(ShutdownType, std::chrono::steady_clock::time_point)>;

// Takes the engine down in order: closes open windows, removes the keyboard hook (and with it the
// pop-up window, on the hook thread), runs `network_steps` within the type's budget (final sync,
// usage event, automatic backup: after the hook is gone, so no key of the desktop waits on the
// network), stops the password-detection thread and empties its caches, writes the last log line,
// closes the single-instance mutex. A failed unhooking is logged and the shutdown goes on in full
// (the network steps included); its error is returned at the end. `budget` replaces the type's
// own (shutdown_budget) when given.
Status shutdown_application(ShutdownType type, InstanceMutex& mutex, const ShutdownNetworkSteps& network_steps = {},
                            std::optional<ShutdownBudget> budget = std::nullopt);

// The program's one shutdown, whichever asks first: the end of the session, from inside the tray
// window's WM_ENDSESSION (Windows may end the process as soon as that returns), or the main loop's
// end. Later calls do nothing and return the first one's outcome. Main thread only.
class ProgramShutdown {
public:
    ProgramShutdown(InstanceMutex& mutex, ShutdownNetworkSteps network_steps)
        : mutex_(mutex), network_steps_(std::move(network_steps)) {}
    Status run(ShutdownType type);
    bool done() const { return outcome_.has_value(); }

private:
    InstanceMutex& mutex_;
    ShutdownNetworkSteps network_steps_;
    bool running_ = false;
    std::optional<Status> outcome_;
};

// Why the program holds up the end of the session while its shutdown runs (shown by Windows).
inline constexpr const char* kSessionEndBlockReason = "Quorvellane is saving your triggers before you sign out.";

}  // namespace qv
