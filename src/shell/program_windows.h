// The program's own windows as the tray and the switches open them: each wired to the running
// program (the keyboard hook's lookup is reloaded after a change of the stored triggers, the
// editor shows the export reminder).
#pragma once

#include "core/error.h"
#include "engine/hook_state.h"
#include "store/database.h"
#include "ui/windows/triggers_editor.h"

namespace qv {

class AccountWiring;

// The editor's callbacks: `hook_state`'s lookup reloaded after a change (none: no keyboard hook in
// this process, nothing to reload), a background sync after a save and the pulls through `account`
// (none: no cloud in this process, a pull fails).
TriggersEditorCallbacks program_editor_callbacks(const HookStateHandle& hook_state, AccountWiring* account);

// The two steps of opening the triggers editor, each with its own outcome, so the caller can word
// each failure once: reading the triggers into the editor, then running its window.
struct TriggersEditorRun {
    Status loaded;  // the triggers could not be read: the window was not opened
    Status shown;   // the window could not be run ("Failed to run triggers editor: ...")
};

// Loads the triggers from the store and runs the editor modally.
TriggersEditorRun open_program_triggers_editor(const DatabaseHandle& database, const HookStateHandle& hook_state,
                                                AccountWiring* account);

// The tray's "Reset PIN" (has_sensitive: whether sensitive triggers exist now); `hook_state`'s
// lookup is reloaded after the sensitive triggers were deleted.
Status open_program_pin_reset(const DatabaseHandle& database, const HookStateHandle& hook_state, bool has_sensitive);

}  // namespace qv
