// The pop-up overlay: a small borderless top-most window near the text caret that previews the
// pending match (the replacement, or its masked form when sensitive) without ever taking the focus.
// A click on its text types the replacement from a short-lived thread; a click on its close box
// drops the match.
//
// Threads: the window is created on, and its paint and mouse handlers run on, the keyboard hook's
// thread; show_overlay and hide_overlay run there too, never with the hook-state lock held: the
// key handler and the main loop's foreground watch hand their pop-up work to that thread
// (run_popup_work), which runs it after the hook callback has returned, in the order asked.
//
// Every value of OverlayState has its own lock, taken only around its access; show_overlay holds
// the lock of `window` while it records the others one by one, and nothing takes `window` while
// holding another of them. No overlay lock is held across a call into the window system, since
// such a call may run the pop-up's window procedure at once on the same thread. A broken lock (other than those of `icon`, `last_caret_point` and the
// click's reading of the pending match, which are tolerated) prints
// "Warning: Mutex lock failed (poisoned) in overlay handler: <cause>" and ends the process with
// "Critical overlay mutex poisoned - cannot continue".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/lock.h"
#include "core/secret.h"
#include "engine/hook.h"
#include "platform/desktop.h"
#include "platform/popup_window.h"
#include "core/lock.h"

namespace qv {

inline constexpr std::string_view kOverlayClassName = "RuxoQuorvellaneOverlay";
inline constexpr std::string_view kOverlayWindowTitle = "Quorvellane Overlay";
inline constexpr std::int32_t kOverlayCreateWidth = 500;
inline constexpr std::int32_t kOverlayCreateHeight = 40;
inline constexpr std::uint8_t kOverlayAlpha = 230;
inline constexpr std::int32_t kOverlayInitialWidth = 300;
inline constexpr std::int32_t kOverlayMinWidth = 100;
inline constexpr std::int32_t kOverlayMaxWidth = 500;
inline constexpr std::int32_t kOverlayMinHeight = 40;
// A caret point recorded for a window is reused for that same window only this long.
inline constexpr std::chrono::milliseconds kCaretPointTrust{1500};

struct CaretPointRecord {
    platform::WindowHandle window = platform::kNoWindow;
    platform::Point point;
    std::chrono::steady_clock::time_point recorded_at;
};

struct OverlayState {
    Guarded<std::optional<platform::WindowHandle>> window;
    Guarded<std::optional<platform::IconHandle>> icon;  // 16 x 16, built by the first paint that can
    Guarded<std::string> shown_text;
    Guarded<std::optional<std::string>> pending_trigger;
    // The plain replacement (never masked); wiped when cleared.
    Guarded<std::optional<SecretString>> pending_replacement;
    // Whether the shown match is sensitive, so the typing thread keeps a secret out of its messages.
    Guarded<bool> pending_sensitive{false};
    Guarded<std::optional<std::string>> placement_trigger;
    Guarded<std::optional<platform::Point>> caret_anchor;
    // The foreground window when the match was shown; the main loop's foreground watch reads it.
    Guarded<std::optional<platform::WindowHandle>> target_window;
    Guarded<std::int32_t> width{kOverlayInitialWidth};
    Guarded<std::int32_t> height{kOverlayMinHeight};
    Guarded<bool> close_hovered{false};
    Guarded<bool> close_pressed{false};
    // Written even when its lock was found broken.
    Guarded<std::optional<CaretPointRecord>> last_caret_point;
};

// The process-wide state, created on first use and kept until the process ends.
OverlayState& overlay_state();

// What a click on the pop-up does outside the pop-up itself. The defaults are the hook state's
// clear_pending_popup and the typing module's send_popup_replacement; tests replace them.
struct OverlayActions {
    std::function<void()> clear_pending_popup;
    // Runs on its own short-lived thread, which is not joined.
    std::function<void(std::string trigger, SecretString replacement, bool is_sensitive)> send_popup_replacement;
};
class ScopedOverlayActions {
public:
    explicit ScopedOverlayActions(OverlayActions actions);
    ~ScopedOverlayActions();
    ScopedOverlayActions(const ScopedOverlayActions&) = delete;
    ScopedOverlayActions& operator=(const ScopedOverlayActions&) = delete;

private:
    OverlayActions previous_;
};

// Registers the class "RuxoQuorvellaneOverlay" (arrow cursor) and creates the hidden window
// "Quorvellane Overlay" (500 x 40, alpha 230), storing it in `window`. Fails when the arrow cursor
// or the window cannot be had (start-up then ends with the error); a failure to set the alpha is
// ignored. Call on the thread that will own the window (the hook thread).
Status create_overlay_window();

// Takes the window out of `window` and destroys it (its result is not looked at). Call on the
// window's own thread.
void destroy_overlay_window();

// Records the match and shows the pop-up near the caret point without activating it. Does no
// drawing: the size is estimated here and the next paint corrects the height. Without a window
// nothing is shown.
void show_overlay(std::string_view shown_text, std::string_view trigger, const SecretString& replacement,
                  platform::Point caret, bool is_sensitive);

// Hides the pop-up and clears the match-related state; without a window it only clears the state.
void hide_overlay();

// The foreground window the shown match was recorded for; an error when its lock is broken
// (the foreground watch then skips its check).
Result<std::optional<platform::WindowHandle>> overlay_target_window();

// --- Geometry and measuring rules (pure).

// The pop-up width for a text: its longest line (split at line feeds, a carriage return before a
// line feed removed; the last of equally long lines) counted as 14 pixels per character at or
// above U+1F000 and 7 for the others, plus 76, within 100..500.
std::int32_t overlay_width_for(std::string_view shown_text);
// The estimated height: 13 pixels per row plus 16, at least 40, with rows = the text's byte length
// divided by ((width - 52) / 7) in single precision, rounded up, at least 1.
std::int32_t overlay_height_for(std::string_view shown_text, std::int32_t width);
// The top-left corner for a pop-up of that size near the caret on a screen of that size: left of
// the caret by 8 pixels per trigger character, above the caret (below it when too close to the top),
// kept inside the screen's right and bottom edges with a 10-pixel margin, and at least 10 from the
// left edge.
platform::Point overlay_position_on_screen(platform::Point caret, std::string_view trigger, std::int32_t width,
                                           std::int32_t height, platform::Size screen);
// The same on the primary screen (platform::desktop().screen_size()).
platform::Point overlay_position(platform::Point caret, std::string_view trigger, std::int32_t width,
                                 std::int32_t height);

// --- Caret points used to place the pop-up (called by the key handler's caret search).

// True when a caret point is to be distrusted: for triggers of 2 or more characters, a point
// within 2 pixels of the screen origin, or less than 3 pixels from the window's client origin in
// x or in y. A single-character trigger never rejects a point.
bool is_caret_at_client_origin(std::size_t trigger_chars, platform::WindowHandle window, platform::Point point);
// Records (window, point, now) as the last good caret point when the window is not null; returns
// the point in any case.
platform::Point cache_caret_point(platform::WindowHandle window, platform::Point point);
// The last good caret point when it was recorded for this same window at most 1.5 s ago.
std::optional<platform::Point> recent_caret_point(platform::WindowHandle window);

// --- The window procedure's two halves, given to the window class.

// WM_PAINT: background, border, icon, text and close box; corrects the height to the measured text.
void overlay_paint(platform::WindowHandle window, platform::PaintSurface& surface);
// Mouse movement, leaving, and left button down/up (hover, close box, click on the text).
void overlay_mouse_event(platform::WindowHandle window, const platform::MouseEvent& event);

// Whether the system is in dark mode, as the pop-ups probe it: the theme library's
// "ShouldAppsUseDarkMode", else the current user's "AppsUseLightTheme" (a REG_DWORD of 0 means
// dark; any other value light; a missing key, a failed read or another type means dark).
bool popup_dark_mode();

// Tests only: every value back to its initial state (window and icon forgotten, not destroyed).
void reset_overlay_state_for_testing();

// The engine's pop-up: the key handler and the foreground watch drive the overlay through it. The
// shell hands the one instance to the engine (use_popup) before the hook thread starts.
class OverlayPopup final : public Popup {
public:
    void show(std::string_view shown_text, std::string_view trigger, const SecretString& replacement,
              platform::Point caret, bool is_sensitive) override;
    void hide() override;
    bool is_caret_at_client_origin(std::size_t trigger_chars, platform::WindowHandle window,
                                   platform::Point point) override;
    platform::Point cache_caret_point(platform::WindowHandle window, platform::Point point) override;
    std::optional<platform::Point> recent_caret_point(platform::WindowHandle window) override;
    std::optional<platform::WindowHandle> target_window() override;
};

}  // namespace qv
