/*
 * Keeps a tray entirely in memory: the icon calls write to plain fields, and events wait in a
 * first-in, first-out queue until next_event takes them. Each icon call is counted before a
 * scripted failure is looked at, so refused calls count too. A click is checked against the menu
 * last given to set_menu, not against the one passed to show_menu.
 */
#include "platform/fake/memory_tray.h"

namespace qv::platform {
namespace {

// The item with that id when it and every submenu above it are enabled.
const TrayMenuItem* find_choosable(const TrayMenuItems& menu, std::uint32_t id) {
    for (const auto& item : menu) {
        if (item.kind == TrayMenuItem::Kind::Submenu) {
            // A disabled submenu hides its whole subtree, but the search goes on with the items
            // after it.
            if (!item.enabled) continue;
            if (const auto* found = find_choosable(item.children, id)) return found;
        } else if (item.id == id && item.kind != TrayMenuItem::Kind::Separator) {
            return item.enabled ? &item : nullptr;
        }
    }
    return nullptr;
}

}  // namespace

const TrayMenuItem* find_tray_item(const TrayMenuItems& menu, std::uint32_t id) {
    for (const auto& item : menu) {
        if (item.kind == TrayMenuItem::Kind::Submenu) {
            // A submenu's own id is never compared; only its children can match.
            if (const auto* found = find_tray_item(item.children, id)) return found;
        } else if (id != 0 && item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

Status MemoryTray::add_icon(const RgbaImage& image, std::string_view tooltip) {
    ++add_calls;
    if (fail_add) return Error(*fail_add);
    shown_ = true;
    image_ = image;
    tooltip_ = std::string(tooltip);
    return {};
}

Status MemoryTray::modify_icon(const RgbaImage& image, std::string_view tooltip) {
    ++modify_calls;
    if (fail_modify) return Error(*fail_modify);
    // Modifying needs an icon that was added and not removed since; a refused call leaves the old
    // image and tooltip in place.
    if (!shown_) return Error("The notification area has no such icon");
    image_ = image;
    tooltip_ = std::string(tooltip);
    return {};
}

void MemoryTray::remove_icon() {
    ++remove_calls;
    shown_ = false;
}

std::optional<std::uint32_t> MemoryTray::show_menu(const TrayMenuItems&) {
    auto answer = menu_answer;
    // The answer serves one call; the next show_menu reports a dismissal unless a new answer is
    // set.
    menu_answer.reset();
    return answer;
}

void MemoryTray::end_session() {
    if (session_end_) {
        blocking_ = session_end_reason_;
        session_end_();
        blocking_.reset();
    }
    // Queued after the handler has returned, and also when no handler is set.
    events_.push_back({TrayEvent::Kind::EndSession, 0});
}

std::optional<TrayEvent> MemoryTray::next_event() {
    if (events_.empty()) return std::nullopt;
    TrayEvent e = events_.front();
    events_.pop_front();
    return e;
}

bool MemoryTray::click_item(std::uint32_t id) {
    if (id == 0 || !find_choosable(menu_, id)) return false;
    events_.push_back({TrayEvent::Kind::MenuCommand, id});
    return true;
}

}  // namespace qv::platform
