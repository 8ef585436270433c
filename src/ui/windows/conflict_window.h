// The conflict resolution window: shows the sync conflicts the tray took out of the conflict queue
// one at a time, the local and the cloud version side by side, and records the user's answer for
// each in the queue, keyed by the trigger. It changes neither store: the next sync applies the
// answers. Main thread only; the queue's lock is held only while one decision is replaced.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "sync/conflict_queue.h"
#include "ui/window_shell.h"

namespace qv {

struct ConflictResolutionApp {
    std::vector<sync::SyncConflict> conflicts;                // in queue order; never changed here
    std::map<std::string, sync::ConflictChoice> answers;      // by trigger
    std::size_t current = 0;
    bool closed = false;
    sync::ConflictQueue* queue = nullptr;                     // required: where the answers go
};

// --- logic (no drawing)
// Records the answer for the conflict on show and moves to the next; the last answer closes.
void answer_current(ConflictResolutionApp& app, sync::ConflictChoice choice);
// Writes every answer into the queue (one decision per trigger, the latest).
void write_answers(const ConflictResolutionApp& app);
// A version's object as shown: keys in alphabetical order, two-space indentation; cut to its first
// 200 bytes (at a whole character) when longer, with `cut` set.
std::string version_text(const sync::Json& value, bool& cut);
// "Conflict 1 of 3".
std::string conflict_heading(const ConflictResolutionApp& app);

// --- the window
ui::WindowOptions conflict_window_options();
std::unique_ptr<ui::WindowApp> create_conflict_resolution_app(ConflictResolutionApp app);
// Runs the window until it closes. The caller registers `ConflictResolution` before (so the tray
// greys out while it runs) and unregisters it after. Fails with
// "Failed to run conflict resolution dialog: " and the host's error text.
Status open_conflict_window(ConflictResolutionApp app);

}  // namespace qv
