/*
 * Shows a pending text replacement in a small topmost pop-up near the caret, and types it when its
 * text is clicked. create_overlay_window() has to succeed first, since show_overlay() does nothing
 * without a stored window. Showing records the match, estimates a size and places the window;
 * painting then measures the real text and corrects the height. A click on the text commits the
 * match on a separate thread, while the close box drops it, and hiding forgets it. The shared
 * OverlayState locks its fields one by one, and window calls that may re-enter the window
 * procedure are made with those locks released.
 */
#include "ui/popups/overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/clock.h"
#include "core/console.h"
#include "core/thread_guard.h"
#include "core/unicode_text.h"
#include "engine/hook_state.h"
#include "platform/app_icon.h"
#include "platform/registry.h"
#include "platform/theme_preference.h"
#include "engine/typing.h"
#include "ui/window_registry.h"
#include "platform/rgba_image.h"

namespace qv {

using platform::IconHandle;
using platform::Point;
using platform::Rect;
using platform::WindowHandle;

namespace {

// Pop-up layout, in client pixels.
constexpr std::int32_t kCloseBoxLeftFromRight = 28;
// Both horizontal edges are distances from the right side: in a pop-up 200 wide the box covers x
// from 172 to 192.
constexpr std::int32_t kCloseBoxRightFromRight = 8;
constexpr std::int32_t kCloseBoxTop = 8;
constexpr std::int32_t kCloseBoxBottom = 28;
constexpr std::int32_t kTextLeft = 36;
// Larger than the 28 of the close box's left edge, so the text ends 12 pixels before the box.
constexpr std::int32_t kTextRightMargin = 40;
constexpr std::int32_t kTextTop = 8;
constexpr std::int32_t kIconX = 12;
constexpr std::int32_t kIconSize = 16;
// Bottom of the rectangle handed to the text measurement, far below a usual pop-up so that the
// height comes from the text.
constexpr std::int32_t kMeasureBottom = 1000;
constexpr std::int32_t kScreenMargin = 10;


struct PopupColours {
    platform::Colour background, border, text, close_fill, cross;
};
// The pop-up contrasts with the system's mode: light on a dark system, dark on a light one.
constexpr PopupColours kColoursDarkSystem{0xF3F3F3, 0xD0D0D0, 0x000000, 0xE0E0E0, 0x000000};
constexpr PopupColours kColoursLightSystem{0x2D2D30, 0x404040, 0xFFFFFF, 0x3F3F41, 0x000000};

// Used for both measuring and drawing in overlay_paint(); two different fonts would make the
// measured height wrong.
platform::FontSpec popup_font() { return platform::FontSpec{-12, 400, "Segoe UI Variable", 5}; }
// Word-wrapped like the measurement; '&' is shown as typed rather than taken as a mnemonic prefix.
constexpr unsigned kTextFormat = platform::text_format::kWordBreak | platform::text_format::kNoPrefix;

// std::_Exit ends the process at once, without running destructors or exit handlers that might
// need the broken state.
[[noreturn]] void overlay_lock_failed(const Error& error) {
    print_err("Warning: Mutex lock failed (poisoned) in overlay handler: " + error.message());
    print_err("Critical overlay mutex poisoned - cannot continue");
    std::_Exit(EXIT_FAILURE);
}

// The overlay's values are small; a broken lock means the pop-up's state can no longer be trusted
// on the thread that runs the keyboard hook, so the program ends.
template <class T>
typename Guarded<T>::Locked must_lock(Guarded<T>& value) {
    // The returned object holds the lock for as long as it lives, so callers keep it in a narrow
    // scope.
    auto locked = value.lock();
    if (!locked.ok()) overlay_lock_failed(locked.error());
    return std::move(locked).value();
}

// Returns a copy and lets go of the lock, so the caller may make window calls afterwards. Two
// reads in a row are not one snapshot: another thread may write between them.
template <class T>
T read(Guarded<T>& value) {
    auto locked = must_lock(value);
    return *locked;
}

template <class T, class U>
void write(Guarded<T>& value, U&& v) {
    auto locked = must_lock(value);
    *locked = std::forward<U>(v);
}

// Brings a 64-bit result back into 32 bits without wrapping: 2147483647 + 100 becomes 2147483647.
std::int32_t saturate(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Guards current_actions(), which ScopedOverlayActions swaps while clicks may be reading it.
std::mutex& actions_mutex() {
    static std::mutex m;
    return m;
}
OverlayActions& current_actions() {
    static OverlayActions actions{
        [] { clear_pending_popup(); },
        [](std::string trigger, SecretString replacement, bool is_sensitive) {
            send_popup_replacement(std::move(trigger), std::move(replacement), is_sensitive);
        },
    };
    return actions;
}
// The copy lets callers run an action after the mutex is released, so the action may itself take
// that mutex.
OverlayActions actions_copy() {
    std::lock_guard l(actions_mutex());
    return current_actions();
}

// Edges count as inside. The test uses the same constants as the painted box, so what lights up is
// what reacts.
bool over_close_box(std::int32_t x, std::int32_t y, std::int32_t width) {
    return x >= width - kCloseBoxLeftFromRight && x <= width - kCloseBoxRightFromRight && y >= kCloseBoxTop &&
           y <= kCloseBoxBottom;
}

// kTextTop serves as the bottom margin too: at 200 x 48 the area is x 36 to 160 and y 8 to 40.
bool over_text(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    return x >= kTextLeft && x <= width - kTextRightMargin && y >= kTextTop && y <= height - kTextTop;
}

// The sums are made in 64 bits, since a corner near the 32-bit limit plus a width would overflow.
Rect rect_at(Point corner, std::int32_t width, std::int32_t height) {
    return Rect{corner.x, corner.y, saturate(std::int64_t{corner.x} + width), saturate(std::int64_t{corner.y} + height)};
}

// The 16 x 16 icon from the embedded application icon; none when it cannot be decoded or made.
std::optional<IconHandle> build_popup_icon() {
    auto image = platform::app_icon().decode_largest();
    if (!image.ok()) return std::nullopt;
    platform::RgbaImage small = image->width == kIconSize && image->height == kIconSize
                                    ? std::move(image).value()
                                    : platform::scale_rgba(*image, kIconSize, kIconSize);
    auto icon = platform::popup_windows().create_icon(kIconSize, kIconSize, platform::rgba_to_bgra(small));
    if (!icon.ok() || *icon == platform::kNoIcon) return std::nullopt;
    return *icon;
}

// Forgets the pending match, where it was to be shown, and the pointer's state on the close box.
void forget_pending_match(OverlayState& s) {
    // The window, icon, shown text and size are left alone, as they belong to the pop-up rather
    // than to one match.
    write(s.pending_trigger, std::nullopt);
    write(s.pending_replacement, std::nullopt);
    write(s.target_window, std::nullopt);
    write(s.caret_anchor, std::nullopt);
    write(s.placement_trigger, std::nullopt);
    write(s.close_hovered, false);
    write(s.close_pressed, false);
    write(s.pending_sensitive, false);
}

}  // namespace

// Shared by the functions here that show, paint and handle the mouse; built on first use.
OverlayState& overlay_state() {
    static OverlayState state;
    return state;
}

// Installs the given actions and keeps the earlier ones for the destructor. Nested scopes must
// therefore end in reverse order, or an outer set would be restored too early.
ScopedOverlayActions::ScopedOverlayActions(OverlayActions actions) {
    std::lock_guard l(actions_mutex());
    previous_ = std::exchange(current_actions(), std::move(actions));
}
ScopedOverlayActions::~ScopedOverlayActions() {
    std::lock_guard l(actions_mutex());
    current_actions() = std::move(previous_);
}

// --- Geometry

std::int32_t overlay_width_for(std::string_view text) {
    // The longest line; lines end at line feeds, and a carriage return before one belongs to the
    // line ending. Text with no line (empty) counts as itself.
    std::string_view longest = text;
    std::size_t longest_chars = 0;
    bool any_line = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        // Only a carriage return directly before a line feed is dropped; one at the very end of
        // the text stays part of its line.
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        const std::size_t chars = utf8_length(line);
        // Lines are compared by character count, not by width, and of equally long lines the last
        // wins.
        if (!any_line || chars >= longest_chars) {
            longest = line;
            longest_chars = chars;
            any_line = true;
        }
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    // Equal to kTextLeft + kTextRightMargin, the room beside the text.
    std::int64_t width = 76;
    // The loop has no step of its own because decode_utf8_at moves i past each character. "hello"
    // gives 76 + 5 * 7 = 111 before the clamp; code points from 0x1F000 up, where most emoji lie,
    // count double.
    for (std::size_t i = 0; i < longest.size();) width += decode_utf8_at(longest, i) >= 0x1F000 ? 14 : 7;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(width, kOverlayMinWidth, kOverlayMaxWidth));
}

std::int32_t overlay_height_for(std::string_view text, std::int32_t width) {
    // A first estimate from bytes, not characters, which overlay_paint() later replaces with a
    // measured height. At width 262 a row holds 210 / 7 = 30 bytes, so 70 bytes make 3 rows and 13
    // * 3 + 16 = 55 pixels.
    const float bytes_per_row = static_cast<float>(width - 52) / 7.0f;
    float rows = std::ceil(static_cast<float>(text.size()) / bytes_per_row);
    if (!(rows >= 1.0f)) rows = 1.0f;  // also catches NaN from a degenerate width
    // The cap comes before the cast, because converting an infinite or huge float to an integer is
    // undefined. A width of 52 divides by zero and gives infinity for text that is not empty.
    const std::int64_t whole_rows = rows > 1e8f ? 100'000'000 : static_cast<std::int64_t>(rows);
    return saturate(std::max<std::int64_t>(13 * whole_rows + 16, kOverlayMinHeight));
}

// Prefers a place above the caret, starting about where the trigger began. For a caret at (500,
// 400), a trigger of 4 characters, a 200 x 50 pop-up and a 1920 x 1080 screen, the corner is (468,
// 342).
Point overlay_position_on_screen(Point caret, std::string_view trigger, std::int32_t width, std::int32_t height,
                                 platform::Size screen) {
    std::int64_t x = std::int64_t{caret.x} - 8 * static_cast<std::int64_t>(utf8_length(trigger));
    if (x + width > screen.width) x = std::int64_t{screen.width} - width - kScreenMargin;
    std::int64_t y = std::int64_t{caret.y} - height - 8;
    // Too close to the top, so it goes below the caret: with the caret at y 40 and a height of 50,
    // y is -18 and becomes 65.
    if (y < kScreenMargin) y = std::int64_t{caret.y} + 25;
    if (y + height > screen.height) y = std::int64_t{screen.height} - height - kScreenMargin;
    // Applied after the right-edge correction, so for a pop-up wider than the screen the left
    // margin wins.
    x = std::max<std::int64_t>(x, kScreenMargin);
    return Point{saturate(x), saturate(y)};
}

Point overlay_position(Point caret, std::string_view trigger, std::int32_t width, std::int32_t height) {
    return overlay_position_on_screen(caret, trigger, width, height, platform::desktop().screen_size());
}

// --- Caret points

bool is_caret_at_client_origin(std::size_t trigger_chars, WindowHandle window, Point point) {
    // For a trigger of fewer than two characters no point is judged to be at the origin.
    if (trigger_chars < 2) return false;
    if (std::llabs(point.x) <= 2 && std::llabs(point.y) <= 2) return true;
    if (window == platform::kNoWindow) return false;
    auto& desktop = platform::desktop();
    if (!desktop.client_rect(window)) return false;
    auto origin = desktop.client_to_screen(window, Point{0, 0});
    if (!origin) return false;
    return std::llabs(std::int64_t{point.x} - origin->x) < 3 || std::llabs(std::int64_t{point.y} - origin->y) < 3;
}

// Hands the point back unchanged, so a caller can record and use it in one expression. There is a
// single record: a point for another window replaces the previous one.
Point cache_caret_point(WindowHandle window, Point point) {
    if (window != platform::kNoWindow) {
        // A broken lock does not stop the recording: the value is a plain record, rewritten whole.
        auto access = overlay_state().last_caret_point.lock_even_if_broken();
        *access.locked = CaretPointRecord{window, point, clock().steady_now()};
    }
    return point;
}

std::optional<Point> recent_caret_point(WindowHandle window) {
    if (window == platform::kNoWindow) return std::nullopt;
    auto access = overlay_state().last_caret_point.lock_even_if_broken();
    const auto& record = *access.locked;
    if (!record || record->window != window) return std::nullopt;
    // A point exactly kCaretPointTrust old still counts; anything older is refused.
    if (clock().steady_now() - record->recorded_at > kCaretPointTrust) return std::nullopt;
    return record->point;
}

// --- Window lifetime

Status create_overlay_window() {
    auto& windows = platform::popup_windows();
    platform::PopupClass cls;
    cls.name = std::string(kOverlayClassName);
    cls.arrow_cursor = true;
    // Both callbacks are part of the class and so are in place before a window of that class
    // exists.
    cls.paint = overlay_paint;
    cls.mouse = overlay_mouse_event;
    QV_TRY_STATUS(windows.register_class(cls));
    auto window = windows.create_popup_window(kOverlayClassName, kOverlayWindowTitle, kOverlayCreateWidth,
                                              kOverlayCreateHeight);
    if (!window.ok()) return std::move(window).error();
    (void)windows.set_alpha(*window, kOverlayAlpha);
    // Stored last, so a failed registration or creation leaves no handle behind and show_overlay()
    // keeps returning early.
    write(overlay_state().window, std::optional<WindowHandle>(*window));
    return ok_status();
}

void destroy_overlay_window() {
    std::optional<WindowHandle> window;
    {
        auto locked = must_lock(overlay_state().window);
        // The handle is taken out before the window is destroyed, so later calls find none and a
        // second call does nothing.
        window = std::exchange(*locked, std::nullopt);
    }
    // Destroying sends the window its last messages; no overlay lock is held meanwhile.
    if (window) (void)platform::popup_windows().destroy_window(*window);
}

// --- Show and hide

void show_overlay(std::string_view shown_text, std::string_view trigger, const SecretString& replacement, Point caret,
                  bool is_sensitive) {
    OverlayState& s = overlay_state();
    WindowHandle window = platform::kNoWindow;
    std::int32_t width = 0;
    std::int32_t height = 0;
    {
        // Held until the whole match is recorded, so destroy_overlay_window() cannot take the
        // handle halfway through.
        auto locked = must_lock(s.window);
        if (!*locked) return;
        window = **locked;

        write(s.pending_trigger, std::optional<std::string>(trigger));
        write(s.pending_replacement, std::optional<SecretString>(replacement));
        write(s.pending_sensitive, is_sensitive);
        // Read before the pop-up is shown, so it names the window the user was in;
        // overlay_target_window() reports it.
        write(s.target_window, std::optional<WindowHandle>(platform::desktop().foreground_window()));
        write(s.caret_anchor, std::optional<Point>(caret));
        // The trigger is kept a second time for placement: with caret_anchor it lets
        // overlay_paint() work out the corner again once the real height is known.
        write(s.placement_trigger, std::optional<std::string>(trigger));
        write(s.shown_text, std::string(shown_text));

        // The width has to come first, since the height estimate depends on it.
        width = overlay_width_for(shown_text);
        write(s.width, width);
        height = overlay_height_for(shown_text, width);
        write(s.height, height);
    }

    // Moving and showing the window may run its window procedure at once on this thread (a paint
    // that reads the state), so no overlay lock is held across these calls.
    const Point corner = overlay_position(caret, trigger, width, height);
    auto& windows = platform::popup_windows();
    (void)windows.place_topmost(window, rect_at(corner, width, height));
    // Shown without activation, so the window being typed in keeps the keyboard focus.
    windows.show_no_activate(window);
}

void hide_overlay() {
    OverlayState& s = overlay_state();
    const std::optional<WindowHandle> window = read(s.window);
    if (window) platform::popup_windows().hide(*window);
    // Done even when there is no window. commit_pending_match() relies on having copied the match
    // before it comes here.
    forget_pending_match(s);
}

// Unlike must_lock(), a broken lock is returned as an error here and the program goes on.
Result<std::optional<WindowHandle>> overlay_target_window() {
    auto locked = overlay_state().target_window.lock();
    if (!locked.ok()) return std::move(locked).error();
    return **locked;
}

// --- Painting and the mouse

bool popup_dark_mode() { return platform::system_prefers_dark_mode(); }

void overlay_paint(WindowHandle, platform::PaintSurface& surface) {
    OverlayState& s = overlay_state();
    // Each value is copied out, so the placement call further down runs with these locks released.
    const std::string text = read(s.shown_text);
    const std::int32_t width = read(s.width);
    const std::int32_t height = read(s.height);

    // The icon is tolerated: a broken lock or a failed build only leaves this paint without it.
    std::optional<IconHandle> icon;
    if (auto locked = s.icon.lock(); locked.ok()) {
        // Built at the first paint and then kept. After a failed build the field is still empty,
        // so the next paint tries again.
        if (!**locked) **locked = build_popup_icon();
        icon = **locked;
    }

    const PopupColours& colours = popup_dark_mode() ? kColoursDarkSystem : kColoursLightSystem;
    // Fills the whole rectangle first, so the corners outside the rounded outline are painted as
    // well.
    surface.commands.push_back(platform::FillRectCommand{Rect{0, 0, width, height}, colours.background});
    surface.commands.push_back(
        platform::RoundRectCommand{Rect{0, 0, width, height}, 12, 12, colours.background, colours.border});

    const platform::FontSpec font = popup_font();
    const std::int32_t measured =
        surface.measure_text(font, text, Rect{kTextLeft, kTextTop, width - kTextRightMargin, kMeasureBottom}, kTextFormat);
    // Adds 8 pixels above and 8 below: text 32 high gives 48. The result is stored because
    // release_click() uses the height to test clicks on the text.
    const std::int32_t new_height = std::max(saturate(std::int64_t{measured} + 16), kOverlayMinHeight);
    write(s.height, new_height);

    if (const std::optional<WindowHandle> window = read(s.window)) {
        auto& windows = platform::popup_windows();
        // Placing the window can cause another paint; acting only on a different height ends that
        // cycle once the size fits.
        if (auto rect = windows.window_rect(*window); rect.ok() && rect->bottom - rect->top != new_height) {
            const auto anchor = read(s.caret_anchor);
            const auto placement_trigger = read(s.placement_trigger);
            // The corner is worked out again because a pop-up above the caret must move up as it
            // grows. Without an anchor, as after hiding, it stays where it is.
            const Point corner = anchor && placement_trigger
                                     ? overlay_position(*anchor, *placement_trigger, width, new_height)
                                     : Point{rect->left, rect->top};
            (void)windows.place_topmost(*window, rect_at(corner, width, new_height));
        }

        // Centres the text: height 40 with text 14 high gives (40 - 14 - 16) / 2 + 8 = 13, leaving
        // 13 above and 13 below.
        const std::int32_t top = (new_height - measured - 16) / 2 + kTextTop;
        if (icon && *icon != platform::kNoIcon) {
            surface.commands.push_back(
                platform::IconCommand{*icon, kIconX, top + (measured - kIconSize) / 2, kIconSize, kIconSize});
        }
        surface.commands.push_back(platform::TextCommand{Rect{kTextLeft, top, width - kTextRightMargin, top + measured},
                                                         text, colours.text, font, kTextFormat});

        // Added before the cross, so that the cross lies on top of the lit box.
        if (read(s.close_hovered) || read(s.close_pressed)) {
            surface.commands.push_back(platform::RoundRectCommand{
                Rect{width - kCloseBoxLeftFromRight, kCloseBoxTop, width - kCloseBoxRightFromRight, kCloseBoxBottom}, 4, 4,
                colours.close_fill, colours.border});
        }
        // The two strokes cross 18 pixels from the right and 18 from the top, the middle of the
        // close box.
        surface.commands.push_back(platform::LineCommand{Point{width - 22, 14}, Point{width - 14, 22}, colours.cross});
        surface.commands.push_back(platform::LineCommand{Point{width - 14, 14}, Point{width - 22, 22}, colours.cross});
    }
}

namespace {

// The close box lights while the mouse is over it; the window asks to hear when the mouse leaves.
void track_close_hover(OverlayState& s, WindowHandle window, const platform::MouseEvent& event) {
    auto& windows = platform::popup_windows();
    const bool over = over_close_box(event.x, event.y, read(s.width));
    bool changed = false;
    {
        auto hovered = must_lock(s.close_hovered);
        changed = *hovered != over;
        *hovered = over;
    }
    // Repaints only when the pointer crosses the box's edge, not on each move; the lock on
    // close_hovered is already released.
    if (changed) windows.invalidate(window);
    windows.track_mouse_leave(window);
}

// Types the pending match's replacement, on a thread of its own, after hiding the pop-up. Without a
// complete pending match (a broken lock here only means no action) nothing happens.
void commit_pending_match(OverlayState& s) {
    std::optional<std::string> trigger;
    std::optional<SecretString> replacement;
    bool sensitive = false;
    // The match is copied because hide_overlay() below clears these fields.
    if (auto l = s.pending_trigger.lock(); l.ok()) trigger = **l;
    if (auto l = s.pending_replacement.lock(); l.ok()) replacement = **l;
    if (auto l = s.pending_sensitive.lock(); l.ok()) sensitive = **l;
    if (!trigger || !replacement) return;

    // Hiding first also empties the pending match, so a second click finds nothing to type.
    hide_overlay();
    auto send = actions_copy().send_popup_replacement;
    if (!send) return;
    try {
        // The thread owns the action, trigger and replacement outright, as nothing waits for it
        // and the state may already hold another match. Typing on it leaves the window's thread
        // free.
        std::thread([send = std::move(send), t = std::move(*trigger), r = std::move(*replacement),
                     sensitive]() mutable {
            (void)run_guarded("Pop-up commit", [&] { send(std::move(t), std::move(r), sensitive); });
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the pop-up is already hidden and nothing is typed.
    }
}

// A click ends on the close box (the pending match is dropped and the pop-up hidden) or on the
// text (the pending match is typed); anywhere else it only releases the close box.
void release_click(OverlayState& s, WindowHandle window, const platform::MouseEvent& event) {
    // The place of the release alone decides what happens; close_pressed affects just the
    // painting.
    write(s.close_pressed, false);
    platform::popup_windows().invalidate(window);
    const std::int32_t width = read(s.width);
    const std::int32_t height = read(s.height);
    if (over_close_box(event.x, event.y, width)) {
        // The action is a copy and may be empty; the pop-up is hidden either way.
        if (auto clear = actions_copy().clear_pending_popup) clear();
        hide_overlay();
        return;
    }
    if (over_text(event.x, event.y, width, height)) commit_pending_match(s);
}

}  // namespace

// Entry point for the pop-up's mouse events, registered in create_overlay_window(). Coordinates
// are compared with the client-pixel layout at the top.
void overlay_mouse_event(WindowHandle window, const platform::MouseEvent& event) {
    OverlayState& s = overlay_state();
    auto& windows = platform::popup_windows();
    switch (event.action) {
        case platform::MouseAction::Move: track_close_hover(s, window, event); return;
        case platform::MouseAction::Leave:
            write(s.close_hovered, false);
            windows.invalidate(window);
            return;
        case platform::MouseAction::LeftDown:
            if (over_close_box(event.x, event.y, read(s.width))) {
                // Pressing just lights the box; nothing is dropped or typed until the button is
                // released.
                write(s.close_pressed, true);
                windows.invalidate(window);
            }
            return;
        case platform::MouseAction::LeftUp: release_click(s, window, event); return;
    }
}

void reset_overlay_state_for_testing() {
    OverlayState& s = overlay_state();
    write(s.window, std::nullopt);
    write(s.icon, std::nullopt);
    write(s.shown_text, std::string());
    forget_pending_match(s);
    write(s.width, kOverlayInitialWidth);
    write(s.height, kOverlayMinHeight);
    // The poison mark is removed first, so a test that broke this lock does not affect the next
    // one.
    s.last_caret_point.clear_poison_for_testing();
    *s.last_caret_point.lock_even_if_broken().locked = std::nullopt;
}

// --- the engine's pop-up ------------------------------------------------------------------------

void OverlayPopup::show(std::string_view shown_text, std::string_view trigger, const SecretString& replacement,
                        platform::Point caret, bool is_sensitive) {
    show_overlay(shown_text, trigger, replacement, caret, is_sensitive);
}
void OverlayPopup::hide() { hide_overlay(); }
// The qv:: prefix is needed here and in the next two methods: without it the name would find the
// member itself and call it without end.
bool OverlayPopup::is_caret_at_client_origin(std::size_t chars, platform::WindowHandle window, platform::Point p) {
    return qv::is_caret_at_client_origin(chars, window, p);
}
platform::Point OverlayPopup::cache_caret_point(platform::WindowHandle window, platform::Point p) {
    return qv::cache_caret_point(window, p);
}
std::optional<platform::Point> OverlayPopup::recent_caret_point(platform::WindowHandle window) {
    return qv::recent_caret_point(window);
}
std::optional<platform::WindowHandle> OverlayPopup::target_window() {
    auto target = overlay_target_window();
    // A broken lock and a missing target look the same to the engine: both give an empty result.
    if (!target) return std::nullopt;
    return *target;
}

}  // namespace qv
