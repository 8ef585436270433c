// What the expansion engine asks of the desktop: the foreground window, the keyboard focus and
// the caret of a GUI thread, window styles and client coordinates, the mouse pointer, the screen
// size, and UI Automation (is the focused element a password field, where is its caret).
// Windows: user32 and UI Automation through COM. Linux: the in-memory desktop used by tests.
// Tests install their own Desktop through ScopedDesktop.
//
// Every call may be made from any thread, except open_ui_automation() and the objects it returns:
// those belong to the one thread that opened them (the password-detection thread), which must also
// destroy them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/injected.h"

namespace qv::platform {

// A window handle as a number; 0 is "no window". Only compared and handed back to the desktop.
using WindowHandle = std::uintptr_t;
inline constexpr WindowHandle kNoWindow = 0;

// The edit-control style bit that marks a password field.
inline constexpr std::uint32_t kEsPassword = 0x20;

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend constexpr bool operator==(const Point&, const Point&) = default;
};

struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

struct Size {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// What GetGUIThreadInfo reports about a thread: its keyboard-focus window, its caret window and
// the caret's rectangle in the caret window's client coordinates. Null handles are kNoWindow.
struct GuiThreadInfo {
    WindowHandle focus = kNoWindow;
    WindowHandle caret = kNoWindow;
    Rect caret_rect;
};

// A rectangle as UI Automation reports it: screen pixels, floating point.
struct UiaRect {
    double left = 0, top = 0, width = 0, height = 0;
};

// The element that has the keyboard focus, as UI Automation sees it. Owned by, and used only on,
// the thread that opened the UiAutomation it came from.
class UiaElement {
public:
    virtual ~UiaElement() = default;
    // The element's IsPassword property; none when the property cannot be read.
    virtual std::optional<bool> is_password() = 0;
    // The bounding rectangles of the caret range of the element's TextPattern2, as the flat array
    // of doubles UI Automation returns (left, top, width, height per rectangle). None when the
    // element has no TextPattern2, the caret range or its rectangles cannot be had, or a step
    // gives a null result.
    virtual std::optional<std::vector<double>> caret_range_rectangles() = 0;
    // The element's bounding rectangle; none when it cannot be read.
    virtual std::optional<UiaRect> bounding_rectangle() = 0;
};

// One UI Automation client inside the calling thread's COM apartment. Destroying it releases the
// automation object and leaves the apartment, on the thread that opened it.
class UiAutomation {
public:
    virtual ~UiAutomation() = default;
    // The focused element; the error carries the system's text (an HRESULT) when there is none.
    virtual Result<std::unique_ptr<UiaElement>> focused_element() = 0;
};

// Why UI Automation could not be opened on this thread.
struct UiaOpenFailure {
    enum class Stage { ComApartment, AutomationObject } stage = Stage::ComApartment;
    std::string error;  // the system's text for the failure
};

using UiaOpen = std::variant<std::unique_ptr<UiAutomation>, UiaOpenFailure>;

class Desktop {
public:
    virtual ~Desktop() = default;

    // GetForegroundWindow; kNoWindow when there is none.
    virtual WindowHandle foreground_window() = 0;
    // The thread that created the window (GetWindowThreadProcessId); 0 when it cannot be had.
    virtual std::uint32_t window_thread(WindowHandle window) = 0;
    // GetGUIThreadInfo for a thread; thread 0 is the foreground thread. None when the call fails.
    virtual std::optional<GuiThreadInfo> gui_thread_info(std::uint32_t thread_id) = 0;
    // The window's style (GetWindowLongW with GWL_STYLE); none when the window is gone.
    virtual std::optional<std::uint32_t> window_style(WindowHandle window) = 0;
    // The window's class name (GetClassNameW), ASCII case kept; none when it cannot be had.
    virtual std::optional<std::string> window_class_name(WindowHandle) { return std::nullopt; }
    // ClientToScreen of a client point of the window; none when the call fails.
    virtual std::optional<Point> client_to_screen(WindowHandle window, Point client) = 0;
    // GetClientRect of the window; none when the call fails.
    virtual std::optional<Rect> client_rect(WindowHandle window) = 0;
    // The mouse pointer in screen pixels (GetCursorPos); none when the call fails.
    virtual std::optional<Point> cursor_position() = 0;
    // The primary screen's size in pixels (SM_CXSCREEN, SM_CYSCREEN).
    virtual Size screen_size() = 0;

    // Opens UI Automation for the calling thread (joins a single-threaded COM apartment and
    // creates the automation object). Call only from the thread that will use and destroy it.
    virtual UiaOpen open_ui_automation() = 0;
    // Gives the calling thread a name that debuggers show; failures are ignored.
    virtual void name_current_thread(std::string_view name) = 0;
};

inline Desktop& desktop() { return Injected<Desktop>::get(); }
using ScopedDesktop = Injected<Desktop>::Scoped;

}  // namespace qv::platform
