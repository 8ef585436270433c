// The first-run notice: the program has no main window, so the first time it runs for a user,
// start-up shows a small window that says it runs in the notification area and how to find and
// pin its icon. Shown once; afterwards the setting `first_run_notification_shown` holds "true"
// until "--reset-first-run" deletes it.
#pragma once

#include <memory>
#include <optional>

#include "core/error.h"
#include "platform/app_icon.h"
#include "store/database.h"
#include "ui/window_shell.h"

namespace qv {

inline constexpr const char* kFirstRunSettingKey = "first_run_notification_shown";
inline constexpr const char* kFirstRunTitle = "Quorvellane is Running";
inline constexpr const char* kFirstRunMessageBoxText =
    "Quorvellane is now running in your system tray.\n\n"
    "If you don't see the Quorvellane icon, click the 'Show hidden icons' arrow (^) in the notification area.";

struct FirstRunApp {
    bool focus_requested = false;  // the "OK" button has been given the keyboard focus
};

// The window's options: title, 500 x 520, not resizable, centred on the primary screen, the icon.
ui::WindowOptions first_run_window_options(std::optional<platform::RgbaImage> icon);
// Sets up the shared fonts on the window's context and builds the window; the icon (none: no
// image) is drawn at the top of the panel.
std::unique_ptr<ui::WindowApp> create_first_run_app(std::optional<platform::RgbaImage> icon);

// Whether the stored setting says the notice is still due (anything but "true").
bool first_run_notice_due(const std::optional<std::string>& stored);

// Start-up step, main thread. Reads the setting from `database` (its lock held for the read only),
// shows the window modally when due (or, when the window cannot run, a message box with the same
// news), and then stores "true". Failures are reported on the standard error stream and never end
// start-up; without a store nothing is shown.
void show_first_run_notice_once(const DatabaseHandle& database);

}  // namespace qv
