/*
 * Connects the triggers editor and the PIN reset window to the running program by filling in their
 * callbacks. The lambdas hold their own copy of the hook state handle but only a plain pointer to
 * the AccountWiring, so a non-null account must outlive the callbacks, including the pull that
 * runs on the editor's worker thread.
 */
#include "shell/program_windows.h"

#include "engine/hook_state.h"
#include "shell/account_wiring.h"
#include "store/database.h"
#include "ui/windows/import_window.h"
#include "ui/windows/pin_windows.h"

namespace qv {

TriggersEditorCallbacks program_editor_callbacks(const HookStateHandle& hook_state, AccountWiring* account) {
    TriggersEditorCallbacks callbacks;
    // Left unset without a hook state. after_save and pull_from_cloud are set regardless and test
    // the account when called: without one, a save starts no sync, while a pull returns an error.
    if (hook_state) callbacks.triggers_changed = [hook_state] { refresh_hook_lookup(hook_state); };
    callbacks.after_save = [account] {
        if (account) account->background().start_background_sync();
    };
    callbacks.is_export_reminder_shown = [](const DatabaseHandle& database) {
        return is_export_reminder_shown(database);
    };
    callbacks.export_reminder_panel = [](const DatabaseHandle& database, bool& pending, bool close_requested,
                                         ui::Frame& frame) {
        export_reminder_panel(database, frame, pending, close_requested);
    };
    // Runs on the editor's worker thread. Without the process's sync wiring there is nothing to
    // pull with.
    callbacks.pull_from_cloud = [account](const SecretString& id_token, const std::string& user_id) -> Status {
        if (!account) return Error("Cloud sync is not set up in this process");
        return account->post_sign_in().pull_for_editor(id_token, user_id);
    };
    return callbacks;
}

TriggersEditorRun open_program_triggers_editor(const DatabaseHandle& database, const HookStateHandle& hook_state,
                                                AccountWiring* account) {
    TriggersEditorRun run;
    auto app = load_mappings_for_editor(database, program_editor_callbacks(hook_state, account));
    if (!app) {
        // On this path `shown` keeps its default value, which reads as success, so callers must
        // check `loaded` first.
        run.loaded = std::move(app).error();
        return run;
    }
    run.shown = open_triggers_window(std::move(*app));
    return run;
}

Status open_program_pin_reset(const DatabaseHandle& database, const HookStateHandle& hook_state, bool has_sensitive) {
    PinWindowCallbacks callbacks;
    callbacks.triggers_changed = [hook_state] { refresh_hook_lookup(hook_state); };
    return open_pin_reset_window(database, has_sensitive, std::move(callbacks));
}

}  // namespace qv
