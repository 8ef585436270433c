// The hook thread: a thread of its own that owns the low-level keyboard hook and the pop-up window,
// does nothing but pump its messages and run the key handler, and so is never starved by the rest
// of the program (network calls, modal windows, the main loop's timers). Everything else talks to
// the engine through the locked HookState.
//
// start_hook_thread and stop_hook_thread are called by the main thread (start-up and shutdown).
#pragma once

#include <functional>

#include "core/error.h"

namespace qv {

class Popup;

// The windows the hook thread owns: created on that thread before the hook is installed, and
// destroyed on it after the hook is removed.
struct HookThreadWindows {
    // Creates the pop-up window; a failure ends start-up.
    std::function<Status()> create;
    // Destroys what create made.
    std::function<void()> destroy;
    // The pop-up the key handler and the foreground watch drive (it must outlive every key); none:
    // the pop-up in use stays as it is.
    Popup* popup = nullptr;
};

// Starts the hook thread and waits until it is ready: the pop-up window exists and the hook is
// installed. Returns the failure of either (start-up then ends with it); no thread is left behind.
Status start_hook_thread(HookThreadWindows windows);

// Removes the hook, destroys the pop-up window and ends the thread, waiting for it. Returns the
// failure of the unhooking (shutdown then ends with it). Does nothing when no hook thread runs.
Status stop_hook_thread();

// Whether the calling thread is the hook thread (the pop-up's window procedure and anything that
// must not wait on itself can check).
bool on_hook_thread();

}  // namespace qv
