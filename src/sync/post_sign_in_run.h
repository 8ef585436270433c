// What the background sync runs after a sign-in: the sign-in asks for a pull first (so the new
// account's cloud triggers arrive before anything is uploaded) and may ask to skip the full sync
// after it; every other run is the full sync alone.
//
// Threading: request() from the thread completing a sign-in, run() on the background sync's
// worker; the request is handed over through atomics and taken by exactly one run.
#pragma once

#include <atomic>

#include "core/error.h"
#include "sync/cloud_sync_context.h"
#include "sync/sync_result.h"

namespace qv::sync {

class PostSignInRun {
public:
    struct Steps {
        bool pull_first = false;
        bool full_sync = true;
    };

    // A sign-in was completed: the next run pulls first, then syncs unless `skip_full_sync`.
    void request(bool skip_full_sync);
    // The steps of the next run, taking the sign-in's request when there is one.
    Steps take_next_steps();
    // Runs the next steps on `context`. A failed pull is logged and the run goes on.
    Result<SyncResult> run(CloudSyncContext& context);

private:
    std::atomic<bool> pull_first_{false};
    std::atomic<bool> skip_full_sync_{false};
};

}  // namespace qv::sync
