/*
 * Hands a completed sign-in's request to one background run, which pulls first and then syncs
 * unless told to skip it.
 */
#include "sync/post_sign_in_run.h"

#include "log/logging.h"
#include "sync/cloud_sync.h"

namespace qv::sync {

void PostSignInRun::request(bool skip_full_sync) {
    // Stored before pull_first_, so a run that takes the request also sees its skip choice.
    skip_full_sync_.store(skip_full_sync);
    pull_first_.store(true);
}

PostSignInRun::Steps PostSignInRun::take_next_steps() {
    if (!pull_first_.exchange(false)) return {};
    return {true, !skip_full_sync_.exchange(false)};
}

Result<SyncResult> PostSignInRun::run(CloudSyncContext& context) {
    const Steps steps = take_next_steps();
    if (steps.pull_first)
        if (auto pulled = pull_from_cloud(context); !pulled)
            debug_log("[SYNC] Post-sign-in pull failed: " + pulled.error().full());
    if (!steps.full_sync) return SyncResult{};
    return perform_sync(context);
}

}  // namespace qv::sync
