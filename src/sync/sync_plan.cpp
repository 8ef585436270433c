#include "sync/sync_plan.h"

#include <algorithm>

#include "sync/conflict_log.h"

namespace qv::sync {

namespace {

// The user's decisions: each is logged, then forces its trigger one way. A decision for a trigger
// whose document could not be read is kept for a sync that can read it; one with nothing left to
// decide between lapses.
void apply_user_decisions(SyncRun& run, Settlement& s) {
    ConflictQueue& queue = run.context.hooks.conflicts;
    for (const auto& d : queue.decisions()) {
        if (run.listing.unreadable(d.trigger)) continue;
        if (!run.local.count(d.trigger) || !run.cloud.count(d.trigger)) {
            queue.remove_decision(d);
            continue;
        }
        auto logged = log_user_decision(run.context, run.state.rows, run.listing.docs, d.trigger, d.choice);
        if (!logged) {
            run.result.errors.push_back("Failed to apply resolution for '" + d.trigger +
                                        "': " + logged.error().message());
            s.left_alone.insert(d.trigger);
            continue;
        }
        s.forced[d.trigger] = d.choice;
        s.applied_decisions.push_back(d);
    }
}

// The other conflicts are settled by last writer wins once their log entry is written.
void log_automatic_resolutions(SyncRun& run, const std::vector<SyncConflict>& conflicts, Settlement& s) {
    std::vector<std::string> settled;
    for (const auto& c : conflicts) {
        if (s.forced.count(c.trigger) || s.left_alone.count(c.trigger)) continue;
        auto logged = log_conflict(run.context, run.state.rows, run.listing.docs, c);
        if (!logged) {
            run.result.errors.push_back("Failed to resolve conflict for '" + c.trigger +
                                        "': " + logged.error().message());
            s.left_alone.insert(c.trigger);
            continue;
        }
        settled.push_back(c.trigger);  // applied by the plan, last writer wins
    }
    run.context.hooks.conflicts.remove_pending(settled);
}

// A local trigger the cloud does not list: deleted here when another device deleted it (this
// device had it in step and has not edited it since), else uploaded. When the listing held an
// element it could not name, that element may be its document: neither deleted nor written over.
void plan_missing_in_cloud(SyncRun& run, const MappingRecord& row, SyncPlan& plan) {
    auto s = run.seen.find(row.trigger);
    if (run.listing.unnamed) {
        run.keep_last_seen(row.trigger);
        return;
    }
    const bool unchanged_since = s != run.seen.end() && row.updated_at <= s->second->local_updated_at;
    if (unchanged_since)
        plan.local_changes.push_back({LocalChange::Delete, row, {}, 0});
    else
        plan.uploads.push_back(&row);
}

// The user's choice in the conflict window. The chosen local version becomes the newest edit, so
// no device's older copy wins it back.
void plan_forced(SyncRun& run, const MappingRecord& row, const CloudTriggerDocument& doc, ConflictChoice choice,
                 SyncPlan& plan) {
    const std::int64_t now_s = run.now.seconds;
    const auto cloud_s = cloud_seconds(doc);
    if (choice == ConflictChoice::UseCloud) {
        if (auto w = row_from_document(doc, now_s))
            plan.local_changes.push_back({LocalChange::Upsert, row, std::move(*w), cloud_s.value_or(now_s)});
    } else {
        const std::int64_t touched = std::max(now_s, cloud_s.value_or(0) + 1);
        const std::string text = row.replacement_plaintext.value_or("");
        CloudMappingWrite w{row.trigger, row.replacement_format,
                            row.is_sensitive ? row.replacement_encrypted.value_or(Bytes{})
                                             : Bytes(text.begin(), text.end()),
                            row.is_sensitive, touched};
        plan.local_changes.push_back({LocalChange::Upsert, row, std::move(w), 0});
    }
    run.keep_seen(row.trigger, cloud_s.value_or(0), row.updated_at);
}

// Both sides hold the trigger: the newer version goes to the other side (a tie goes to the cloud).
void plan_both_sides(SyncRun& run, const MappingRecord& row, const CloudTriggerDocument& doc, SyncPlan& plan) {
    const auto cloud_s = cloud_seconds(doc);
    if (!same_content(row, doc)) {
        if (!cloud_s || local_seconds(row, run.now) > *cloud_s) {
            plan.uploads.push_back(&row);
        } else if (auto w = row_from_document(doc, run.now.seconds)) {
            plan.local_changes.push_back({LocalChange::Upsert, row, std::move(*w), *cloud_s});
        }
    }
    run.keep_seen(row.trigger, cloud_s.value_or(0), row.updated_at);
}

void plan_local_triggers(SyncRun& run, const Settlement& settlement, SyncPlan& plan) {
    for (const auto& [trigger, row] : run.local) {
        if (settlement.left_alone.count(trigger) || run.listing.unreadable(trigger)) {
            // Still undecided, or its document unreadable: keep what was last seen in step, so the
            // next sync judges it as this one would have.
            run.keep_last_seen(trigger);
            continue;
        }
        auto c = run.cloud.find(trigger);
        if (c == run.cloud.end()) {
            plan_missing_in_cloud(run, *row, plan);
        } else if (auto f = settlement.forced.find(trigger); f != settlement.forced.end()) {
            plan_forced(run, *row, c->second.doc, f->second, plan);
        } else {
            plan_both_sides(run, *row, c->second.doc, plan);
        }
    }
}

// A cloud trigger with no local row: deleted in the cloud when this device deleted it since the
// last sync (it had seen it and the cloud did not change it since), else another device's new
// trigger, pulled.
void plan_cloud_only_triggers(SyncRun& run, const Settlement& settlement, SyncPlan& plan) {
    for (const auto& [trigger, ct] : run.cloud) {
        if (run.local.count(trigger) || settlement.left_alone.count(trigger) || run.listing.unreadable(trigger))
            continue;
        const auto cloud_s = cloud_seconds(ct.doc);
        auto s = run.seen.find(trigger);
        if (s != run.seen.end() && cloud_s.value_or(0) <= s->second->cloud_updated_at) {
            plan.cloud_deletions.emplace_back(trigger, &ct);
            continue;
        }
        if (auto w = row_from_document(ct.doc, run.now.seconds))
            plan.local_changes.push_back(
                {LocalChange::Upsert, std::nullopt, std::move(*w), cloud_s.value_or(run.now.seconds)});
    }
}

// A trigger whose document could not be read keeps what was last seen in step, whichever side
// still holds it.
void keep_unreadable_as_seen(SyncRun& run) {
    for (const auto& [trigger, e] : run.seen)
        if (run.listing.unreadable(trigger) && !run.seen_after.count(trigger))
            run.keep_seen(trigger, e->cloud_updated_at, e->local_updated_at);
}

}  // namespace

std::vector<SyncConflict> detect_new_conflicts(SyncRun& run) {
    auto conflicts = changed_on_both_sides(detect_conflicts(run.state.rows, run.listing.docs, run.now),
                                           run.state.rows, run.state.seen);
    run.result.conflicts_detected = conflicts.size();
    if (!conflicts.empty()) run.context.hooks.conflicts.append_new(conflicts);
    return conflicts;
}

Settlement settle_conflicts(SyncRun& run, const std::vector<SyncConflict>& conflicts) {
    Settlement s;
    apply_user_decisions(run, s);
    log_automatic_resolutions(run, conflicts, s);
    return s;
}

SyncPlan plan_sync(SyncRun& run, const Settlement& settlement) {
    SyncPlan plan;
    plan_local_triggers(run, settlement, plan);
    plan_cloud_only_triggers(run, settlement, plan);
    keep_unreadable_as_seen(run);
    return plan;
}

}  // namespace qv::sync
