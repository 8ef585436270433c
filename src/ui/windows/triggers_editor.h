// The triggers editor window ("Triggers"): the user sees, adds, edits and deletes the stored
// triggers and saves them. Opened by the tray's "Define Triggers" and by "--triggers-editor"; runs
// modally on the main thread. Before it shows any trigger, its PIN gates stand whenever sensitive
// triggers were stored when it opened (see EditorPinGates); after a save with a sensitive row it
// may show the export reminder first.
//
// Preparation and display are two steps: load_mappings_for_editor builds the record from the store
// (a failure means the window is not opened); open_triggers_window runs it.
//
// Cloud pulls: while a usable sign-in is stored (an unexpired ID token), the window pulls the
// cloud's triggers into the store when it opens and on Cancel, on a worker thread (see
// EditorCloudPull), showing a progress line meanwhile. While the opening pull runs, the table is
// read-only and Save is disabled; when it ends, the rows are read again from the store, so the pull
// can never overwrite an edit made in the window. Cancel (and the close box) wait for a running
// pull with the window open and responsive; after a successful pull on Cancel the hook's lookup is
// reloaded. A failed pull is only written to the debug log.
//
// Save writes only the rows that changed since the window opened (added triggers were stored when
// added), so an unchanged trigger keeps its update time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/secret.h"
#include "store/database.h"
#include "ui/window_shell.h"
#include "ui/windows/editor_cloud_pull.h"
#include "ui/windows/pin_windows.h"
#include "ui/windows/triggers_table.h"

namespace qv {

// What the editor may ask of the running program; every member may be left empty.
struct TriggersEditorCallbacks {
    // Stored triggers changed (a save, an added trigger, a successful pull on Cancel): reload the
    // keyboard hook's lookup. Called on the window's thread.
    std::function<void()> triggers_changed;
    // After a successful save (a sync is started here).
    std::function<void()> after_save;
    // Whether the export reminder was already acknowledged in the editor's store; when empty, or
    // when the panel below is empty, the reminder is never due.
    std::function<bool(const DatabaseHandle& database)> is_export_reminder_shown;
    // Draws the reminder's content inside the editor's "Export Reminder" window and acts on its OK:
    // records it in the editor's store, clears `pending` and, when `close_requested`, closes the
    // editor through the frame.
    std::function<void(const DatabaseHandle& database, bool& pending, bool close_requested, ui::Frame& frame)>
        export_reminder_panel;
    // Pulls the signed-in user's cloud triggers into the store (restore mode) with the stored
    // sign-in's ID token and user id. Blocking: the window runs it on its worker, never on its own
    // thread. Empty: the editor never pulls.
    std::function<Status(const SecretString& id_token, const std::string& user_id)> pull_from_cloud;
};

inline constexpr const char* kEditorPullProgress = "Loading triggers from the cloud...";

// The table's state (rows, open edit, add line) and the window's own.
struct TriggersEditorApp : TriggerTableState {
    TriggersEditorApp() = default;
    TriggersEditorApp(const TriggersEditorApp&) = default;
    TriggersEditorApp& operator=(const TriggersEditorApp&) = default;
    TriggersEditorApp(TriggersEditorApp&&) = default;
    TriggersEditorApp& operator=(TriggersEditorApp&&) = default;
    // The rows and edit texts may hold decrypted secrets: wiped here.
    ~TriggersEditorApp();

    EditorPinGates gates;
    bool export_reminder_pending = false;
    bool close_requested = false;
    bool save_focus_given = false;
    // The last failure of Save or Add, shown in red above the save bar until the next success.
    std::optional<std::string> error;
    // A trigger was stored by this window since the lookup was last reloaded.
    bool stored_since_refresh = false;
    // The progress line of a running cloud pull; none when no pull runs. The table and Save are
    // disabled while it is set.
    std::optional<std::string> cloud_progress;
    DatabaseHandle database;
    TriggersEditorCallbacks callbacks;
};

// Builds the record from the store: every trigger (sensitive ones decrypted, or a placeholder),
// sorted, and the gates. Fails only when the database lock is broken ("Failed to acquire database
// lock: ...") or the triggers cannot be read. The gates fail closed (decide_editor_gates).
Result<TriggersEditorApp> load_mappings_for_editor(const DatabaseHandle& database,
                                                   TriggersEditorCallbacks callbacks = {});

// Applies one frame's table requests to the record: adds are stored in its database, an add's
// failure shows on its error line, and a stored add is remembered for the lookup's reload.
void apply_table_requests(TriggersEditorApp& app, TableRequests requests);

// Reads the rows again from the store (after a cloud pull): replaces rows and ends any edit or
// deletion in progress; when `decide_gates`, the gates are decided anew. On failure the record is
// unchanged.
Status reload_editor_rows(TriggersEditorApp& app, bool decide_gates);

// The stored sign-in the editor's cloud pulls use: its ID token and user id, when a token is stored
// and its ID token has not expired. Takes the database lock for the read; none on any failure.
struct EditorCloudSignIn {
    SecretString id_token;
    std::string user_id;
};
std::optional<EditorCloudSignIn> editor_cloud_sign_in(const DatabaseHandle& database);

// The changes a save writes: stored rows deleted, and rows whose trigger, replacement or sensitive
// flag differ from what was stored. Fails for a row whose replacement could not be read and whose
// sensitive flag was changed (its secret cannot be re-sealed).
struct EditorChanges {
    std::vector<StoredMappingKey> deleted;
    std::vector<EditedMapping> edited;
};
Result<EditorChanges> collect_editor_changes(const TriggersEditorApp& app);

// Writes the changes in one transaction (all or nothing) under the database lock.
Status save_all_mappings(TriggersEditorApp& app);

// The Save button: saves, then (empty list) records `user_cleared_triggers`, reports the change,
// runs after_save, and closes the window or raises the export reminder. A failure is written to the
// standard error stream as "Failed to save to database: ..." and shown on the window's error line;
// the window stays open.
void editor_save(TriggersEditorApp& app);

ui::WindowOptions triggers_editor_window_options();
// The window's record, for whoever drives the window (tests reach it through HeadlessWindow::app()).
class TriggersEditorWindow : public ui::WindowApp {
public:
    explicit TriggersEditorWindow(TriggersEditorApp app);
    void update(ui::Frame& frame) override;
    TriggersEditorApp& model() { return app_; }
    // A cloud pull is running (its outcome not handled yet).
    bool pulling() const { return pull_.running(); }

private:
    void close(ui::Frame& frame);
    // Starts a cloud pull when a usable sign-in is stored; false when none was started.
    bool start_pull();
    // Handles a pull that ended; true when the window closed.
    bool finish_pull(Status outcome, ui::Frame& frame);
    void on_cancel(ui::Frame& frame);
    // Closes the window, or once the running pull is done.
    void close_or_wait(ui::Frame& frame);

    // The steps of a frame, in order; each but the last returns true when it drew the frame.
    // Starts the opening pull, handles one that ended, and holds the window open for a running one.
    bool follow_cloud_pull(ui::Frame& frame);
    // Only the "Export Reminder" window, while the reminder is due.
    bool export_reminder_gate(ui::Frame& frame);
    // Only a PIN gate, while one stands.
    bool pin_gates(ui::Frame& frame);
    // The heading, the table and the save bar.
    void editor_panel(ui::Frame& frame);

    TriggersEditorApp app_;
    EditorCloudPull pull_;
    bool open_pull_considered_ = false;
    // What ends the window once the running pull is done: Cancel, or the close box.
    bool cancel_after_pull_ = false;
    bool close_after_pull_ = false;
    // A gate stood when the window opened; the reload after the opening pull then leaves the gates
    // as the user has left them.
    bool gate_at_open_ = false;
};
std::unique_ptr<ui::WindowApp> create_triggers_editor_app(TriggersEditorApp app);

// Registers TriggersEditor (a refusal does not stop the window; it only means nothing is
// unregistered after), runs the window until it closes, and unregisters what it registered. Fails
// with the host's error when the window cannot run.
Status open_triggers_window(TriggersEditorApp app);

}  // namespace qv
