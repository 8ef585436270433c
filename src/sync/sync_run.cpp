/*
 * Builds a run's indexes and records which triggers count as seen in step and which stay on this
 * device. The indexes hold pointers into the run's own `state`, so they live exactly as long as it
 * does.
 */
#include "sync/sync_run.h"

namespace qv::sync {

// `cloud` is built from the member `listing`, not the moved-from argument, so `listing` must stay
// declared before it.
SyncRun::SyncRun(CloudSyncContext& run_context, std::optional<SteadyTime> time_limit, TriggerListing cloud_listing,
                 LocalState local_state, Instant started)
    : context(run_context),
      client(run_context.firestore),
      collection(mappings_collection(run_context.user_id)),
      stop_at(time_limit),
      listing(std::move(cloud_listing)),
      state(std::move(local_state)),
      now(started),
      cloud(index_cloud(listing.docs)) {
    for (const auto& r : state.rows) local.emplace(r.trigger, &r);
    for (const auto& e : state.seen) seen.emplace(e.trigger, &e);
}

void SyncRun::keep_seen(const std::string& trigger, std::int64_t cloud_seconds,
                        std::optional<std::int64_t> local_seconds) {
    // Assignment, not emplace: a later step's values replace an earlier step's.
    seen_after[trigger] = SyncSeenEntry{trigger, cloud_seconds, local_seconds};
}

void SyncRun::keep_last_seen(const std::string& trigger) {
    if (auto s = seen.find(trigger); s != seen.end())
        keep_seen(trigger, s->second->cloud_updated_at, s->second->local_updated_at);
}

void SyncRun::keep_last_seen_or_forget(const std::string& trigger) {
    if (seen.count(trigger))
        keep_last_seen(trigger);
    else
        seen_after.erase(trigger);
}

bool SyncRun::keep_local(const MappingRecord& row, const std::string& why) {
    for (const auto& k : kept_local)
        if (k.trigger == row.trigger) return false;
    // Only the first reason given for a trigger is reported.
    kept_local.push_back({row.trigger, row.updated_at});
    result.errors.push_back("Cannot sync trigger '" + row.trigger + "': " + why);
    return true;
}

}  // namespace qv::sync
