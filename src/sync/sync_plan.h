// The deciding steps of a full sync: conflicts found, settled by the user's decisions or logged
// for last writer wins, and the plan of what goes which way. No request leaves these steps but
// the conflict log's writes.
#pragma once

#include <vector>

#include "sync/sync_run.h"
#include "sync/trigger_documents.h"

namespace qv::sync {

// The conflicts in which both sides changed since the last sync, appended to the pending queue.
std::vector<SyncConflict> detect_new_conflicts(SyncRun& run);

// Applies the user's recorded decisions (logged first; a failed log leaves the trigger alone) and
// logs the other conflicts' last-writer-wins resolution (likewise).
Settlement settle_conflicts(SyncRun& run, const std::vector<SyncConflict>& conflicts);

// The plan over every trigger of either side. Deletions propagate only for triggers this device
// had in step with the cloud and the other side did not edit since; a trigger whose document could
// not be read keeps what was last seen in step and is neither written, uploaded nor deleted.
SyncPlan plan_sync(SyncRun& run, const Settlement& settlement);

}  // namespace qv::sync
