/*
 * Carries out what the user picks in the tray menu and keeps the menu in step with the result.
 * TrayLoop::turn takes one event at a time, handle_tray_menu_event turns it into a command, and
 * TrayCommands::run calls the matching method, which works through the replaceable functions in
 * TrayCommandServices. The start-with-Windows change alone is finished later: a background job
 * queues its outcome in finished_, and a following turn applies it. Windows opened from here are
 * registered for the length of the call that shows them, so a second one is refused.
 */
#include "shell/tray_commands.h"

#include <thread>
#include <utility>

#include "core/thread_guard.h"
#include "core/clock.h"
#include "core/console.h"
#include "shell/startup_shortcut.h"
#include "ui/popups/toast.h"
#include "ui/window_registry.h"
#include "ui/windows/about_window.h"

namespace qv {
// Fills in the services that need only the database, the hook state and the platform. Those not
// set here, such as the triggers editor, the PIN dialogs and export and import, stay empty unless
// the caller adds them, and their commands then do nothing.
TrayCommandServices default_tray_command_services(DatabaseHandle database, HookStateHandle hook_state) {
    TrayCommandServices s;
    s.database = std::move(database);
    s.hook_state = std::move(hook_state);
    // The lambdas capture their own copy of the handle because s is a local that is returned. They
    // copy from s.database, as the parameter has been moved from by now.
    s.save_config = [database = s.database](const Config& config) { return save_config(database, config); };
    s.toast = [](std::string message, bool is_error) { show_toast(std::move(message), is_error); };
    s.message_boxes = &platform::message_boxes();
    s.shell = &platform::shell();
    s.config_folder = []() -> Result<std::filesystem::path> {
        auto path = legacy_config_path();
        if (!path) return Error("Failed to get config path");
        // The folder to open is the one holding the configuration file, so a bare file name
        // without a parent is an error.
        if (!path->has_parent_path()) return Error("Failed to get config directory parent");
        return path->parent_path();
    };
    s.startup_shortcut_exists = [] { return startup_shortcut_exists(); };
    s.has_pin = [database = s.database] { return has_pin(database); };
    s.signed_in = [database = s.database] { return tray_account_state(database).signed_in; };
    s.open_about = [database = s.database] { return open_about_window(about_info_new(database)); };
    return s;
}

TrayCommands::TrayCommands(TrayCommandServices services) : s_(std::move(services)) {
    if (!s_.run_in_background)
        s_.run_in_background = [](std::function<void()> job) {
            // The thread is detached, so nobody joins it: a job must own or share all it uses and
            // not rely on this object still existing.
            std::thread(guarded("Background task", std::move(job))).detach();
        };
}

void TrayCommands::toast(std::string message, bool is_error) {
    if (s_.toast) s_.toast(std::move(message), is_error);
}

// Returns true only for Exit, which tells the loop to end; every other command returns false,
// whether or not it succeeded.
bool TrayCommands::run(TrayCommand command, TrayMenu& menu) {
    switch (command) {
        case TrayCommand::Enabled: toggle_enabled(menu); return false;
        case TrayCommand::ShowPopup: toggle_show_popup(menu); return false;
        case TrayCommand::DefineTriggers: define_triggers(menu); return false;
        case TrayCommand::ExportTriggers:
            if (s_.export_triggers) {
                s_.export_triggers();
                menu.rebuild();
            }
            return false;
        case TrayCommand::ImportTriggers:
            if (s_.import_triggers) {
                s_.import_triggers();
                menu.rebuild();
            }
            return false;
        case TrayCommand::OpenConfigFolder: open_config_folder(); return false;
        case TrayCommand::StartWithWindows: start_with_windows(); return false;
        case TrayCommand::ChangePin: change_pin(); return false;
        case TrayCommand::ResetPin: reset_pin(); return false;
        case TrayCommand::About: about(menu); return false;
        case TrayCommand::Exit: return true;
        case TrayCommand::BackupToCloud:
        case TrayCommand::SignInOut:
        case TrayCommand::ManageCloudBackups:
        case TrayCommand::ResolveConflicts:
        case TrayCommand::AccountDashboard:
        case TrayCommand::ManageCloudTriggers:
        case TrayCommand::UpdateAvailable:
        case TrayCommand::CheckForUpdates: {
            // Commands of the account, sync and updater services, registered when those exist.
            auto it = s_.later.find(command);
            // A command that was not registered, or was registered with an empty function, is
            // ignored.
            if (it != s_.later.end() && it->second) it->second(menu);
            return false;
        }
    }
    return false;
}

// Flips the state and saves it under the hook state's lock, then updates the menu and starts the
// sync once the lock is released. now_enabled carries the new value out of the locked block.
void TrayCommands::toggle_enabled(TrayMenu& menu) {
    if (!s_.hook_state) return;
    bool now_enabled = false;
    {
        auto locked = lock_hook_state(s_.hook_state);
        if (!locked) {
            print_err("Warning: " + locked.error().message());
            return;
        }
        HookState& state = **locked;
        now_enabled = !state.enabled;
        state.set_expansion_enabled(now_enabled);
        if (s_.save_config) {
            // A failed save only warns: the new state stays in force in this process and the menu
            // shows it.
            if (auto saved = s_.save_config(state.config); !saved)
                print_err("Warning: Failed to save config after toggling enabled state: " + saved.error().message());
        }
    }
    menu.set_checked(TrayCommand::Enabled, now_enabled);
    if (s_.start_background_sync) s_.start_background_sync();
}

// Follows the same order as toggle_enabled, but the option is a plain configuration field and is
// written directly.
void TrayCommands::toggle_show_popup(TrayMenu& menu) {
    if (!s_.hook_state) return;
    bool now_shown = false;
    {
        auto locked = lock_hook_state(s_.hook_state);
        if (!locked) {
            print_err("Warning: " + locked.error().message());
            return;
        }
        HookState& state = **locked;
        now_shown = !state.config.show_popup;
        state.config.show_popup = now_shown;
        if (s_.save_config) {
            if (auto saved = s_.save_config(state.config); !saved)
                print_err("Warning: Failed to save config after toggling show popup state: " + saved.error().message());
        }
    }
    menu.set_checked(TrayCommand::ShowPopup, now_shown);
    if (s_.start_background_sync) s_.start_background_sync();
}

// Refuses when signed out or when an editor is open, then registers the window, runs the editor
// and unregisters it. The menu is rebuilt on both sides of the run because its items depend on
// that registration.
void TrayCommands::define_triggers(TrayMenu& menu) {
    if (!s_.open_triggers_editor) return;
    // The item is enabled only while signed in, but a menu built earlier may still offer it after
    // the sign-in ended.
    if (s_.signed_in && !s_.signed_in()) {
        toast(kSignInToDefineTriggersText, false);
        menu.rebuild();
        return;
    }
    if (is_window_open(WindowKind::TriggersEditor)) {
        toast(kEditorAlreadyOpenText, false);
        return;
    }
    const auto id = register_window(WindowKind::TriggersEditor);
    // Registration can still be refused after the test above; the menu is then rebuilt, as it was
    // evidently out of date.
    if (!id) {
        toast(kEditorAlreadyOpenText, false);
        menu.rebuild();
        return;
    }
    menu.rebuild();  // the editor now counts as open
    const auto run = s_.open_triggers_editor();
    // Has to come before the final rebuild, or the menu would still count the editor as open.
    unregister_window(*id);
    // Loading is tested first and only one failure is reported, so a failed load hides whatever
    // shown holds.
    if (!run.loaded) {
        print_err("Failed to create triggers editor: " + run.loaded.error().message());
        toast("Failed to open triggers editor: " + run.loaded.error().message(), true);
    } else if (!run.shown) {
        print_err("Failed to show triggers editor: " + run.shown.error().message());
        toast("Failed to open triggers editor: " + run.shown.error().message(), true);
    }
    menu.rebuild();
}

void TrayCommands::open_config_folder() {
    if (!s_.config_folder || !s_.shell) return;
    auto folder = s_.config_folder();
    if (!folder) {
        print_err(folder.error().message());
        return;
    }
    if (auto opened = s_.shell->open_folder(*folder); !opened)
        print_err("Failed to open config folder: " + opened.error().message());
}

void TrayCommands::start_with_windows() {
    if (!s_.shell) return;
    // One change at a time: a second click while the first runs would race it on the shortcut.
    if (startup_change_running_) return;
    // Decided once, before the job starts, and carried along with it, so the later messages name
    // the operation that really ran. Without a way to test for the shortcut, the click counts as
    // adding.
    const bool adding = !(s_.startup_shortcut_exists && s_.startup_shortcut_exists());
    // Only checks that the path can be found. It comes before the flag is set, because returning
    // later would leave the flag on with no job to clear it.
    if (auto exe = s_.shell->executable_path(); !exe) {
        print_err("Failed to get current executable path: " + exe.error().message());
        return;
    }
    // Cleared only by finish_background_work. The mutex doesn't cover this flag, so both methods
    // must run on the same thread; the job itself touches just the shared queue.
    startup_change_running_ = true;
    // The program does the work in a process of its own and ends; waiting for it happens on a
    // thread of its own so the main loop (toasts, tray) keeps turning.
    s_.run_in_background([shell = s_.shell, finished = finished_, adding] {
        StartupChange change;
        change.adding = adding;
        // A throw still hands back an outcome, so the menu item is not left waiting for ever.
        if (!run_guarded("Startup shortcut change", [&] {
                change.exit_status = shell->run_self(adding ? kAddStartupSwitch : kRemoveStartupSwitch);
            }))
            change.exit_status = Error("the startup change ended unexpectedly");
        // Locked only for the push; the wait for the other process is over by now, so the main
        // loop is not held up.
        std::lock_guard lock(finished->m);
        finished->changes.push_back(std::move(change));
    });
}

// Swaps the queue into a local one under the lock and handles the outcomes after releasing it, so
// messages and menu work never block a job that is reporting. Each outcome, good or bad, allows
// the next change.
void TrayCommands::finish_background_work(TrayMenu& menu) {
    std::deque<StartupChange> changes;
    {
        std::lock_guard lock(finished_->m);
        changes.swap(finished_->changes);
    }
    for (auto& change : changes) {
        startup_change_running_ = false;
        const char* verb = change.adding ? "add" : "remove";
        if (!change.exit_status) {
            const std::string cause = change.exit_status.error().message();
            print_err(std::string("Failed to spawn ") + verb + " startup process: " + cause);
            toast(std::string("Failed to launch ") + verb + " startup operation: " + cause, true);
            continue;
        }
        // The process ran but reported failure: adding with exit status 1 shows "Failed to add the
        // startup shortcut (exit status 1)."
        if (*change.exit_status != 0) {
            const std::string code = std::to_string(*change.exit_status);
            print_err(std::string("The ") + verb + " startup process ended with exit status " + code);
            toast(std::string("Failed to ") + verb + " the startup shortcut (exit status " + code + ").", true);
            continue;
        }
        // The check mark comes from a new look at the shortcut, not from the operation requested,
        // so it shows what is on disk.
        menu.set_checked(TrayCommand::StartWithWindows, s_.startup_shortcut_exists && s_.startup_shortcut_exists());
    }
}

// Gate for both PIN commands. A missing has_pin service and a failed lookup are treated like "no
// PIN": the information box appears and the command stops.
bool TrayCommands::pin_is_set() {
    auto has = s_.has_pin ? s_.has_pin() : Result<bool>(false);
    if (has && *has) return true;
    if (s_.message_boxes) s_.message_boxes->show_information(kNoPinCaption, kNoPinText);
    return false;
}

void TrayCommands::change_pin() {
    if (!s_.change_pin || !pin_is_set()) return;
    if (auto shown = s_.change_pin(); !shown)
        print_err("Failed to show change PIN dialog: " + shown.error().message());
}

void TrayCommands::reset_pin() {
    if (!s_.reset_pin || !pin_is_set()) return;
    // Stays false when there is no database, it can't be locked or the query fails; the dialog
    // opens in all these cases. The connection goes out of scope before reset_pin is called.
    bool has_sensitive = false;
    if (s_.database) {
        auto conn = lock_database(s_.database);
        if (!conn) {
            print_err("Warning: " + conn.error().message());
        } else if (auto r = has_sensitive_mappings(**conn)) {
            has_sensitive = *r;
        }
    }
    if (auto shown = s_.reset_pin(has_sensitive); !shown)
        print_err("Failed to show reset PIN dialog: " + shown.error().message());
}

void TrayCommands::about(TrayMenu& menu) {
    if (!s_.open_about) return;
    if (is_window_open(WindowKind::About)) {
        toast(kAboutAlreadyOpenText, false);
        return;
    }
    const auto id = register_window(WindowKind::About);
    if (!id) {
        toast(kAboutAlreadyOpenText, false);
        menu.rebuild();
        return;
    }
    menu.rebuild();
    if (auto shown = s_.open_about(); !shown) {
        print_err("Failed to show about window: " + shown.error().message());
        toast("Failed to open about window: " + shown.error().message(), true);
    }
    unregister_window(*id);
    // Leaves a request for the loop's periodic look as well; the rebuild below updates this menu
    // at once.
    request_tray_menu_rebuild(s_.database);
    menu.rebuild();
}

// True means the program should exit. Other kinds of event and ids that match no command are
// ignored.
bool handle_tray_menu_event(TrayMenu& menu, TrayCommands& commands, const platform::TrayEvent& event) {
    if (event.kind != platform::TrayEvent::Kind::MenuCommand) return false;
    const auto command = tray_command_from_id(event.command_id);
    // An item of an older menu that the current one no longer holds does nothing.
    if (!command || !menu.has_item(*command)) return false;
    return commands.run(*command, menu);
}

TrayLoop::TrayLoop(TrayMenu& menu, TrayCommands& commands, DatabaseHandle database,
                   MenuRebuildCheck* rebuild_check)
    : menu_(menu), commands_(commands), database_(std::move(database)), rebuild_check_(rebuild_check) {}

TrayTurn TrayLoop::turn() {
    if (rebuild_check_ && rebuild_check_->take()) check_rebuild_soon();
    const auto now = clock().steady_now();
    // The first turn always looks, since no earlier time is stored; after that the interval limits
    // how often the request is polled. The request is tested first, so it is consumed even when
    // the icon has failed too.
    if (!last_rebuild_check_ || now - *last_rebuild_check_ >= kMenuRebuildCheckInterval) {
        last_rebuild_check_ = now;
        // A tray left without an icon tries again at every look.
        if (take_tray_menu_rebuild_request(database_) || menu_.fallback_icon_failed()) menu_.rebuild();
    }
    // Runs before the next event is read, so a click handled in this turn already finds a finished
    // startup change cleared.
    commands_.finish_background_work(menu_);
    auto event = menu_.next_event();
    if (!event) return TrayTurn::Continue;
    // Kept apart from Exit so that the caller can tell the end of the Windows session from the
    // user's own choice.
    if (event->kind == platform::TrayEvent::Kind::EndSession) return TrayTurn::EndSession;
    return handle_tray_menu_event(menu_, commands_, *event) ? TrayTurn::Exit : TrayTurn::Continue;
}

}  // namespace qv
