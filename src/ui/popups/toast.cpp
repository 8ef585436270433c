/*
 * Moves toasts from the process-wide channel onto the screen, one at a time, each in its own
 * pop-up window. The main loop's turn feeds the presenter, which either opens a window or queues
 * the toast; the deadline, a click on the close box or the pointer leaving after the deadline ends
 * it and brings up the next. The presenter's mutex is released before each call into the window
 * system, since such a call may run the paint, mouse or timer callback on the same thread. A toast
 * dismissed inside a callback has its window only hidden and retired; it is destroyed later,
 * outside callbacks.
 */
#include "ui/popups/toast.h"

#include <algorithm>

#include "core/clock.h"
#include "core/console.h"
#include "platform/theme_preference.h"
#include "ui/popups/in_window_toasts.h"

namespace qv {

namespace {

using platform::Colour;
using platform::FontSpec;
using platform::Rect;

constexpr std::int32_t kWidth = 350;
constexpr std::int32_t kMinHeight = 50;
constexpr std::int32_t kMaxHeight = 140;
constexpr std::int32_t kTextLeft = 12;
constexpr std::int32_t kTextRight = 338;
// In window coordinates; both the hit test and the hover fill use it, so moving it moves both, but
// the cross in on_paint has its own coordinates.
constexpr Rect kCloseBox{322, 8, 342, 28};

// DT_EDITCONTROL: wraps a long word the way an edit control does.
constexpr unsigned kEditControl = 0x2000;
// Toast texts are plain text: '&' is drawn, never taken as a mnemonic.
constexpr unsigned kTitleFormat = platform::text_format::kWordBreak | platform::text_format::kNoPrefix;
// Only the message wraps like an edit control; the title breaks between words.
constexpr unsigned kMessageFormat = kTitleFormat | kEditControl;

const FontSpec kTitleFont{-13, 600, "Segoe UI Variable", 5};
const FontSpec kMessageFont{-12, 400, "Segoe UI Variable", 5};

// The two palettes below fill these fields by position, so a field added or moved here must change
// in both.
struct ToastColours {
    Colour background, text, close_hover_fill, close_mark, close_mark_hovered;
};
constexpr ToastColours kDark{0x2D2D30, 0xFFFFFF, 0x3F3F41, 0xB3B3B3, 0xFFFFFF};
constexpr ToastColours kLight{0xF3F3F3, 0x000000, 0xE0E0E0, 0x747775, 0x000000};

// The right and bottom edges count as inside, so x = 342 with y = 28 is still a hit.
bool inside_close_box(std::int32_t x, std::int32_t y) {
    return x >= kCloseBox.left && x <= kCloseBox.right && y >= kCloseBox.top && y <= kCloseBox.bottom;
}

// Elapsed time is cut to whole seconds: 3.9 s counts as 3 and is not over, 4.0 s is.
bool lifetime_over(std::chrono::steady_clock::time_point shown_at) {
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock().steady_now() - shown_at);
    return elapsed >= kToastLifetime;
}

}  // namespace

void show_waiting_toasts() {
    if (!toast_channel_open()) return;
    // Taken out first: no lock is held while a toast is shown. While a window that draws toasts
    // itself is open, new ones are left to that window.
    std::vector<Toast> waiting;
    // When a host window is open the list stays empty and the toasts remain in the channel.
    if (!in_window_toast_host_open()) waiting = take_waiting_toasts();
    ToastPresenter& presenter = toast_presenter();
    // With three waiting and nothing on screen, the first is shown and the other two go to the
    // presenter's queue.
    for (auto& toast : waiting)
        presenter.show_native_toast(std::move(toast.title), std::move(toast.message), toast.is_error);
    // Runs even when nothing was waiting: a native toast already on screen must still expire, and
    // this call, made outside the callbacks, can destroy retired windows.
    presenter.toast_timer_tick();
}

// --- dark mode and geometry

bool is_dark_mode() { return platform::system_prefers_dark_mode(); }

// The 20 pixels are 8 above the title, 4 between the texts and 8 below. Heights 17 and 15 give 52;
// 17 and 200 cut the message to 103 and give 140; 13 and 12 give 45, raised to 50.
std::int32_t toast_window_height(std::int32_t title_height, std::int32_t message_height) {
    const std::int32_t shown_message = std::min(120 - title_height, message_height);
    return std::clamp(title_height + shown_message + 20, kMinHeight, kMaxHeight);
}

// On a 1920 x 1080 screen a height of 50 gives left 1550, top 960, right 1900, bottom 1010. The
// bottom stays put for every height, so a taller toast grows upwards.
Rect toast_window_rect(platform::Size screen, std::int32_t height) {
    const std::int32_t left = screen.width - 370;
    const std::int32_t top = screen.height - height - 70;
    return Rect{left, top, left + kWidth, top + height};
}

// --- presenter

platform::PopupClass ToastPresenter::popup_class() {
    // The callbacks capture this presenter by pointer, so it must outlive every window of the
    // class.
    platform::PopupClass cls;
    cls.name = kToastClassName;
    cls.arrow_cursor = false;
    cls.paint = [this](platform::WindowHandle w, platform::PaintSurface& s) { on_paint(w, s); };
    cls.mouse = [this](platform::WindowHandle w, const platform::MouseEvent& e) { on_mouse(w, e); };
    cls.timer = [this](platform::WindowHandle w, unsigned id) { on_timer(w, id); };
    return cls;
}

// Follows the start time, not the window, so it is already true while the window is being created.
bool ToastPresenter::showing() const {
    std::lock_guard lock(m_);
    return shown_at_.has_value();
}
std::optional<platform::WindowHandle> ToastPresenter::window() const {
    std::lock_guard lock(m_);
    if (!window_exists_) return std::nullopt;
    return window_;
}
std::size_t ToastPresenter::queued() const {
    std::lock_guard lock(m_);
    return queue_.size();
}
std::string ToastPresenter::title() const {
    std::lock_guard lock(m_);
    return title_;
}
std::string ToastPresenter::message() const {
    std::lock_guard lock(m_);
    return message_;
}
bool ToastPresenter::close_hovered() const {
    std::lock_guard lock(m_);
    return close_hovered_;
}

void ToastPresenter::show_native_toast(std::string title, std::string message, bool is_error) {
    {
        std::lock_guard lock(m_);
        // A set start time is the busy mark: the toast on screen is never replaced, only followed.
        if (shown_at_) {
            queue_.push_back(Toast{std::move(title), std::move(message), is_error});
            return;
        }
    }
    hide_toast_window();
    // When dismiss_toast calls this from a click or a timer, the retired list holds the very
    // window whose callback is still running, so destruction has to wait.
    if (callback_depth_ == 0) destroy_retired_windows();
    {
        std::lock_guard lock(m_);
        title_ = std::move(title);
        message_ = std::move(message);
        // Set before the window exists, so the 4 seconds include the time taken to create it.
        shown_at_ = clock().steady_now();
    }

    auto& popups = platform::popup_windows();
    auto created = popups.create_popup_window(kToastClassName, kToastWindowTitle, kWidth, kMinHeight);
    if (!created) {
        print_err("Failed to create toast window: " + created.error().message());
        // Back to idle, so that the next toast gets its own attempt instead of queueing forever
        // behind a toast that never showed.
        std::lock_guard lock(m_);
        shown_at_.reset();
        return;
    }
    const platform::WindowHandle window = *created;
    {
        // Must come before the window is shown, because on_paint draws nothing until a window is
        // recorded.
        std::lock_guard lock(m_);
        window_exists_ = true;
        window_ = window;
    }
    // The starting rectangle equals toast_window_rect for the minimum height of 50; the first
    // paint measures the texts and corrects it.
    const platform::Size screen = platform::desktop().screen_size();
    (void)popups.place_topmost(window, Rect{screen.width - 370, screen.height - 120, screen.width - 20,
                                            screen.height - 70});
    (void)popups.set_alpha(window, 255);
    (void)popups.set_timer(window, kToastTimerId, kToastTimerPeriodMs);
    popups.show_no_activate(window);
}

void ToastPresenter::hide_toast_window() {
    platform::WindowHandle window = platform::kNoWindow;
    bool had_window = false;
    {
        // The state is cleared before the window is touched, so a callback run by the calls below
        // already finds no toast. A second call finds no window and returns early.
        std::lock_guard lock(m_);
        had_window = window_exists_;
        window = window_;
        window_exists_ = false;
        window_ = platform::kNoWindow;
        shown_at_.reset();
        close_hovered_ = false;
        leave_tracking_ = false;
    }
    if (!had_window) return;
    auto& popups = platform::popup_windows();
    // Stopped explicitly because a retired window lives on, hidden, until it is destroyed.
    popups.kill_timer(window, kToastTimerId);
    popups.hide(window);
    // A depth above zero means a window callback is on the call stack, possibly this window's own.
    if (callback_depth_ > 0) {
        std::lock_guard lock(m_);
        retired_.push_back(window);
    } else {
        (void)popups.destroy_window(window);
    }
}

void ToastPresenter::destroy_retired_windows() {
    std::vector<platform::WindowHandle> retired;
    {
        std::lock_guard lock(m_);
        // Swapping empties the list under the lock, so the destroy calls run without it and no
        // handle is destroyed twice.
        retired.swap(retired_);
    }
    for (auto window : retired) (void)platform::popup_windows().destroy_window(window);
}

std::optional<Toast> ToastPresenter::pop_queued() {
    std::lock_guard lock(m_);
    if (queue_.empty()) return std::nullopt;
    Toast next = std::move(queue_.front());
    queue_.pop_front();
    return next;
}

// Hiding first is required: it clears the start time, without which show_native_toast would put
// the next toast back in the queue. That toast gets its own full lifetime.
void ToastPresenter::dismiss_toast() {
    hide_toast_window();
    if (auto next = pop_queued()) show_native_toast(std::move(next->title), std::move(next->message), next->is_error);
}

// Reached both from the main loop and from the window's 100 ms timer; the latter keeps expiry
// working while a modal window holds up the loop.
void ToastPresenter::toast_timer_tick() {
    if (callback_depth_ == 0) destroy_retired_windows();
    std::optional<std::chrono::steady_clock::time_point> shown_at;
    platform::WindowHandle window = platform::kNoWindow;
    {
        std::lock_guard lock(m_);
        if (!shown_at_ || !window_exists_) return;
        shown_at = shown_at_;
        window = window_;
    }
    auto cursor = platform::desktop().cursor_position();
    auto rect = platform::popup_windows().window_rect(window);
    // If the cursor or the window rectangle cannot be read, the pointer counts as elsewhere and
    // the toast can expire.
    if (cursor && rect && cursor->x >= rect->left && cursor->x <= rect->right && cursor->y >= rect->top &&
        cursor->y <= rect->bottom)
        return;  // a toast under the pointer stays
    // Time spent under the pointer is not added on: a toast held for 6 s is already over when the
    // pointer leaves.
    if (lifetime_over(*shown_at)) dismiss_toast();
}

void ToastPresenter::on_paint(platform::WindowHandle, platform::PaintSurface& surface) {
    std::string title, message;
    bool hovered = false;
    std::optional<platform::WindowHandle> window;
    {
        std::lock_guard lock(m_);
        title = title_;
        message = message_;
        hovered = close_hovered_;
        if (window_exists_) window = window_;
    }
    // Asked at each paint, so a changed system theme shows at the next repaint.
    const ToastColours& colours = is_dark_mode() ? kDark : kLight;

    // The tall rectangles leave room to measure the whole wrapped text; the cut to the available
    // height comes afterwards.
    const std::int32_t d = surface.measure_text(kTitleFont, title, Rect{kTextLeft, 8, kTextRight, 1000}, kTitleFormat);
    const std::int32_t m =
        surface.measure_text(kMessageFont, message, Rect{kTextLeft, d + 12, kTextRight, 2000}, kMessageFormat);
    const std::int32_t height = toast_window_height(d, m);

    if (!window) return;
    auto& popups = platform::popup_windows();
    // Resizes only on a difference, so repaints at the right height leave the window alone.
    // Heights 17 and 45 give 82: on a 1080-pixel-high screen the top moves from 960 to 928 and the
    // bottom stays at 1010.
    if (auto rect = popups.window_rect(*window); rect && rect->bottom - rect->top != height)
        (void)popups.place_topmost(*window, toast_window_rect(platform::desktop().screen_size(), height));

    surface.commands.emplace_back(std::in_place_type<platform::FillRectCommand>, Rect{0, 0, kWidth, height},
                                  colours.background);
    platform::TextCommand title_text;
    title_text.rect = Rect{kTextLeft, 8, kTextRight, d + 8};
    title_text.text = std::move(title);
    title_text.colour = colours.text;
    title_text.font = kTitleFont;
    title_text.format = kTitleFormat;
    surface.commands.emplace_back(std::in_place_type<platform::TextCommand>, std::move(title_text));
    platform::TextCommand message_text;
    // With a title of 17 and a message of 200, the rectangle runs from 29 to 132, leaving 8 pixels
    // below it in a window of 140.
    message_text.rect = Rect{kTextLeft, d + 12, kTextRight, d + std::min(120 - d, m) + 12};
    message_text.text = std::move(message);
    message_text.colour = colours.text;
    message_text.font = kMessageFont;
    message_text.format = kMessageFormat;
    surface.commands.emplace_back(std::in_place_type<platform::TextCommand>, std::move(message_text));
    if (hovered)
        surface.commands.emplace_back(std::in_place_type<platform::RoundRectCommand>, kCloseBox, 4, 4,
                                      colours.close_hover_fill, Colour{0x000000});
    const Colour mark = hovered ? colours.close_mark_hovered : colours.close_mark;
    // The two strokes cross at (332, 18), the centre of the close box.
    surface.commands.emplace_back(std::in_place_type<platform::LineCommand>, platform::Point{328, 14},
                                  platform::Point{336, 22}, mark);
    surface.commands.emplace_back(std::in_place_type<platform::LineCommand>, platform::Point{336, 14},
                                  platform::Point{328, 22}, mark);
}

void ToastPresenter::on_mouse(platform::WindowHandle window, const platform::MouseEvent& event) {
    // Raised for the whole handler, so that a dismissal below retires the window instead of
    // destroying it during its own callback.
    ++callback_depth_;
    auto& popups = platform::popup_windows();
    switch (event.action) {
        case platform::MouseAction::Move: {
            const bool over = inside_close_box(event.x, event.y);
            bool changed = false, track = false;
            {
                std::lock_guard lock(m_);
                // Repaints only when the hover state flips, not on every movement.
                changed = over != close_hovered_;
                close_hovered_ = over;
                // Leave tracking is requested once per visit; the Leave event clears the mark so
                // that the next entry asks again.
                track = !leave_tracking_;
                leave_tracking_ = true;
            }
            if (changed) popups.invalidate(window);
            if (track) popups.track_mouse_leave(window);
            break;
        }
        case platform::MouseAction::LeftDown:
            if (inside_close_box(event.x, event.y)) dismiss_toast();
            break;
        case platform::MouseAction::Leave: {
            std::optional<std::chrono::steady_clock::time_point> shown_at;
            {
                std::lock_guard lock(m_);
                close_hovered_ = false;
                leave_tracking_ = false;
                shown_at = shown_at_;
            }
            // A toast kept past its deadline by the pointer goes at once; a younger one is
            // repainted to drop the hover look.
            if (shown_at && lifetime_over(*shown_at)) dismiss_toast();
            else popups.invalidate(window);
            break;
        }
        case platform::MouseAction::LeftUp: break;
    }
    --callback_depth_;
}

void ToastPresenter::on_timer(platform::WindowHandle, unsigned timer_id) {
    if (timer_id != kToastTimerId) return;
    // With the depth raised, the tick skips destroying retired windows, and an expired toast's
    // window is retired until a call outside the callbacks.
    ++callback_depth_;
    toast_timer_tick();
    --callback_depth_;
}

ToastPresenter& toast_presenter() {
    static ToastPresenter presenter;
    return presenter;
}

// Ties the class to the process-wide presenter, so toasts of any other instance would have their
// events handled by that one.
Status register_toast_window_class() {
    return platform::popup_windows().register_class(toast_presenter().popup_class());
}

void show_native_toast(std::string title, std::string message, bool is_error) {
    toast_presenter().show_native_toast(std::move(title), std::move(message), is_error);
}
void dismiss_toast() { toast_presenter().dismiss_toast(); }
void hide_toast_window() { toast_presenter().hide_toast_window(); }
void toast_timer_tick() { toast_presenter().toast_timer_tick(); }

}  // namespace qv
