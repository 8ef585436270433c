// The import window, which asks how the triggers read from an export file are to be stored
// (replace all, or merge with a policy for existing triggers), and the export reminder, which the
// triggers editor shows once after sensitive triggers were saved.
//
// Both run on the main thread inside a modal window. The import window and the import command
// share one ImportDialogState: the window locks it for each frame, the command reads it only after
// the window has closed.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "core/lock.h"
#include "store/database.h"
#include "store/trigger_import.h"
#include "ui/window_shell.h"

namespace qv {

// What the user chose in the import window.
struct ImportChoice {
    ImportMode mode = ImportMode::ClearAndImport;
    DuplicatePolicy duplicate_policy = DuplicatePolicy::Replace;
    friend bool operator==(const ImportChoice&, const ImportChoice&) = default;
};

struct ImportOutcome {
    enum class Kind { StillOpen, Cancelled, Confirmed };
    Kind kind = Kind::StillOpen;
    ImportChoice choice;  // meaningful when Confirmed
};

struct ImportDialogState {
    std::size_t file_count = 0;      // entries in the file
    std::size_t existing_count = 0;  // triggers stored before the import
    ImportOutcome outcome;
    ImportMode mode = ImportMode::ClearAndImport;               // bound to the mode radio buttons
    DuplicatePolicy duplicate_policy = DuplicatePolicy::Replace;  // bound to the duplicate radio buttons
};

using SharedImportDialogState = std::shared_ptr<Guarded<ImportDialogState>>;
SharedImportDialogState make_import_dialog_state(std::size_t file_count, std::size_t existing_count);

inline constexpr ui::InnerSize kImportWindowSize{450, 350};
inline constexpr ui::InnerSize kImportWindowMergeSize{450, 460};

// "Import Triggers", 450 x 350, resizable between 450 x 350 and 450 x 500, above other windows,
// placed by the system, with the application icon when it loads.
ui::WindowOptions import_window_options();

// Draws the window's content from the locked state and changes it through the controls.
void import_dialog_panel(ImportDialogState& state);

// The window's application record: the shared state and the mode the window size was last set for.
class ImportDialogApp final : public ui::WindowApp {
public:
    explicit ImportDialogApp(SharedImportDialogState state) : state_(std::move(state)) {}
    void update(ui::Frame& frame) override;

private:
    SharedImportDialogState state_;
    ImportMode last_mode_ = ImportMode::ClearAndImport;
};

// Loads the shared fonts (the window's ImGui context is current) and builds the record.
std::unique_ptr<ui::WindowApp> create_import_dialog_app(SharedImportDialogState state);

// The export reminder's content, drawn inside the editor's window. Enter or OK records the
// reminder as shown in `database`, clears `export_reminder_pending`, and closes the editor's window
// when its close was requested.
void export_reminder_panel(const DatabaseHandle& database, ui::Frame& editor_frame, bool& export_reminder_pending,
                           bool close_requested);

// Stores `export_reminder_shown` = "true" under the store's lock. A failure prints
// "Failed to mark export reminder as shown: <error>"; a broken lock skips the write silently.
// Takes the store's lock itself.
void mark_export_reminder_shown(const DatabaseHandle& database);
// True only when `export_reminder_shown` holds exactly "true"; every problem counts as false.
// Takes the store's lock itself.
bool is_export_reminder_shown(const DatabaseHandle& database);

}  // namespace qv
