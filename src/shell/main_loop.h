// The main loop and the shutdown that follows it, on the main thread.
//
// Each turn the loop takes at most one window message (WM_QUIT, and WM_ENDSESSION when the session
// really ends, start the shutdown instead of being dispatched), checks the shutdown-request flag,
// watches the foreground window every 50 ms, shows the toasts waiting in the toast channel, and
// sleeps 1 ms. It never waits for messages, so the toasts and the watch keep their pace.
#pragma once

#include <atomic>
#include <functional>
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

// Takes the engine down in order: closes open windows, removes the keyboard hook (and with it the
// pop-up window, on the hook thread), runs `network_steps` (final sync, usage event, automatic
// backup: after the hook is gone, so no key of the desktop waits on the network), stops the password-detection thread and empties its caches,
// writes the last log line, closes the single-instance mutex. A failed unhooking ends early with
// its error after closing the mutex.
Status shutdown_application(ShutdownType type, InstanceMutex& mutex,
                            const std::function<void(ShutdownType)>& network_steps = {});

}  // namespace qv
