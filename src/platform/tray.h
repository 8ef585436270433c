// The notification-area icon with its native pop-up menu.
//
// Windows: a hidden top-level window of the main thread owns the icon (Shell_NotifyIconW) and
// receives its clicks; a click opens the current menu at the mouse pointer (TrackPopupMenu after
// SetForegroundWindow, then a WM_NULL post so the menu closes properly) and the chosen item is
// queued as a menu event. Being top-level (not message-only), the window also receives
// WM_QUERYENDSESSION and WM_ENDSESSION, which Windows sends to windows directly (PeekMessageW
// never returns them); the end of the session runs the session-end handler before the window
// procedure returns, and is queued as an event too.
// Linux: MemoryTray (src/platform/fake/memory_tray.h), which tests drive.
//
// Threading: every call is made on the thread that created the tray (the main thread); the
// window's messages are handled while that thread pumps messages (the main loop, or a modal
// window's own loop). Events wait in the tray's queue until next_event() takes them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/app_icon.h"

namespace qv::platform {

// One entry of a pop-up menu. Texts are UTF-8 and shown as the system shows menu texts: a single
// '&' marks the next character as the keyboard mnemonic, "&&" shows one '&'.
struct TrayMenuItem {
    enum class Kind { Command, Check, Separator, Submenu };
    Kind kind = Kind::Command;
    std::string text;
    // What a click on the item reports; 0 for separators, submenus and items that report nothing.
    std::uint32_t id = 0;
    bool enabled = true;
    bool checked = false;                 // Check items only
    std::vector<TrayMenuItem> children;   // Submenu items only

    friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};
using TrayMenuItems = std::vector<TrayMenuItem>;

struct TrayEvent {
    enum class Kind {
        MenuCommand,  // the user chose an enabled item with a non-zero id
        EndSession,   // WM_ENDSESSION with a non-zero first parameter: the session is ending
    };
    Kind kind = Kind::MenuCommand;
    std::uint32_t command_id = 0;  // MenuCommand only

    friend bool operator==(const TrayEvent&, const TrayEvent&) = default;
};

class Tray {
public:
    virtual ~Tray() = default;

    // Puts the icon in the notification area (NIM_ADD) with its image (any size; the system
    // scales it) and tooltip. Fails with the system's reason; nothing is shown then.
    virtual Status add_icon(const RgbaImage& image, std::string_view tooltip) = 0;
    // Replaces the image and tooltip of the icon already shown (NIM_MODIFY).
    virtual Status modify_icon(const RgbaImage& image, std::string_view tooltip) = 0;
    // Takes the icon out of the notification area (NIM_DELETE); does nothing when none is shown.
    virtual void remove_icon() = 0;
    virtual bool icon_shown() const = 0;

    // The menu a click on the icon opens from now on (an empty menu opens nothing).
    virtual void set_menu(TrayMenuItems menu) = 0;
    // Shows the menu at the mouse pointer and waits until it closes. The chosen item's id, or none
    // when the menu was dismissed or could not be shown.
    virtual std::optional<std::uint32_t> show_menu(const TrayMenuItems& menu) = 0;

    // Takes the oldest queued event without waiting.
    virtual std::optional<TrayEvent> next_event() = 0;

    // What must happen before the process may end when the session ends. Windows may end the
    // process as soon as every window has returned from WM_ENDSESSION, so the handler runs inside
    // the window procedure, before it returns; meanwhile Windows shows `reason` as what holds up
    // the end of the session (ShutdownBlockReasonCreate, removed again afterwards). The EndSession
    // event is queued as well, after the handler. Runs on the tray's thread; none by default.
    virtual void set_session_end_handler(std::string reason, std::function<void()> handler) = 0;
};

// The tray of this process, created on the calling thread (the main thread), with no icon shown
// yet. Windows: fails when the hidden window cannot be made. Linux: a MemoryTray.
Result<std::unique_ptr<Tray>> create_system_tray();

}  // namespace qv::platform
