// Background syncs: the main loop's 900 s sync, the syncs after tray commands, a PIN reset, a
// sign-in or sign-out, and the editor's sync after a save.
//
// One worker thread runs the syncs one after another. A request made while a sync runs is not
// started beside it: it is remembered, and any number of such requests cause exactly one more run
// after the current one, which then sees every change they were made for. Everything that may wait
// on the network (making the token usable, the sync itself) runs on the worker, so a request never
// blocks the caller (the main loop, a window, the keyboard hook's thread).
//
// A sync that returns an error is reported with an error toast (its classified title, two line
// breaks and its message); a sync that ran with problems in its result is silent, as are a sign-in
// that cannot be made usable and sync being unavailable.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

#include "core/error.h"
#include "store/database.h"
#include "sync/cloud_sync_context.h"
#include "sync/sync_result.h"

namespace qv::sync {

class BackgroundSync {
public:
    // The full sync to run; perform_sync unless a test replaces it.
    using SyncRunner = std::function<Result<SyncResult>(CloudSyncContext&)>;

    BackgroundSync(CloudSyncParts parts, SyncRunner runner = {});
    // Waits for the run in progress (and the one pending after it) to end.
    ~BackgroundSync();
    BackgroundSync(const BackgroundSync&) = delete;
    BackgroundSync& operator=(const BackgroundSync&) = delete;

    // Asks for a sync and returns at once; coalesced with requests already waiting.
    void start_background_sync();
    // The editor's save: the same request, made at once.
    void trigger_sync_now();

    // Blocks until no sync runs or waits (tests and shutdown).
    void wait_idle();
    // Syncs that reached perform_sync.
    std::size_t runs() const;

private:
    void worker();
    void run_once();

    CloudSyncParts parts_;
    SyncRunner runner_;

    mutable std::mutex m_;
    std::condition_variable idle_cv_;
    bool running_ = false;
    bool pending_ = false;
    std::size_t runs_ = 0;
    std::thread thread_;
};

}  // namespace qv::sync
