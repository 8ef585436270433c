// Toast notifications: small notices in the lower right corner of the primary screen, above all
// other windows, that never take the keyboard focus and vanish by themselves.
//
// Any thread sends a Toast through the one process-wide toast channel (send_toast, show_toast...);
// only the main thread shows them: once per turn the main loop calls show_waiting_toasts(), which
// hands each waiting toast to the presenter. The presenter shows one toast at a time in a native
// pop-up window (class "RuxoQuorvellaneToast", title "Quorvellane Toast") and queues the others in
// arrival order. While a modal window runs the main loop does not turn, so new toasts wait in the
// channel; a toast already on screen keeps its timer because the modal window pumps messages.
// While a window that draws toasts itself is open (ui/popups/in_window_toasts.h), the main loop
// leaves new toasts to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/toast_channel.h"
#include "platform/desktop.h"
#include "platform/popup_window.h"

namespace qv {

// Main loop, main thread, once per turn: shows the toasts waiting in the channel (in arrival order)
// and runs the presenter's timer. Does nothing before create_toast_channel(). No lock is held
// while a toast is being shown.
void show_waiting_toasts();

// --- the presenter: the native toast pop-up, its on-screen state and queue

inline constexpr const char* kToastClassName = "RuxoQuorvellaneToast";
inline constexpr const char* kToastWindowTitle = "Quorvellane Toast";
inline constexpr unsigned kToastTimerId = 1;
inline constexpr unsigned kToastTimerPeriodMs = 100;
inline constexpr std::chrono::seconds kToastLifetime{4};

// The system's dark-mode preference for applications: the theme library's "ShouldAppsUseDarkMode"
// when it is exported, else the current user's "AppsUseLightTheme" value (light only when that
// value is a non-zero 32-bit number). Anything unreadable means dark.
bool is_dark_mode();

// Where a toast of height H goes on a screen; width 350, bottom edge 70 pixels above the
// screen's bottom.
platform::Rect toast_window_rect(platform::Size screen, std::int32_t height);
// H from the measured title and message heights: d + min(120 - d, m) + 20, within 50..140.
std::int32_t toast_window_height(std::int32_t title_height, std::int32_t message_height);

// Main thread only. A presenter owns at most one pop-up window at a time; every toast gets a new
// window. Its callbacks (paint, mouse, timer) come through the popup class from popup_class().
class ToastPresenter {
public:
    ToastPresenter() = default;
    ToastPresenter(const ToastPresenter&) = delete;
    ToastPresenter& operator=(const ToastPresenter&) = delete;

    // The window class with this presenter's callbacks.
    platform::PopupClass popup_class();

    // Shows the toast at once when none is on screen, else queues it.
    void show_native_toast(std::string title, std::string message, bool is_error);
    // Hides the toast on screen and shows the next queued one, if any.
    void dismiss_toast();
    // Removes the pop-up window and clears the on-screen state (title, message and queue stay).
    void hide_toast_window();
    // Dismisses the toast on screen once it has been shown for 4 s, unless the pointer is over it.
    void toast_timer_tick();

    // The window's callbacks.
    void on_paint(platform::WindowHandle window, platform::PaintSurface& surface);
    void on_mouse(platform::WindowHandle window, const platform::MouseEvent& event);
    void on_timer(platform::WindowHandle window, unsigned timer_id);

    // State, for the main loop and tests.
    bool showing() const;
    std::optional<platform::WindowHandle> window() const;
    std::size_t queued() const;
    std::string title() const;
    std::string message() const;
    bool close_hovered() const;

private:
    // Destroys windows retired inside a callback (a window must not be destroyed by its own
    // callback); called at the next safe point.
    void destroy_retired_windows();
    std::optional<Toast> pop_queued();

    mutable std::mutex m_;  // guards the fields below; never held across a platform call
    bool window_exists_ = false;
    platform::WindowHandle window_ = platform::kNoWindow;
    std::string title_;
    std::string message_;
    std::optional<std::chrono::steady_clock::time_point> shown_at_;
    bool close_hovered_ = false;
    bool leave_tracking_ = false;
    std::deque<Toast> queue_;
    std::vector<platform::WindowHandle> retired_;
    int callback_depth_ = 0;
};

// The process-wide presenter, created on first use.
ToastPresenter& toast_presenter();
// Start-up: registers "RuxoQuorvellaneToast" with the process-wide presenter's callbacks.
Status register_toast_window_class();

// Forwarders to the process-wide presenter (main thread only).
void show_native_toast(std::string title, std::string message, bool is_error);
void dismiss_toast();
void hide_toast_window();
void toast_timer_tick();

}  // namespace qv
