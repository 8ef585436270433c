/*
 * Exports the stored triggers to a JSON file and imports them from one, with dialogs, toasts and
 * log lines along the way. Both operations first register ConfigOperationInProgress, which keeps a
 * second one from starting, and end in finish(), which gives the registration back. The database
 * lock is taken anew for each piece of work and is not held while a dialog is open, so data read
 * before a dialog may have changed after it. A successful import then refreshes the lookup and
 * starts a sync through optional callbacks.
 */
#include "ui/windows/trigger_transfer.h"

#include <system_error>

#include "core/clock.h"
#include "core/file_replace.h"
#include "core/console.h"
#include "core/utf.h"
#include "log/logging.h"
#include "platform/shell.h"
#include "store/config.h"
#include "store/database.h"
#include "store/trigger_file.h"
#include "store/trigger_import.h"
#include "ui/popups/toast.h"
#include "ui/window_registry.h"
#include "ui/windows/import_window.h"

namespace qv {

namespace {

// Shown by both operations when the registration is refused.
constexpr const char* kBusy = "Export or import is already in progress. Please close that dialog first.";
constexpr const char* kParseFailure = "Failed to parse import JSON: expected object with 'mappings' array";

platform::FileFilter json_filter() { return {"JSON files", "json"}; }

// Step 8 of the export: the file is built and written under one database lock.
Status write_export(const DatabaseHandle& database, const std::filesystem::path& path) {
    // The steps that can fail without touching the disk come first: if the lock, the read or the
    // serializing fails, nothing is written to the chosen path. Only a write error gets the added
    // context; the others keep their own cause.
    auto locked = lock_database(database);
    if (!locked) return std::move(locked).error();
    auto records = get_all_mappings(**locked);
    if (!records) return std::move(records).error();
    auto text = serialize_export_file(*records, clock().system_now());
    if (!text) return std::move(text).error();
    return write_file_replacing(path, *text).context("Failed to write export file");
}

// How many triggers are stored (a failed read counts none); no answer when the lock is broken.
std::optional<std::size_t> stored_trigger_count(const DatabaseHandle& database) {
    auto locked = lock_database(database);
    if (!locked) return std::nullopt;
    auto records = get_all_mappings(**locked);
    // Zero lets the caller go on, while the empty result above makes an import stop.
    return records ? records->size() : 0;
}

// The file's entries, or why it could not be read or parsed.
Result<ExportFile> read_import_file(const std::filesystem::path& path) {
    auto text = read_file_contents(path);
    if (!text) return std::move(text).error().context("Failed to read import file");
    // The context is added to whatever the parser reports, so the full error text still has the
    // exact cause.
    return parse_export_file(*text).context(kParseFailure);
}

// Runs the import window (registered as ImportDialog while it is open) and returns what the user
// chose; StillOpen when it could not run or was closed without a choice.
ImportOutcome ask_how_to_import(std::size_t file_count, std::size_t existing) {
    auto state = make_import_dialog_state(file_count, existing);
    std::uint32_t dialog_entry = 0;
    {
        // The guard lives only in this block, so the registry is not locked while the dialog runs.
        auto registry = lock_window_registry();
        dialog_entry = insert_window_entry(*registry, WindowKind::ImportDialog);
    }
    // The window and this function share the state: the window leaves the user's choice there, and
    // it is read after the window has closed.
    auto ran = ui::run_window(import_window_options(), [&state] { return create_import_dialog_app(state); });
    unregister_window(dialog_entry);
    // A failure is reported here and does not return early; the outcome read below then tells the
    // caller that no choice was made.
    if (!ran) {
        print_err("Failed to show import window: " + ran.error().message());
        show_toast("Failed to show import window: " + ran.error().message(), true);
    }
    ImportOutcome outcome;
    if (auto locked = state->lock()) outcome = (*locked)->outcome;
    return outcome;
}

// Stores the entries as chosen, under one hold of the database lock; no result when the lock is
// broken (reported here).
std::optional<ImportResult> store_import(const DatabaseHandle& database, const ExportFile& file,
                                         const ImportChoice& choice) {
    // One hold covers the whole import, so other code that takes this lock cannot change the
    // triggers between the clearing and the storing. A failure of the import itself comes back
    // inside the ImportResult, while an empty optional means only that the lock failed.
    auto locked = database->lock();
    if (!locked) {
        const std::string cause = locked.error().message();
        print_err("Failed to acquire database lock: " + cause);
        show_toast("Failed to access database: " + cause, true);
        return std::nullopt;
    }
    return import_into_store(**locked, file.mappings, choice.mode, choice.duplicate_policy);
}

// Words the failure by the stage it happened in, clearing or storing. The log and the console get
// the full error with its causes, the toast only the short message.
void report_import_failure(const ImportFailure& failure, ImportMode mode, const std::string& shown_path) {
    const Error& e = failure.error;
    if (failure.stage == ImportStage::Clear) {
        debug_log("[IMPORT] Clear failed: " + e.full() + " - path: " + shown_path);
        print_err("Failed to clear mappings: " + e.full());
        show_toast("Failed to clear existing triggers: " + e.message(), true);
    } else {
        debug_log(std::string("[IMPORT] Import failed (") + (mode == ImportMode::Merge ? "merge" : "clear-and-import") +
                  "): " + e.full() + " - path: " + shown_path);
        print_err("Failed to import mappings: " + e.full());
        show_toast("Failed to import triggers: " + e.message(), true);
    }
}

// The duplicate policy is logged for a merge only.
void log_import_success(std::size_t imported, const ImportChoice& choice, const std::string& shown_path) {
    if (choice.mode == ImportMode::Merge)
        debug_log("[IMPORT] Import completed successfully: " + std::to_string(imported) + " trigger(s) from " +
                  shown_path + " (mode: Merge, duplicate_strategy: " + duplicate_policy_name(choice.duplicate_policy) +
                  ")");
    else
        debug_log("[IMPORT] Import completed successfully: " + std::to_string(imported) + " trigger(s) from " +
                  shown_path + " (mode: ClearAndImport)");
}

}  // namespace

// Ends an operation that got a registration. The entry is removed before the menu is rebuilt, so
// the new menu is made with the operation already over. The menu callback may be empty.
void TriggerTransfer::finish(std::uint32_t registration) {
    unregister_window(registration);
    if (services_.rebuild_menu) services_.rebuild_menu();
}

// Checks for sensitive triggers, asks for a path and writes the file. Each return after the
// registration goes through finish(); a new early return must do the same, or later exports and
// imports are refused as busy.
void TriggerTransfer::export_triggers() {
    const auto registration = register_window(WindowKind::ConfigOperationInProgress);
    if (!registration) {
        show_toast(kBusy, false);
        return;
    }

    // Decides only whether the notice below is shown. The records are read again for the file
    // itself, so a trigger changed while the dialog is open is exported as it is then.
    bool sensitive = false;
    {
        auto locked = lock_database(services_.database);
        if (!locked) return finish(*registration);
        // A failed read counts as no sensitive record; the export goes on.
        if (auto records = get_all_mappings(**locked))
            for (const auto& r : *records) sensitive = sensitive || r.is_sensitive;
    }  // the lock is not held while the dialog is open
    if (sensitive)
        show_toast("Sensitive triggers remain encrypted in the export and can only be imported to the same Ruxo "
                   "account.",
                   false);

    // The loaded value is only tested: if the config cannot be read, the export ends before the
    // user is asked for a path.
    if (auto config = load_config(services_.database); !config) {
        show_toast("Failed to load current config", true);
        return finish(*registration);
    }

    const std::string proposed = default_export_file_name(platform::environment(), clock().system_now());
    auto path = services_.dialogs.save_file({"Export Triggers", json_filter(), proposed});
    // No path means there is nothing to write, so the operation ends without a message.
    if (!path) return finish(*registration);
    const std::string shown_path = path_to_utf8(*path);
    debug_log("[EXPORT] Exporting triggers to: " + shown_path);

    // Takes the database lock itself, so this function must not be holding it here.
    if (auto written = write_export(services_.database, *path); !written) {
        const Error& e = written.error();
        debug_log("[EXPORT] Export failed: " + e.full() + " - path: " + shown_path);
        print_err("Failed to export triggers: " + e.full());
        show_toast("Failed to export triggers: " + e.message(), true);
        return finish(*registration);
    }
    // The count costs a read of every trigger: only made for the log.
    if (debug_logging_enabled())
        debug_log("[EXPORT] Export completed successfully: " + std::to_string(stored_trigger_count(services_.database).value_or(0)) +
                  " mapping(s) to " + shown_path);
    show_toast("Triggers exported to: " + shown_path, false);
    finish(*registration);
}

// Leaves the work to import_chosen_file(), whose many early returns then all lead to the one
// finish() call below.
void TriggerTransfer::import_triggers() {
    const auto registration = register_window(WindowKind::ConfigOperationInProgress);
    if (!registration) {
        show_toast(kBusy, false);
        return;
    }
    import_chosen_file();
    finish(*registration);
}

// Goes from the cheap checks to the change: read and parse the file, count the stored triggers,
// ask the user, then store. Nothing in the database is changed before the user has confirmed.
void TriggerTransfer::import_chosen_file() {
    auto path = services_.dialogs.open_file({"Import Triggers", json_filter(), ""});
    if (!path) return;
    const std::string shown_path = path_to_utf8(*path);
    debug_log("[IMPORT] Import started from file: " + shown_path);

    // The parsed entries stay in memory until they are stored, so a change to the file while the
    // dialog is open has no effect.
    const Result<ExportFile> file = read_import_file(*path);
    if (!file) {
        const Error& e = file.error();
        debug_log("[IMPORT] Parse/read failed: " + e.full() + " - path: " + shown_path);
        print_err("Failed to import triggers: " + e.full());
        show_toast("Failed to read triggers file: " + e.message(), true);
        return;
    }
    // Stops here because the user could otherwise choose to clear the stored triggers and import
    // nothing in their place.
    if (file->mappings.empty()) {
        debug_log("[IMPORT] No triggers in file, aborted - path: " + shown_path);
        show_toast("No triggers found in file", true);
        return;
    }
    // Used for the dialog and the log only. The lock is released in between, so the number may be
    // out of date when the entries are stored.
    const auto existing = stored_trigger_count(services_.database);
    if (!existing) {
        show_toast("Failed to access database", true);
        return;
    }

    const ImportOutcome outcome = ask_how_to_import(file->mappings.size(), *existing);
    // No choice was made, and a window that failed to run has already been reported by
    // ask_how_to_import().
    if (outcome.kind == ImportOutcome::Kind::StillOpen) return;
    if (outcome.kind == ImportOutcome::Kind::Cancelled) {
        debug_log("[IMPORT] User cancelled import dialog - path: " + shown_path);
        return;
    }
    const ImportChoice choice = outcome.choice;
    debug_log(std::string("[IMPORT] User confirmed: mode=") + import_mode_name(choice.mode) +
              ", duplicate_strategy=" + duplicate_policy_name(choice.duplicate_policy) +
              ", file_count=" + std::to_string(file->mappings.size()) + ", existing_count=" + std::to_string(*existing));

    const auto result = store_import(services_.database, *file, choice);
    // store_import() has already told the user why.
    if (!result) return;
    if (result->failure) return report_import_failure(*result->failure, choice.mode, shown_path);
    log_import_success(result->imported, choice, shown_path);
    // The entries are stored and the database lock is released by now, so the callbacks can take
    // it themselves. Either of them may be empty.
    if (services_.refresh_lookup) services_.refresh_lookup();
    if (services_.start_sync) services_.start_sync();
    show_toast("Imported " + std::to_string(result->imported) + " trigger(s) from: " + shown_path, false);
}

}  // namespace qv
