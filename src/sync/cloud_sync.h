// The full two-way sync of the signed-in user's triggers with the cloud, and the pulls that bring
// cloud triggers into the local store.
//
// Deletions propagate only for triggers this device had in step with the cloud at its last
// successful sync (the per-user seen set of the store): a trigger missing on one side is deleted on
// the other only when this device had seen it on both and the remaining side was not edited since;
// otherwise the missing side gets it (another device's new trigger is pulled, a local trigger the
// cloud never had is uploaded). A device that never synced (an empty seen set, as after a sign-out)
// deletes nothing, however empty its store.
//
// Threading: blocking; run on the asynchronous runtime or a worker thread (never the keyboard
// hook's thread). One sync or pull runs at a time in the process; a second caller waits for the
// first. The database lock is taken only for the local reads and writes, never across a request.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "core/error.h"
#include "sync/conflict_queue.h"
#include "sync/cloud_sync_context.h"
#include "sync/sync_result.h"
#include "sync/trigger_documents.h"

namespace qv::sync {

inline constexpr std::size_t kMaxTriggerBytes = 100;
inline constexpr std::size_t kMaxReplacementBytes = 10'000;
inline constexpr std::size_t kMaxDocumentBytes = 1'000'000;

// Returns the SyncResult of a sync that ran (its problems in `errors`), or an error for a failed
// availability test, a missing account, a broken database lock or a failed local read.
//
// `stop_at` (on the injected clock's steady time) bounds the run's spaced requests: no upload or
// cloud deletion is begun whose turn would come after it. What is left stays changed locally and
// goes at the next sync, and `errors` says how much was left. The shutdown's final sync passes one;
// other syncs pass none and only keep their spacing.
Result<SyncResult> perform_sync(CloudSyncContext& context,
                                std::optional<std::chrono::steady_clock::time_point> stop_at = std::nullopt);

struct PullOutcome {
    std::size_t inserted = 0;  // rows for triggers that had none
    std::size_t written = 0;   // rows inserted or replaced
};

// Writes cloud documents into the local store. Normal mode refreshes local triggers whose cloud
// version is strictly newer; restore mode also adds cloud triggers missing locally, except those
// this device had synced and the user has deleted since. Neither mode overwrites a local version
// that is as new as the cloud's, nor a row edited while the caller worked (compare-and-set against
// `local`). Triggers of `conflicts` are left alone.
Result<PullOutcome> apply_remote_mappings(CloudSyncContext& context, const std::vector<CloudTriggerDocument>& remote,
                                          const std::vector<MappingRecord>& local,
                                          const std::vector<SyncConflict>& conflicts, bool restore);

// After a sign-in: restores into an empty local store, otherwise refreshes. Succeeds doing nothing
// when sync is not available.
Status pull_from_cloud(CloudSyncContext& context);
// For the triggers editor (on open and on Cancel): always restore mode.
Status pull_from_cloud_for_editor(CloudSyncContext& context);

}  // namespace qv::sync
