// The tray's "Export Triggers..." and "Import Triggers..." commands: the export writes every stored
// trigger to a file the user picks; the import reads such a file, asks in the import window how to
// store it, and stores it: replacing every trigger in one step that is undone whole when any entry
// is refused, or merging entry by entry, skipping the entries that are refused. Outcomes reach the
// user as toasts (titled "Quorvellane"); failures also go to the standard error stream.
//
// Main thread only, while no other window runs. The database lock is never held while a dialog or
// window is open. Each command holds the window registry's ConfigOperationInProgress entry for its
// whole run, so a second export or import is refused until the first has ended.
#pragma once

#include <functional>

#include "platform/file_dialog.h"
#include "store/database.h"

namespace qv {

struct TriggerTransferServices {
    platform::FileDialogs& dialogs;
    // The store the triggers are exported from and imported into.
    DatabaseHandle database;
    // Reloads the keyboard hook's trigger lookup after an import (empty: none).
    std::function<void()> refresh_lookup;
    // Starts a cloud sync after an import (empty: none).
    std::function<void()> start_sync;
    // Rebuilds the tray menu when a command ends (empty: none).
    std::function<void()> rebuild_menu;
};

class TriggerTransfer {
public:
    explicit TriggerTransfer(TriggerTransferServices services) : services_(std::move(services)) {}

    void export_triggers();
    void import_triggers();

private:
    void finish(std::uint32_t registration);
    // The import from the file dialog on: read, ask, store, report.
    void import_chosen_file();
    TriggerTransferServices services_;
};

}  // namespace qv
