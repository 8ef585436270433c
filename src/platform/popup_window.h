// Small borderless pop-up windows (the pre-view pop-up, toasts): a window class with callbacks, a
// layered top-most tool window that never takes the focus, and painting through a draw list.
//
// Painting is split so that layout decisions stay portable and testable: the class's paint
// callback receives a PaintSurface that can measure text the way the platform draws it, and fills
// the surface's draw list; the platform then executes the list. Windows: RegisterClassExW,
// CreateWindowExW (WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, WS_POPUP),
// SetLayeredWindowAttributes and GDI. Linux: an in-memory stand-in that records what is shown and
// where, and lets tests paint, move the mouse and click.
//
// Threads: a window belongs to the thread that created it; its callbacks run on that thread while
// it pumps messages. show/hide/place may be called from any thread and never wait for the owning
// thread (so a caller holding a lock that the owning thread wants cannot deadlock). destroy_window
// must be called on the owning thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/injected.h"
#include "platform/desktop.h"

namespace qv::platform {

// A colour as Windows writes it: 0x00BBGGRR.
using Colour = std::uint32_t;

// An icon made by create_icon; 0 is "no icon". Icons live until the process ends.
using IconHandle = std::uintptr_t;
inline constexpr IconHandle kNoIcon = 0;

// Text format flags, with the values of DrawTextW's DT_ flags.
namespace text_format {
inline constexpr unsigned kWordBreak = 0x0010;  // DT_WORDBREAK
inline constexpr unsigned kNoPrefix = 0x0800;   // DT_NOPREFIX: '&' is drawn, never a mnemonic
}  // namespace text_format

struct FontSpec {
    std::int32_t height = -12;  // as CreateFontW takes it: negative is the character height
    std::int32_t weight = 400;
    std::string face;
    std::uint8_t quality = 5;   // CLEARTYPE_QUALITY
    friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

// One drawing step. Colours are 0x00BBGGRR.
struct FillRectCommand {
    Rect rect;
    Colour fill = 0;
};
struct RoundRectCommand {  // RoundRect filled with `fill` and outlined with a 1-pixel pen
    Rect rect;
    std::int32_t ellipse_width = 0;
    std::int32_t ellipse_height = 0;
    Colour fill = 0;
    Colour border = 0;
};
struct TextCommand {  // transparent background
    Rect rect;
    std::string text;  // UTF-8
    Colour colour = 0;
    FontSpec font;
    unsigned format = 0;
};
struct IconCommand {
    IconHandle icon = kNoIcon;
    std::int32_t x = 0, y = 0, width = 16, height = 16;
};
struct LineCommand {  // 1-pixel solid pen
    Point from;
    Point to;
    Colour colour = 0;
};
using DrawCommand = std::variant<FillRectCommand, RoundRectCommand, TextCommand, IconCommand, LineCommand>;
using DrawList = std::vector<DrawCommand>;

// Given to a paint callback; valid only during the callback.
class PaintSurface {
public:
    virtual ~PaintSurface() = default;
    // The height the text takes when drawn with this font and format inside `bounds` (DrawTextW
    // with DT_CALCRECT); at most 2^31 - 1 UTF-16 units are measured.
    virtual std::int32_t measure_text(const FontSpec& font, std::string_view text, Rect bounds, unsigned format) = 0;

    DrawList commands;  // executed in order once the callback returns
};

enum class MouseAction { Move, Leave, LeftDown, LeftUp };
struct MouseEvent {
    MouseAction action = MouseAction::Move;
    // Client coordinates as unsigned 16-bit numbers (the low and high words of the message's
    // second parameter); 0 for Leave.
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct PopupClass {
    std::string name;
    bool arrow_cursor = true;  // otherwise no class cursor
    // Each may be empty. They run on the window's thread; they must not destroy the window.
    std::function<void(WindowHandle, PaintSurface&)> paint;
    std::function<void(WindowHandle, const MouseEvent&)> mouse;
    std::function<void(WindowHandle, unsigned timer_id)> timer;
};

class PopupWindows {
public:
    virtual ~PopupWindows() = default;

    // Registers the class (CS_HREDRAW | CS_VREDRAW, no icon, no background brush, the module's
    // instance). Fails only when the module handle or the arrow cursor cannot be had; a refused
    // registration (a class of that name already registered) is not reported, since creating a
    // window of an unusable class fails anyway.
    virtual Status register_class(const PopupClass& cls) = 0;
    // A hidden layered top-most tool pop-up of the class at (0, 0) with the given size, which
    // never takes activation.
    virtual Result<WindowHandle> create_popup_window(std::string_view class_name, std::string_view title,
                                                     std::int32_t width, std::int32_t height) = 0;
    // Constant alpha for the whole window (SetLayeredWindowAttributes with LWA_ALPHA).
    virtual Status set_alpha(WindowHandle window, std::uint8_t alpha) = 0;
    // Moves and sizes the window, top-most, without activating it (SetWindowPos with HWND_TOPMOST
    // and SWP_NOACTIVATE).
    virtual Status place_topmost(WindowHandle window, Rect outer) = 0;
    // Shows without activating (SW_SHOWNA) / hides (SW_HIDE).
    virtual void show_no_activate(WindowHandle window) = 0;
    virtual void hide(WindowHandle window) = 0;
    virtual bool is_visible(WindowHandle window) = 0;
    // The window's outer rectangle in screen pixels (GetWindowRect).
    virtual Result<Rect> window_rect(WindowHandle window) = 0;
    // Asks for a repaint without erasing (InvalidateRect).
    virtual void invalidate(WindowHandle window) = 0;
    // Asks for one Leave event when the pointer leaves the window (TrackMouseEvent, TME_LEAVE).
    virtual void track_mouse_leave(WindowHandle window) = 0;
    virtual Status set_timer(WindowHandle window, unsigned timer_id, unsigned period_ms) = 0;
    virtual void kill_timer(WindowHandle window, unsigned timer_id) = 0;
    // DestroyWindow; call on the window's own thread.
    virtual Status destroy_window(WindowHandle window) = 0;

    // An icon from 32-bit pixels in blue-green-red-alpha order, rows top to bottom, with a mask of
    // zeros (CreateIconIndirect).
    virtual Result<IconHandle> create_icon(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& bgra) = 0;

    // The theme library's "ShouldAppsUseDarkMode" export, looked up by name and called; none when
    // the library (uxtheme.dll) or the export cannot be had.
    virtual std::optional<bool> uxtheme_should_apps_use_dark_mode() = 0;
};

inline PopupWindows& popup_windows() { return Injected<PopupWindows>::get(); }
using ScopedPopupWindows = Injected<PopupWindows>::Scoped;

}  // namespace qv::platform
