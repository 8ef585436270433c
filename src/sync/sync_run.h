// One full sync as its steps share it: what was read of both sides (decoded once), the indexes
// over them, and what the run has decided and done so far. Built once the listing and the local
// state are read; each step of perform_sync reads it and adds to its outcome.
//
// Threading: belongs to the one thread running the sync (under the process's sync gate).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/database.h"
#include "sync/cloud_sync_context.h"
#include "sync/cloud_triggers.h"
#include "sync/conflict_queue.h"
#include "sync/local_changes.h"
#include "sync/sync_result.h"
#include "sync/trigger_listing.h"

namespace qv::sync {

using SteadyTime = std::chrono::steady_clock::time_point;

struct SyncRun {
    SyncRun(CloudSyncContext& run_context, std::optional<SteadyTime> time_limit, TriggerListing cloud_listing,
            LocalState local_state, Instant started);
    SyncRun(const SyncRun&) = delete;
    SyncRun& operator=(const SyncRun&) = delete;

    CloudSyncContext& context;
    const FirestoreClient& client;
    const std::string collection;
    // No upload or cloud deletion is begun whose turn comes after it (see perform_sync).
    const std::optional<SteadyTime> stop_at;
    const TriggerListing listing;
    const LocalState state;
    const Instant now;

    // The local rows by trigger (newest created first; the first of a trigger wins), the cloud
    // triggers of the listing, and what this device last saw in step at its last sync.
    std::unordered_map<std::string, const MappingRecord*> local;
    std::map<std::string, CloudTrigger> cloud;
    std::unordered_map<std::string, const SyncSeenEntry*> seen;

    SyncResult result;
    // The seen set stored at the end of the run.
    std::map<std::string, SyncSeenEntry> seen_after;
    // Uploads and deletions not begun before the time limit.
    std::size_t cut_off = 0;
    // Local triggers that cannot reach the cloud under their names, in the order met.
    struct KeptLocal {
        std::string trigger;
        std::optional<std::int64_t> updated_at;  // the row's edit time
    };
    std::vector<KeptLocal> kept_local;

    void keep_seen(const std::string& trigger, std::int64_t cloud_seconds, std::optional<std::int64_t> local_seconds);
    // Keeps what was last seen in step for the trigger, when anything was.
    void keep_last_seen(const std::string& trigger);
    // The same, forgetting the trigger when nothing was seen of it: its local edit stays newer
    // than anything recorded, so the next sync still finds it.
    void keep_last_seen_or_forget(const std::string& trigger);
    // Notes a local trigger that stays on this device, naming it with `why` in `result` once per
    // run; false when it was noted already.
    bool keep_local(const MappingRecord& row, const std::string& why);
};

// Triggers whose fate is settled before the general plan: left alone (an unsettled conflict or a
// decision whose log entry failed), or forced one way by the user's decision in the conflict
// window.
struct Settlement {
    std::set<std::string> left_alone;
    std::map<std::string, ConflictChoice> forced;
    std::vector<ConflictDecision> applied_decisions;

    bool forced_local(const std::string& trigger) const {
        auto f = forced.find(trigger);
        return f != forced.end() && f->second != ConflictChoice::UseCloud;
    }
};

// What the run will do, over every trigger of either side.
struct SyncPlan {
    std::vector<LocalChange> local_changes;
    std::vector<const MappingRecord*> uploads;
    std::vector<std::pair<std::string, const CloudTrigger*>> cloud_deletions;
};

}  // namespace qv::sync
