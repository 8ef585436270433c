// The program's own windows as the tray and the switches open them: each wired to the running
// program (the keyboard hook's lookup is reloaded after a change of the stored triggers, the
// editor shows the export reminder).
#pragma once

#include "core/error.h"
#include "ui/windows/triggers_editor.h"

namespace qv {

TriggersEditorCallbacks program_editor_callbacks();

// Loads the triggers and runs the editor modally. Errors: "Failed to create triggers editor: ..."
// when the triggers cannot be read, "Failed to show triggers dialog: ..." when the window cannot run.
Status open_program_triggers_editor();

// The tray's "Reset PIN" (has_sensitive: whether sensitive triggers exist now).
Status open_program_pin_reset(bool has_sensitive);

}  // namespace qv
