/*
 * Adapts the caller's window callbacks and the key handler to platform::keyboard_hook():
 * start_hook_thread() moves both callbacks into one work object beside the handler, while the
 * other two functions only forward.
 */
#include "hook_thread.h"

#include "hook.h"
#include "platform/keyboard_hook.h"

namespace qv {

Status start_hook_thread(HookThreadWindows windows) {
    platform::HookThreadWork work;
    work.on_start = std::move(windows.create);
    work.on_key = [](const platform::LowLevelKeyEvent& event) { keyboard_hook_proc(event); };
    work.on_stop = std::move(windows.destroy);
    return platform::keyboard_hook().start(std::move(work));
}

Status stop_hook_thread() { return platform::keyboard_hook().stop(); }

bool on_hook_thread() { return platform::keyboard_hook().on_hook_thread(); }

}  // namespace qv
