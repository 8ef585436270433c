// The Linux build's pop-up windows: an in-memory stand-in that records what is shown and where,
// and lets tests paint a window, move the mouse over it and click it. Text is measured with a
// fixed rule (7 pixels per character, 16 pixels per line, greedy word wrapping at spaces, long
// words broken), close enough to GDI's for layout tests.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/popup_window.h"

namespace qv::platform {

class MemoryPopupWindows final : public PopupWindows {
public:
    static constexpr std::int32_t kCharWidth = 7;
    static constexpr std::int32_t kLineHeight = 16;

    struct WindowRecord {
        std::string class_name;
        std::string title;
        Rect rect;
        bool visible = false;
        bool destroyed = false;
        std::optional<std::uint8_t> alpha;
        int invalidations = 0;
        bool tracking_leave = false;
        int leave_requests = 0;  // how often the window asked to be told when the pointer leaves
        std::map<unsigned, unsigned> timers;  // id -> period in ms
        int place_calls = 0;
    };

    Status register_class(const PopupClass& cls) override;
    Result<WindowHandle> create_popup_window(std::string_view class_name, std::string_view title, std::int32_t width,
                                             std::int32_t height) override;
    Status set_alpha(WindowHandle window, std::uint8_t alpha) override;
    Status place_topmost(WindowHandle window, Rect outer) override;
    void show_no_activate(WindowHandle window) override;
    void hide(WindowHandle window) override;
    bool is_visible(WindowHandle window) override;
    Result<Rect> window_rect(WindowHandle window) override;
    void invalidate(WindowHandle window) override;
    void track_mouse_leave(WindowHandle window) override;
    Status set_timer(WindowHandle window, unsigned timer_id, unsigned period_ms) override;
    void kill_timer(WindowHandle window, unsigned timer_id) override;
    Status destroy_window(WindowHandle window) override;
    Result<IconHandle> create_icon(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& bgra) override;
    std::optional<bool> uxtheme_should_apps_use_dark_mode() override;

    // --- For tests.
    std::optional<WindowRecord> record(WindowHandle window) const;
    std::vector<WindowHandle> windows_of_class(std::string_view class_name) const;
    bool class_registered(std::string_view class_name) const;
    std::optional<PopupClass> registered_class(std::string_view class_name) const;
    // Runs the class's paint callback and returns what it drew.
    DrawList paint(WindowHandle window);
    void mouse(WindowHandle window, MouseEvent event);
    // A left click: button down then up at the same client point.
    void click(WindowHandle window, std::int32_t x, std::int32_t y);
    void fire_timer(WindowHandle window, unsigned timer_id);
    // The answer of the theme library's probe; none as when the export is missing.
    void set_uxtheme_dark_mode(std::optional<bool> dark);
    void fail_next_create(std::string error);
    // The pixels of each icon made, blue-green-red-alpha.
    std::vector<std::vector<std::uint8_t>> icons() const;
    // Height measured for text as painted (the fixed rule above).
    static std::int32_t measure(std::string_view text, Rect bounds, unsigned format);

private:
    PopupClass class_for(WindowHandle window) const;

    mutable std::mutex m_;
    std::map<std::string, PopupClass> classes_;
    std::map<WindowHandle, WindowRecord> windows_;
    std::vector<std::vector<std::uint8_t>> icons_;
    std::optional<bool> uxtheme_dark_;
    std::optional<std::string> fail_next_create_;
    WindowHandle next_handle_ = 0x1000;
};

}  // namespace qv::platform
