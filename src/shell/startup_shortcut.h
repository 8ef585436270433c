// The start-with-Windows shortcut: "Quorvellane.lnk" in the user's Startup folder, starting the
// program's own executable in its own folder. The shortcut's presence is the only record of the
// setting. The tray reads it with startup_shortcut_exists and changes it by running the program
// itself with "--add-startup" or "--remove-startup".
//
// Threading: any thread; add_startup_shortcut joins (and leaves) a single-threaded COM apartment
// on the calling thread for the length of the call.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace qv {

inline constexpr std::string_view kStartupShortcutName = "Quorvellane.lnk";

// "APPDATA" followed by Microsoft\Windows\Start Menu\Programs\Startup. Error: "Failed to get APPDATA
// environment variable" when it is unset or not valid Unicode.
Result<std::filesystem::path> startup_folder();

// True when the shortcut exists; false when it does not or when the Startup folder is unknown.
bool startup_shortcut_exists();

// Creates the shortcut or overwrites it, creating the Startup folder when it is missing. Errors
// name the failing step ("Failed to get current executable path", "Failed to create startup
// folder: ...", the shell link's own texts, "Shortcut creation appeared successful but file does
// not exist at: ...").
Status add_startup_shortcut();

// Deletes the shortcut when it exists; a missing shortcut is no failure. Error: "Failed to remove
// startup shortcut: " followed by the cause.
Status remove_startup_shortcut();

}  // namespace qv
