// An in-memory tray for tests and the Linux build: it records the icon and the current menu, lets
// a test click a menu item (queued as the real tray queues it) or end the session, and can be
// told to fail adding or modifying the icon.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray.h"

namespace qv::platform {

class MemoryTray final : public Tray {
public:
    Status add_icon(const RgbaImage& image, std::string_view tooltip) override;
    Status modify_icon(const RgbaImage& image, std::string_view tooltip) override;
    void remove_icon() override;
    bool icon_shown() const override { return shown_; }
    void set_menu(TrayMenuItems menu) override { menu_ = std::move(menu); }
    std::optional<std::uint32_t> show_menu(const TrayMenuItems& menu) override;
    std::optional<TrayEvent> next_event() override;

    // --- test side
    // A click on the icon followed by a click on the item with that id in the current menu: queued
    // only when the item exists, is enabled and every submenu on its path is enabled (a greyed item
    // cannot be chosen). Returns whether an event was queued.
    bool click_item(std::uint32_t id);
    // Queues an event as it is, whatever the current menu holds.
    void queue_event(TrayEvent event) { events_.push_back(event); }
    // The end of the session as Windows delivers it: the session-end handler runs (with the block
    // reason set while it does), then the event is queued.
    void end_session();
    void set_session_end_handler(std::string reason, std::function<void()> handler) override {
        session_end_reason_ = std::move(reason);
        session_end_ = std::move(handler);
    }
    // The reason shown to the system right now (set only while the session-end handler runs).
    const std::optional<std::string>& session_block_reason() const { return blocking_; }

    const TrayMenuItems& menu() const { return menu_; }
    const std::optional<RgbaImage>& image() const { return image_; }
    const std::string& tooltip() const { return tooltip_; }
    std::size_t queued_events() const { return events_.size(); }
    int add_calls = 0;
    int modify_calls = 0;
    int remove_calls = 0;

    // The next show_menu answers this (none: dismissed).
    std::optional<std::uint32_t> menu_answer;
    std::optional<std::string> fail_add;     // add_icon fails with this text
    std::optional<std::string> fail_modify;  // modify_icon fails with this text

private:
    bool shown_ = false;
    std::optional<RgbaImage> image_;
    std::string tooltip_;
    TrayMenuItems menu_;
    std::deque<TrayEvent> events_;
    std::string session_end_reason_;
    std::function<void()> session_end_;
    std::optional<std::string> blocking_;
};

// The item with that id anywhere in the menu (submenus included), or null.
const TrayMenuItem* find_tray_item(const TrayMenuItems& menu, std::uint32_t id);

}  // namespace qv::platform
