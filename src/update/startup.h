// The updater's two start-up steps: the notice that an update was applied (the installer leaves
// "update_applied.flag" in the configuration folder) and the removal of day-old downloaded
// installers from the temporary folder. Both run on the main thread during start-up, take no lock
// and never fail start-up.
#pragma once

#include "update/launch.h"

namespace qv::update {

// Reads and deletes the flag file and queues a success toast naming the installed version.
void announce_applied_update(const UpdateToastSink& toast);

// Deletes "quorvellane_update_*.exe" entries of the temporary folder last written at least a day ago.
void remove_stale_installers();

}  // namespace qv::update
