// The road of one keystroke: the keyboard hook's callback, the key handler that keeps the typed
// buffer, finds a typed trigger and makes it the pending match, and the caret search that places
// the pop-up.
//
// Threads: keyboard_hook_proc and handle_key_down run on the hook thread, inside the low-level
// hook callback. handle_key_down takes the HookState lock (and, on a match, the database lock
// second); it never shows or hides the pop-up or types while holding it. The callback only decides:
// the pop-up's work (caret search, placing, painting) is posted to the hook thread and runs right
// after the callback returns. A committed replacement is typed synchronously inside the callback,
// so the held commit key reaches the application after the replacement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/injected.h"
#include "core/secret.h"
#include "platform/desktop.h"
#include "platform/keyboard_hook.h"

namespace qv {

// The pop-up calls the key handler and the foreground watch make. The shell hands the program's
// pop-up overlay to start_hook_thread (HookThreadWindows::popup); until then nothing is shown.
// Tests install their own through ScopedPopup. Called on the hook thread, never with the
// HookState lock held.
class Popup {
public:
    virtual ~Popup() = default;
    // Shows the text near the caret point; the trigger and plain replacement are kept for a click.
    virtual void show(std::string_view shown_text, std::string_view trigger, const SecretString& replacement,
                      platform::Point caret, bool is_sensitive) = 0;
    virtual void hide() = 0;
    // Whether a caret point is to be distrusted (it sits on the window's client origin).
    virtual bool is_caret_at_client_origin(std::size_t trigger_chars, platform::WindowHandle window,
                                           platform::Point point) = 0;
    // Remembers a good caret point for the window and returns it.
    virtual platform::Point cache_caret_point(platform::WindowHandle window, platform::Point point) = 0;
    // The last good caret point when it was recorded for this window at most 1.5 s ago.
    virtual std::optional<platform::Point> recent_caret_point(platform::WindowHandle window) = 0;
    // The foreground window the shown match was recorded for; none when nothing is shown (or the
    // value cannot be read). Read by the foreground watch on the main thread.
    virtual std::optional<platform::WindowHandle> target_window() = 0;
};

inline Popup& popup() { return Injected<Popup>::get(); }
// Makes popup the program's pop-up for the rest of the process (it must outlive every key). Only
// start_hook_thread calls it, with the pop-up its windows carry: the keyboard hook's callback is a C
// callback that no constructor reaches, so the pop-up it drives is this one process-wide pointer.
void use_popup(Popup& popup);
using ScopedPopup = Injected<Popup>::Scoped;

// Runs work on the pop-up on the hook thread, which owns the pop-up's window: queued behind the
// hook thread's own pop-up work, so shows and hides happen in the order they were asked for, and,
// when asked from inside the hook callback, only after the callback has passed the key on. Without
// a hook thread it runs at once on the calling thread. Any thread; never with the HookState lock
// held.
void run_popup_work(std::function<void()> work);

// Hides the pop-up for a caller that has just dropped the pending match (the foreground watch, on
// the main thread). The hide runs on the hook thread in order with the key handler's pop-up work,
// and is skipped when by then a newer match is pending: that match was made after the drop and
// its own show is queued or done. Any thread; never with the HookState lock held.
void hide_popup_after_drop();

// The hook procedure's work for one event: key-downs (WM_KEYDOWN, WM_SYSKEYDOWN) go to
// handle_key_down; everything else is left alone. The platform passes every event on afterwards.
void keyboard_hook_proc(const platform::LowLevelKeyEvent& event);

// The character of a virtual key on a US layout, or none. Only Shift is consulted.
std::optional<char> vk_to_char(std::uint32_t virtual_key, bool shift);
// The same, reading Shift from the calling thread's key state.
std::optional<char> vk_to_char(std::uint32_t virtual_key);

// Tab, line feed, carriage return or space: the characters of the commit keys.
bool is_commit_char(char c);

// The key handler. Returns nothing; failures are printed and the key behaves as if nothing matched.
// What it uses, all process-wide: the hook state (and through it the database connection, for a
// sensitive replacement), the desktop (foreground window, caret, window styles), the input
// (key state and typing), the password-detection thread, the pop-up (start_hook_thread's), the clock and the
// console. Tests replace each through its Scoped... type.
void handle_key_down(std::uint32_t virtual_key);

// Whether the focused field is a password field: the password style of the foreground window or of
// its focused control, else UI Automation's answer (cached per caret window for 2 s within one
// foreground window and focus; awaited for at most 10 ms). Any thread; takes no HookState lock.
bool is_password_field();

// Where the pop-up should point: UI Automation's caret (cached 120 ms, awaited 20 ms), else the
// system caret of the foreground thread, else the last good point for the same window (1.5 s),
// else the mouse pointer. None when even the pointer cannot be had.
std::optional<platform::Point> locate_caret(std::string_view trigger);

// A floating-point screen coordinate rounded to the nearest integer, saturating at the 32-bit
// limits (NaN gives 0).
std::int32_t round_saturating(double v);

}  // namespace qv
