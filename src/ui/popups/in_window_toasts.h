// Toasts drawn inside the program's own Dear ImGui windows.
//
// The sign-in window runs modally on the main thread, so while it is open the main loop does not
// turn and the native toast pop-up (ui/popups/toast.h) would show nothing until the window closed;
// an update window is the window the user is looking at while it is open. A window of this kind
// holds an InWindowToastHost for its whole life and calls draw_toasts() at the start of every
// frame. While any such host exists in the process, the main loop leaves the toast channel alone
// and the hosts' windows take the toasts from it instead.
//
// The in-window toast list is process-wide: two windows open at once (the sign-in window on the
// main thread, an update window on its check's thread) draw the same toasts. At most three are
// drawn at a time, oldest on top; each is drawn for four seconds from the frame that first drew
// it, and the next waiting one takes its place. When the last host goes, toasts not yet drawn go
// back to the front of the channel, so the main loop shows them; none is lost.
#pragma once

#include <cstddef>
#include <vector>

#include "core/toast_channel.h"

namespace qv {

inline constexpr std::size_t kMaxInWindowToasts = 3;

// Held by a window that draws toasts, for as long as the window is open. Any thread.
class InWindowToastHost {
public:
    InWindowToastHost();
    ~InWindowToastHost();
    InWindowToastHost(const InWindowToastHost&) = delete;
    InWindowToastHost& operator=(const InWindowToastHost&) = delete;
};

// Whether a window holding an InWindowToastHost is open anywhere in the process.
bool in_window_toast_host_open();

// One step of the list: while a host is open, takes every toast waiting in the channel into the
// list, drops the toasts drawn for four seconds, and returns those to draw now (at most three,
// oldest first), counting their four seconds from now when they are drawn for the first time.
// Empty while no host is open. Any thread; takes the list's own short lock.
std::vector<Toast> in_window_toasts_to_draw();

// Draws the in-window toast list in the current ImGui context: near the lower right corner of the
// window, above everything else the window draws, never taking the focus or a click. Call it
// first in each frame of a window that holds an InWindowToastHost, on that window's thread.
void draw_toasts();

// Tests: forgets the list (hosts stay counted).
void reset_in_window_toasts_for_testing();

}  // namespace qv
