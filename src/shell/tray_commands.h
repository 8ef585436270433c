// The commands behind the tray menu's items, and the main loop's tray step.
//
// Once per turn the main loop calls TrayLoop::turn: it rebuilds the menu when the setting
// `menu_rebuild_needed` asks for it, finishes work that commands left running in the background,
// and takes at most one queued tray event. A menu event runs its command (handle_tray_menu_event);
// "Exit" and the end of the Windows session end the loop.
//
// Every command runs on the main thread between two turns. A command that opens a window runs it
// modally; the window keeps pumping messages, so the keyboard hook (on its own thread) and the
// tray's own window stay responsive meanwhile. No command holds a lock while a window is open.
// Failures are reported (standard error stream, toast or message box) and never end the program.
//
// Collaborators arrive through TrayCommandServices; an empty function means the service is not
// there (yet), and its command does nothing. Commands of services that are built later (sign-in
// and sign-out, dashboards, cloud backup, conflicts, updates) are registered in `later`.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/error.h"
#include "engine/hook_state.h"
#include "platform/message_box.h"
#include "platform/shell.h"
#include "shell/program_windows.h"
#include "shell/tray_menu.h"
#include "store/config.h"
#include "store/database.h"

namespace qv {

inline constexpr const char* kEditorAlreadyOpenText = "The Triggers Editor is already open. Please close it first.";
inline constexpr const char* kAboutAlreadyOpenText = "The About window is already open. Please close it first.";
inline constexpr const char* kSignInToDefineTriggersText = "Please sign in to define triggers.";
inline constexpr const char* kNoPinCaption = "No PIN Set";
inline constexpr const char* kNoPinText =
    "No PIN is currently set up. Please set up a PIN first by creating a sensitive trigger.";
inline constexpr const char* kAddStartupSwitch = "--add-startup";
inline constexpr const char* kRemoveStartupSwitch = "--remove-startup";

struct TrayCommandServices {
    // The store and the hook state the toggles change.
    DatabaseHandle database;
    HookStateHandle hook_state;
    // Writes the switches of a configuration (save_config). Called with the hook-state lock held;
    // it takes the database lock itself.
    std::function<Status(const Config&)> save_config;
    // Sends a toast titled "Quorvellane" (show_toast); any thread.
    std::function<void(std::string message, bool is_error)> toast;
    platform::MessageBoxes* message_boxes = nullptr;
    // Opens folders and runs the program itself ("Start with Windows").
    platform::Shell* shell = nullptr;
    // The configuration folder (created when missing).
    std::function<Result<std::filesystem::path>()> config_folder;
    std::function<bool()> startup_shortcut_exists;
    // Whether a PIN is set (has_pin_shared); takes the database lock itself.
    std::function<Result<bool>()> has_pin;
    // Whether the user counts as signed in for the tray right now.
    std::function<bool()> signed_in;
    // Runs a job on a thread of its own, returning at once ("Start with Windows" waits there for
    // the program it started). Default: a detached thread.
    std::function<void(std::function<void()>)> run_in_background;

    // Windows, each run modally; an error means the window could not be shown.
    std::function<TriggersEditorRun()> open_triggers_editor;   // loads the triggers and runs the editor
    std::function<Status()> change_pin;
    std::function<Status(bool has_sensitive_triggers)> reset_pin;
    std::function<Status()> open_about;
    // Export and import register their own window entries and report their own failures.
    std::function<void()> export_triggers;
    std::function<void()> import_triggers;
    // Starts a background cloud sync after a toggle; empty until the sync exists.
    std::function<void()> start_background_sync;

    // Commands of services built later, by item.
    std::map<TrayCommand, std::function<void(TrayMenu&)>> later;
};

// What the process has today around the given store and hook state: save_config and the PIN
// record on that store, toasts, the system's message boxes and shell, the configuration folder,
// the start-up shortcut, the About window. The editor, PIN windows and export/import are wired by
// the composition root.
TrayCommandServices default_tray_command_services(DatabaseHandle database, HookStateHandle hook_state);

class TrayCommands {
public:
    explicit TrayCommands(TrayCommandServices services);

    // Runs one command; true only for "Exit".
    bool run(TrayCommand command, TrayMenu& menu);
    // Main thread: reports the background work that has ended since the last call (the outcome of
    // "Start with Windows") and updates the menu accordingly.
    void finish_background_work(TrayMenu& menu);
    // Whether a "Start with Windows" change is still running.
    bool startup_change_running() const { return startup_change_running_; }

private:
    struct StartupChange {
        bool adding = false;
        Result<int> exit_status = 0;
    };
    struct Finished {
        std::mutex m;
        std::deque<StartupChange> changes;
    };

    void toggle_enabled(TrayMenu& menu);
    void toggle_show_popup(TrayMenu& menu);
    void define_triggers(TrayMenu& menu);
    void open_config_folder();
    void start_with_windows();
    bool pin_is_set();
    void change_pin();
    void reset_pin();
    void about(TrayMenu& menu);
    void toast(std::string message, bool is_error);

    TrayCommandServices s_;
    std::shared_ptr<Finished> finished_ = std::make_shared<Finished>();
    bool startup_change_running_ = false;
};

// Runs the command of one menu event when the current menu holds its item (an event of an older
// menu whose item is gone does nothing); true only for "Exit". Other events answer false.
bool handle_tray_menu_event(TrayMenu& menu, TrayCommands& commands, const platform::TrayEvent& event);

enum class TrayTurn {
    Continue,
    Exit,        // the user chose "Exit"
    EndSession,  // Windows is ending the session
};

// How often the loop looks at `menu_rebuild_needed`.
inline constexpr std::chrono::seconds kMenuRebuildCheckInterval{30};

// A request, from services built before the tray loop (the updater), that the loop's next turn
// look at `menu_rebuild_needed` at once. The composition root makes it first and hands it to both.
// Main thread only.
class MenuRebuildCheck {
public:
    void ask() { asked_ = true; }
    // Whether it was asked since the last call.
    bool take() { return std::exchange(asked_, false); }

private:
    bool asked_ = false;
};

// The main loop's tray step. The first call looks at `menu_rebuild_needed` at once, later ones
// when kMenuRebuildCheckInterval has passed (by the injected clock), or at the turn after
// `rebuild_check` was asked.
class TrayLoop {
public:
    TrayLoop(TrayMenu& menu, TrayCommands& commands, DatabaseHandle database,
             MenuRebuildCheck* rebuild_check = nullptr);
    TrayTurn turn();
    // Makes the next turn look at `menu_rebuild_needed` (after a sign-in change, for example).
    void check_rebuild_soon() { last_rebuild_check_.reset(); }

private:
    TrayMenu& menu_;
    TrayCommands& commands_;
    DatabaseHandle database_;
    MenuRebuildCheck* rebuild_check_;
    std::optional<std::chrono::steady_clock::time_point> last_rebuild_check_;
};

}  // namespace qv
