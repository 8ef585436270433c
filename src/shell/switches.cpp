#include "shell/switches.h"

#include <string>

#include "core/console.h"
#include "core/utf.h"
#include "ui/windows/about_window.h"
#include "ui/windows/pin_windows.h"
#include "ui/windows/triggers_editor.h"
#include "store/database.h"
#include "store/user_folders.h"
#include "log/logging.h"
#include "platform/file_dialog.h"
#include "shell/account_wiring.h"
#include "shell/backup_switches.h"
#include "shell/program_windows.h"
#include "shell/single_instance.h"
#include "shell/startup_shortcut.h"

namespace qv {
namespace {

using SwitchResult = Result<SwitchOutcome>;

SwitchResult end_process() { return SwitchOutcome::EndProcess; }

SwitchResult run_debug(const SwitchDeps&) {
    // Set before anything is written, so every later step of start-up logs.
    set_debug_log_folder(known_config_dir);
    set_debug_logging_enabled(true);
    std::string log_file = "debug.log";
    if (auto folders = user_folders()) log_file = path_to_utf8(folders->config_dir / "debug.log");
    print_err("Debug file logging enabled. Log file: " + log_file);
    return SwitchOutcome::ContinueStartup;
}

SwitchResult run_benchmark(const SwitchDeps&) {
    print_out("=== Trigger Lookup Performance Benchmark ===");
    print_out("Benchmark temporarily disabled during database migration");
    return end_process();
}

// "--clear-database" and "--test-empty-save": the same deletions in one transaction, other texts.
// A database error rolls everything back; lines already written stay written.
SwitchResult clear_triggers(const DatabaseHandle& database, bool test_wording) {
    auto conn = lock_database(database);
    if (!conn) return std::move(conn).error();
    Connection& c = **conn;

    print_out(test_wording ? "Before test:" : "Before clear:");
    auto tx = Transaction::begin(c);
    if (!tx) return std::move(tx).error();
    QV_TRY_STATUS(delete_all_mappings(c));
    if (test_wording) print_out("Cleared all mappings from database");
    QV_TRY_STATUS(delete_sample_triggers_flag(c));
    if (test_wording) {
        print_out("Cleared sample triggers flag - database will stay empty");
    } else {
        print_out("");
        print_out("Deleted all mappings and reset sample triggers flag in transaction");
    }
    QV_TRY_STATUS(tx->commit());

    print_out("");
    print_out(test_wording ? "After test:" : "After clear:");
    print_out("");
    print_out(test_wording ? "Test completed - database should stay empty on next startup"
                           : "Database cleared successfully. You can now re-add your triggers through the triggers "
                             "editor.");
    return end_process();
}

SwitchResult run_show_database(const SwitchDeps&) {
    print_out("Debug commands are only available in debug builds");
    return end_process();
}

SwitchResult run_add_startup(const SwitchDeps&) {
    auto r = add_startup_shortcut();
    if (!r) {
        const std::string text = "Failed to add Quorvellane to startup: " + r.error().message();
        print_err("ERROR: " + text);
        return Error(text);
    }
    print_out("Quorvellane added to Windows startup successfully");
    print_err("SUCCESS: Quorvellane will now start with Windows");
    return end_process();
}

SwitchResult run_remove_startup(const SwitchDeps&) {
    auto r = remove_startup_shortcut();
    if (!r) {
        const std::string text = "Failed to remove Quorvellane from startup: " + r.error().message();
        print_err("ERROR: " + text);
        return Error(text);
    }
    print_out("Quorvellane removed from Windows startup successfully");
    print_err("SUCCESS: Quorvellane will no longer start with Windows");
    return end_process();
}

SwitchResult run_reset_first_run(const SwitchDeps& deps) {
    auto conn = lock_database(deps.database);
    if (!conn) {
        print_err("Failed to access database");
        return Error("Failed to access database");
    }
    auto r = delete_setting(**conn, "first_run_notification_shown");
    if (!r) {
        // The text carries the database's cause only, not the store's own step name.
        const auto& chain = r.error().chain();
        std::string cause;
        for (std::size_t i = chain.size() > 1 ? 1 : 0; i < chain.size(); ++i) {
            if (!cause.empty()) cause += ": ";
            cause += chain[i];
        }
        const std::string text = "Failed to reset first run flag: " + cause;
        print_err(text);
        return Error(text);
    }
    print_out("First run notification flag reset. The notification will show on next launch.");
    print_err("SUCCESS: First run notification will be shown on next launch");
    return end_process();
}

// The PIN windows of a switch run in a process without a keyboard hook: nothing else holds the
// triggers, so they need no callbacks.
SwitchResult run_pin_setup(const SwitchDeps& deps) {
    QV_TRY_STATUS(open_pin_setup_window(deps.database));
    return end_process();
}

SwitchResult run_pin_reset(const SwitchDeps& deps) {
    QV_TRY_STATUS(open_pin_management_window(deps.database));
    return end_process();
}

SwitchResult run_triggers_editor(const SwitchDeps& deps) {
    // No keyboard hook runs in this process: no lookup to reload after a change.
    auto app = load_mappings_for_editor(deps.database, program_editor_callbacks(nullptr, deps.account));
    if (!app) {
        print_err("Failed to create triggers editor: " + app.error().message());
        return std::move(app).error();
    }
    if (auto shown = open_triggers_window(std::move(*app)); !shown) {
        print_err("Failed to show triggers dialog: " + shown.error().message());
        return std::move(shown).error();
    }
    // A sync the editor started after a save is not cut off by the end of the process.
    if (deps.account) deps.account->background().wait_idle();
    return end_process();
}

SwitchResult run_about(const SwitchDeps& deps) {
    auto r = open_about_window(about_info_new(deps.database));
    if (!r) {
        print_err("Failed to show about window: " + r.error().message());
        return std::move(r).error();
    }
    print_out("About window closed successfully");
    return end_process();
}

// The backup switches ask through the native file dialogs; the plain-text backup of a store with a
// PIN asks for that PIN first.
BackupServices backup_services(const DatabaseHandle& database) {
    return BackupServices{database, platform::file_dialogs(), [database] {
                              return ask_for_pin(database, "Enter your PIN to write a plain-text backup.");
                          }};
}

SwitchResult run_backup(const SwitchDeps& deps, Status (*backup)(const BackupServices&)) {
    QV_TRY_STATUS(backup(backup_services(deps.database)));
    return end_process();
}

struct Switch {
    std::string_view name;
    SwitchResult (*run)(const SwitchDeps&);
    bool uses_store;
};

// In the order in which they are tested.
const Switch kSwitches[] = {
    {"--debug", run_debug, false},
    {"--benchmark", run_benchmark, false},
    {"--pin-setup", run_pin_setup, true},
    {"--pin-reset", run_pin_reset, true},
    {"--triggers-editor", run_triggers_editor, true},
    {"--backup-encrypted", [](const SwitchDeps& d) { return run_backup(d, backup_encrypted_config); }, true},
    {"--backup-plaintext", [](const SwitchDeps& d) { return run_backup(d, backup_plaintext_config); }, true},
    {"--clear-database", [](const SwitchDeps& d) { return clear_triggers(d.database, false); }, true},
    {"--test-empty-save", [](const SwitchDeps& d) { return clear_triggers(d.database, true); }, true},
    {"--show-database", run_show_database, false},
    {"--add-startup", run_add_startup, false},
    {"--remove-startup", run_remove_startup, false},
    {"--reset-first-run", run_reset_first_run, true},
    {"--restore-config", [](const SwitchDeps& d) { return run_backup(d, restore_config_from_backup); }, true},
    {"--about", run_about, true},  // the window reads the stored sign-in and the last sync
};

const Switch* find_switch(std::string_view first_argument) {
    for (const auto& s : kSwitches)
        if (first_argument == s.name) return &s;
    return nullptr;
}

}  // namespace

bool is_startup_shortcut_switch(std::string_view first_argument) {
    return first_argument == "--add-startup" || first_argument == "--remove-startup";
}

bool switch_uses_store(std::string_view first_argument) {
    const Switch* s = find_switch(first_argument);
    return s && s->uses_store;
}

Result<SwitchOutcome> run_command_line_switch(std::string_view first_argument, const SwitchDeps& deps) {
    if (const Switch* s = find_switch(first_argument)) return s->run(deps);
    // Start-up has dealt with a deep link already; it is no unknown argument.
    if (is_deep_link(first_argument)) return end_process();
    print_err("Unknown argument: " + std::string(first_argument));
    return end_process();
}

}  // namespace qv
