// The low-level keyboard hook and the dedicated thread that owns it.
// Windows: WH_KEYBOARD_LL installed with SetWindowsHookExW on a thread of its own that does nothing
// but pump its messages, so that no other work of the program can delay a keystroke.
// Linux: the in-memory desktop, where tests press keys.
// Tests install their own KeyboardHook through ScopedKeyboardHook.
#pragma once

#include <cstdint>
#include <functional>

#include "core/error.h"
#include "core/injected.h"

namespace qv::platform {

// One event of the desktop's keyboard as the hook sees it.
struct LowLevelKeyEvent {
    enum class Message { KeyDown, SysKeyDown, KeyUp, SysKeyUp };
    Message message = Message::KeyDown;
    std::uint32_t virtual_key = 0;
    // The hardware scan code; for an injected Unicode character (virtual key 0xE7, the packet
    // key) the UTF-16 code unit.
    std::uint32_t scan_code = 0;
    // Inserted by a program (SendInput), this one included.
    bool injected = false;

    bool is_key_down() const { return message == Message::KeyDown || message == Message::SysKeyDown; }
};

// What the hook thread runs. Every function is called on the hook thread.
struct HookThreadWork {
    // Runs first, before the hook is installed: windows the hook thread must own (the pop-up).
    // A failure ends the thread and is what start() returns.
    std::function<Status()> on_start;
    // Called for every keyboard event while the hook is installed, before the event is passed on
    // to the next hook. Nothing is ever swallowed. Runs inside the hook callback: it must return
    // quickly except when it types a replacement.
    std::function<void(const LowLevelKeyEvent&)> on_key;
    // Runs last, after the hook was removed (whether or not the removal succeeded), and also when
    // on_start succeeded but the hook could not be installed: it undoes on_start.
    std::function<void()> on_stop;
};

class KeyboardHook {
public:
    virtual ~KeyboardHook() = default;

    // Starts the hook thread: runs on_start, installs the hook, then pumps the thread's messages
    // until stop(). Returns once the thread is ready (success) or has ended with a failure (the
    // error of on_start, or "Failed to install keyboard hook" over the system's text). At most one
    // hook thread runs at a time: a second start() while one runs fails.
    virtual Status start(HookThreadWork work) = 0;

    // Asks the hook thread to remove the hook, run on_stop and end, and waits for it. Returns the
    // result of the removal ("Failed to remove keyboard hook" over the system's text). Stopping
    // when no thread runs succeeds and does nothing. Must not be called from the hook thread.
    virtual Status stop() = 0;

    // Whether a hook thread is running (started and not yet stopped).
    virtual bool running() = 0;

    // Whether the calling thread is the hook thread.
    virtual bool on_hook_thread() = 0;

    // Queues a task for the hook thread, which runs it once it is free: after what it is doing
    // now and, when posted from inside the hook callback, after that callback has returned. Tasks
    // run in the order they were posted, never inside a hook callback. This is how work on the
    // windows the hook thread owns reaches that thread from anywhere, and how the callback puts
    // off slow work until the key has been passed on. Returns false, and drops the task, when no
    // hook thread runs; tasks still queued when the thread stops are dropped. Any thread.
    virtual bool post_to_hook_thread(std::function<void()> task) = 0;
};

inline KeyboardHook& keyboard_hook() { return Injected<KeyboardHook>::get(); }
using ScopedKeyboardHook = Injected<KeyboardHook>::Scoped;

}  // namespace qv::platform
