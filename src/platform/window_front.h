// Raising one of the program's own top-level windows above other programs' windows, found by its
// title: used when something the user waits for arrives while another program (the browser) is in
// front. Windows: FindWindowW, ShowWindow, AttachThreadInput, BringWindowToTop, SetForegroundWindow
// and SetWindowPos. Linux has no window system: no window is ever found. Tests replace the service
// for a scope (ScopedWindowFront) with MemoryWindowFront (platform/fake/memory_window_front.h).
#pragma once

#include <string_view>

#include "core/injected.h"

namespace qv::platform {

class WindowFront {
public:
    virtual ~WindowFront() = default;
    // Looks for a top-level window titled exactly `title`; when there is one, restores it if it is
    // minimised (else shows it), makes it the foreground window and puts it above every window
    // that is not top-most, and returns true. False, with nothing done, when no window has that
    // title. The outcome of the raise itself is not reported: the system may refuse the foreground.
    virtual bool bring_to_front(std::string_view title) = 0;
};

inline WindowFront& window_front() { return Injected<WindowFront>::get(); }
using ScopedWindowFront = Injected<WindowFront>::Scoped;

}  // namespace qv::platform
