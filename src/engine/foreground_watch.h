// The main loop's foreground watch: a pending match never survives a change of window. Every
// 50 ms the loop compares the foreground window and its keyboard-focus control with the last ones;
// a change of either, or a pop-up whose window is no longer in front, drops the pending match,
// clears the typed buffer and hides the pop-up. A change also drops the cached password-field
// answers, which describe the control that had the focus.
//
// Runs on the main thread. Takes the pop-up's target lock and this module's lock, never both at
// once, and the HookState lock only through clear_typed_buffer and clear_pending_popup. The hide
// itself is handed to the hook thread, which owns the pop-up (hide_popup_after_drop).
#pragma once

#include <chrono>

#include "core/lock.h"
#include "platform/desktop.h"

namespace qv {

inline constexpr auto kForegroundWatchInterval = std::chrono::milliseconds(50);

struct ForegroundState {
    bool has_foreground = false;
    platform::WindowHandle foreground_window = platform::kNoWindow;
    bool has_focus = false;
    platform::WindowHandle focus_window = platform::kNoWindow;
};

// The process-wide state of the last watch, created on first use with every field false or none.
Guarded<ForegroundState>& foreground_state();

// What the desktop shows now: the foreground window and its thread's keyboard-focus window.
ForegroundState read_foreground_state();

// Whether the move from one watch to the next drops the pending match. The first watch (no
// foreground window before) never does.
bool foreground_changed(const ForegroundState& before, const ForegroundState& now);

// One watch; see the top of this file.
void watch_foreground_window();

}  // namespace qv
