/*
 * Takes a snapshot of the foreground window and its focus, swaps it with the one saved by the
 * previous watch and drops the pending match when the two differ. The pop-up's own target window
 * is checked first and does not depend on the saved snapshot.
 */
#include "engine/foreground_watch.h"

#include "engine/hook.h"
#include "engine/hook_state.h"
#include "engine/password_detection.h"

namespace qv {

Guarded<ForegroundState>& foreground_state() {
    static Guarded<ForegroundState> state;
    return state;
}

ForegroundState read_foreground_state() {
    auto& desk = platform::desktop();
    ForegroundState now;
    platform::WindowHandle fg = desk.foreground_window();
    if (fg == platform::kNoWindow) return now;
    now.has_foreground = true;
    now.foreground_window = fg;
    if (auto info = desk.gui_thread_info(desk.window_thread(fg)); info && info->focus != platform::kNoWindow) {
        now.has_focus = true;
        now.focus_window = info->focus;
    }
    return now;
}

bool foreground_changed(const ForegroundState& before, const ForegroundState& now) {
    // Also holds after a watch that found no window: the loss itself was already reported as a
    // change.
    if (!before.has_foreground) return false;
    if (!now.has_foreground || now.foreground_window != before.foreground_window) return true;
    if (before.has_focus) return !(now.has_focus && now.focus_window == before.focus_window);
    // Focus appearing where there was none counts as a change too.
    return now.has_focus;
}

namespace {

void drop_pending_match() {
    // The match must go before the hide, since hide_popup_after_drop leaves the pop-up alone while
    // a match is pending.
    clear_pending_popup();
    clear_typed_buffer();
    hide_popup_after_drop();
}

}  // namespace

void watch_foreground_window() {
    auto& desk = platform::desktop();
    if (auto target = popup().target_window(); target && *target != desk.foreground_window())
        drop_pending_match();

    ForegroundState now = read_foreground_state();
    ForegroundState before;
    {
        auto state = foreground_state().lock();
        if (!state) return;  // a broken lock skips the watch; the pop-up check above still ran
        // Saving now at once reports each change a single time, and the lock is released before
        // the clearing calls take others.
        before = **state;
        **state = now;
    }
    if (foreground_changed(before, now)) {
        password_detection().clear_password_answers();
        clear_typed_buffer();
        clear_pending_popup();
        hide_popup_after_drop();
    }
}

}  // namespace qv
