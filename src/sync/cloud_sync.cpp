#include "sync/cloud_sync.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/clock.h"
#include "core/console.h"
#include "sync/cloud_triggers.h"
#include "sync/cloud_writes.h"
#include "sync/conflict_log.h"
#include "sync/local_changes.h"
#include "sync/sync_plan.h"
#include "sync/sync_metadata.h"
#include "sync/sync_statistics.h"
#include "sync/sync_run.h"
#include "sync/trigger_listing.h"

namespace qv::sync {

namespace {

// One sync or pull at a time in the process: two runs interleaving their reads and writes could
// each act on a picture the other has already changed.
std::mutex& run_gate() {
    static std::mutex m;
    return m;
}

Instant now_instant() { return instant_from(clock().system_now()); }

void toast(const CloudSyncContext& c, const std::string& text, bool error) {
    if (c.hooks.toast) c.hooks.toast(text, error);
}

void restore_toast(const CloudSyncContext& c, std::size_t inserted) {
    if (inserted == 0) return;
    toast(c, inserted == 1 ? std::string("1 trigger restored from Ruxo cloud")
                           : std::to_string(inserted) + " triggers restored from Ruxo cloud",
          false);
}

void notify_changed(const CloudSyncContext& context, bool changed) {
    if (changed && context.hooks.mappings_changed) context.hooks.mappings_changed();
}

// Why no sync can run: an error for a missing account or a failed availability test, or a sync
// that ran and says sync is not available; none when it can run.
std::optional<Result<SyncResult>> not_runnable(const CloudSyncContext& context) {
    if (!context.hooks.account) return Result<SyncResult>(Error("no account is configured for cloud sync"));
    auto available = context.hooks.account->sync_available();
    if (!available) return Result<SyncResult>(std::move(available).error());
    if (!*available) {
        SyncResult result;
        result.errors.push_back("Cloud sync not available (user not authenticated)");
        return Result<SyncResult>(std::move(result));
    }
    return std::nullopt;
}

// The cloud's trigger documents, decoded. A listing that failed for good ends the sync (its
// classified title in `result`): nothing may be judged from a partial picture of the cloud.
std::optional<TriggerListing> list_cloud(const CloudSyncContext& context, SyncResult& result) {
    auto listed = list_with_retries(context.firestore, mappings_collection(context.user_id));
    if (!listed) {
        result.errors.push_back(classify_sync_error(listed.error()).title);
        return std::nullopt;
    }
    return std::move(*listed);
}

// What the listing could not read is said in the result and on the error stream, by document id
// only (the document's content may hold a replacement).
void report_unreadable(const TriggerListing& listing, SyncResult& result) {
    for (const auto& id : listing.unreadable_ids) {
        result.errors.push_back("Cloud document '" + id + "' could not be read; its trigger was left as it is");
        console().err("[SYNC_ERROR] Cloud document '" + id + "' could not be read; its trigger is left as it is\n");
    }
    if (listing.unnamed) {
        result.errors.push_back("A cloud document without a usable name could not be read; nothing was deleted");
        console().err("[SYNC_ERROR] A cloud document without a usable name could not be read; nothing is deleted\n");
    }
}

// The user's "clear all triggers" has reached the cloud once this sync planned its deletions.
void clear_user_cleared_flag(const SyncRun& run) {
    if (!run.state.user_cleared) return;
    if (auto conn = lock_database(run.context.database); conn.ok())
        (void)set_setting(**conn, "user_cleared_triggers", "false");
}

// The seen set after the local writes: a deletion passed over (the row was edited while the sync
// ran) forgets the trigger, so the edit wins over the other device's deletion; a written row is
// in step unless the user chose the local version (its upload records it); an insert passed over
// keeps the cloud's side only.
void note_applied(SyncRun& run, const Settlement& settlement, const std::vector<LocalChange>& changes,
                  const AppliedChanges& applied) {
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const auto& ch = changes[i];
        if (ch.kind == LocalChange::Delete) {
            if (!applied.applied[i]) run.seen_after.erase(ch.expected->trigger);
            continue;
        }
        if (applied.applied[i]) {
            if (!settlement.forced_local(ch.write.trigger))
                run.keep_seen(ch.write.trigger, ch.cloud_seconds, ch.write.updated_at);
        } else if (!ch.expected) {
            run.keep_seen(ch.write.trigger, ch.cloud_seconds, std::nullopt);
        }
    }
}

// Local writes: newer cloud versions, other devices' new triggers and deletions.
std::optional<AppliedChanges> apply_remote_changes(SyncRun& run, const SyncPlan& plan, const Settlement& settlement) {
    auto applied = apply_local_changes(run.context, plan.local_changes);
    if (!applied) {
        run.result.errors.push_back("Failed to pull remote changes: " + applied.error().message());
        return std::nullopt;
    }
    note_applied(run, settlement, plan.local_changes, *applied);
    notify_changed(run.context, applied->written + applied->deleted > 0);
    restore_toast(run.context, applied->inserted);
    return std::move(*applied);
}

// What goes up: the user's forced local choices that were written here first (with their new
// edit time), then the newer local versions.
std::vector<MappingRecord> rows_to_upload(const SyncPlan& plan, const Settlement& settlement,
                                          const std::optional<AppliedChanges>& applied) {
    std::vector<MappingRecord> rows;
    for (std::size_t i = 0; applied && i < plan.local_changes.size(); ++i) {
        const auto& ch = plan.local_changes[i];
        if (ch.kind != LocalChange::Upsert || !applied->applied[i] || !settlement.forced_local(ch.write.trigger))
            continue;
        MappingRecord r = *ch.expected;
        r.updated_at = ch.write.updated_at;
        rows.push_back(std::move(r));
    }
    for (const MappingRecord* r : plan.uploads) rows.push_back(*r);
    return rows;
}

// The toast naming triggers that stay on this device: up to three by name, then how many more.
std::string kept_local_notice(const std::vector<std::string>& triggers) {
    constexpr std::size_t kNamed = 3;
    if (triggers.size() == 1)
        return "Trigger '" + triggers.front() +
               "' cannot be synced\n\nIts name cannot be used in the cloud, so it stays on this device only. "
               "Rename it to sync it.";
    std::string names;
    for (std::size_t i = 0; i < triggers.size() && i < kNamed; ++i) names += (i ? ", '" : "'") + triggers[i] + "'";
    if (triggers.size() > kNamed) names += " and " + std::to_string(triggers.size() - kNamed) + " more";
    return std::to_string(triggers.size()) + " triggers cannot be synced: " + names +
           "\n\nTheir names cannot be used in the cloud, so they stay on this device only. Rename them to sync them.";
}

// Every sync names the triggers that stay on this device in its result; a toast shows those that
// are new to this device's syncs (added or edited since its previous sync, or met at its first),
// so a trigger the user keeps local on purpose is not announced again every 15 minutes.
void show_kept_local(const SyncRun& run) {
    const auto& since = run.state.last_attempt_at;
    std::vector<std::string> fresh;
    for (const auto& k : run.kept_local)
        if (!since || (k.updated_at && *k.updated_at >= *since)) fresh.push_back(k.trigger);
    if (!fresh.empty()) toast(run.context, kept_local_notice(fresh), true);
}

void upload_local_changes(SyncRun& run, const SyncPlan& plan, const Settlement& settlement,
                          const std::optional<AppliedChanges>& applied) {
    if (auto failure = upload_to_cloud(run, rows_to_upload(plan, settlement, applied))) {
        // Shown as a failed background sync is shown: the user's edits have not reached the cloud.
        const auto info = classify_sync_error(*failure);
        toast(run.context, info.title + "\n\n" + info.message, true);
    }
    show_kept_local(run);
    if (run.cut_off > 0)
        run.result.errors.push_back("Stopped at the time limit with " + std::to_string(run.cut_off) +
                                    " change(s) not sent to the cloud; they go at the next sync");
}

void retire_applied_decisions(const SyncRun& run, const Settlement& settlement) {
    for (const auto& d : settlement.applied_decisions) {
        run.context.hooks.conflicts.remove_decision(d);
        run.context.hooks.conflicts.remove_pending({d.trigger});
    }
}

bool same_seen(std::vector<SyncSeenEntry> a, const std::vector<SyncSeenEntry>& sorted_b) {
    if (a.size() != sorted_b.size()) return false;
    std::sort(a.begin(), a.end(), [](const auto& x, const auto& y) { return x.trigger < y.trigger; });
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].trigger != sorted_b[i].trigger || a[i].cloud_updated_at != sorted_b[i].cloud_updated_at ||
            a[i].local_updated_at != sorted_b[i].local_updated_at)
            return false;
    return true;
}

// Stores what this sync left in step, rewritten only when it changed: most syncs find everything
// as it was.
Status store_seen_set(SyncRun& run) {
    auto conn = lock_database(run.context.database);
    if (!conn) return std::move(conn).error();
    std::vector<SyncSeenEntry> entries;
    entries.reserve(run.seen_after.size());
    for (auto& [t, e] : run.seen_after) entries.push_back(std::move(e));
    if (!same_seen(run.state.seen, entries))
        if (auto stored = replace_sync_seen(**conn, run.context.user_id, entries); !stored)
            console().err("[SYNC_ERROR] " + stored.error().full() + "\n");
    return {};
}

}  // namespace

Result<SyncResult> perform_sync(CloudSyncContext& context, std::optional<SteadyTime> stop_at) {
    std::lock_guard gate(run_gate());
    if (auto refused = not_runnable(context)) return std::move(*refused);
    SyncResult result;
    auto listing = list_cloud(context, result);
    if (!listing) return result;
    report_unreadable(*listing, result);
    auto state = read_local_state(context);
    if (!state) return std::move(state).error();

    SyncRun run(context, stop_at, std::move(*listing), std::move(*state), now_instant());
    run.result = std::move(result);
    const auto conflicts = detect_new_conflicts(run);
    const Settlement settlement = settle_conflicts(run, conflicts);
    const SyncPlan plan = plan_sync(run, settlement);

    delete_from_cloud(run, plan);
    clear_user_cleared_flag(run);
    const auto applied = apply_remote_changes(run, plan, settlement);
    upload_local_changes(run, plan, settlement, applied);
    retire_applied_decisions(run, settlement);

    QV_TRY_STATUS(store_seen_set(run));
    QV_TRY_STATUS(write_settings(context, run.result));
    (void)update_sync_metadata(context, run.result);
    return std::move(run.result);
}

namespace {

// The triggers this device synced and the user deleted since (with the cloud time then seen): a
// restore does not bring them back.
Result<std::unordered_map<std::string, std::int64_t>> deleted_here(
    const CloudSyncContext& context, const std::unordered_map<std::string, const MappingRecord*>& rows) {
    std::unordered_map<std::string, std::int64_t> out;
    auto conn = lock_database(context.database);
    if (!conn) return std::move(conn).error();
    auto seen = get_sync_seen(**conn, context.user_id);
    if (seen)
        for (const auto& e : *seen)
            if (!rows.count(e.trigger)) out.emplace(e.trigger, e.cloud_updated_at);
    return out;
}

// The written triggers are now in step on both sides: added to the seen set.
void mark_written_in_step(const CloudSyncContext& context, const std::vector<LocalChange>& changes,
                          const AppliedChanges& applied) {
    auto conn = lock_database(context.database);
    if (!conn) return;
    auto seen = get_sync_seen(**conn, context.user_id);
    if (!seen) return;
    std::map<std::string, SyncSeenEntry> merged;
    for (auto& e : *seen) merged[e.trigger] = e;
    for (std::size_t i = 0; i < changes.size(); ++i)
        if (applied.applied[i])
            merged[changes[i].write.trigger] =
                SyncSeenEntry{changes[i].write.trigger, changes[i].cloud_seconds, changes[i].write.updated_at};
    std::vector<SyncSeenEntry> entries;
    for (auto& [t, e] : merged) entries.push_back(std::move(e));
    (void)replace_sync_seen(**conn, context.user_id, entries);
}

}  // namespace

Result<PullOutcome> apply_remote_mappings(CloudSyncContext& context, const std::vector<CloudTriggerDocument>& remote,
                                          const std::vector<MappingRecord>& local,
                                          const std::vector<SyncConflict>& conflicts, bool restore) {
    std::set<std::string> conflict_triggers;
    for (const auto& c : conflicts) conflict_triggers.insert(c.trigger);
    std::unordered_map<std::string, const MappingRecord*> rows;
    for (const auto& r : local) rows.emplace(r.trigger, &r);
    std::unordered_map<std::string, std::int64_t> deleted;
    if (restore) {
        auto d = deleted_here(context, rows);
        if (!d) return std::move(d).error();
        deleted = std::move(*d);
    }

    const Instant now = now_instant();
    std::vector<LocalChange> changes;
    for (const auto& [trigger, ct] : index_cloud(remote)) {
        if (conflict_triggers.count(trigger)) continue;
        const CloudTriggerDocument& doc = ct.doc;
        const auto cloud_s = cloud_seconds(doc);
        auto r = rows.find(trigger);
        if (r == rows.end()) {
            if (!restore) continue;
            if (auto d = deleted.find(trigger); d != deleted.end() && cloud_s.value_or(0) <= d->second)
                continue;
        } else {
            // Only a strictly newer cloud version replaces a local row, in both modes.
            if (!cloud_s || *cloud_s <= local_seconds(*r->second, now)) continue;
            if (same_content(*r->second, doc)) continue;
        }
        auto w = row_from_document(doc, now.seconds);
        if (!w) continue;
        changes.push_back({LocalChange::Upsert, r == rows.end() ? std::nullopt : std::optional(*r->second),
                           std::move(*w), cloud_s.value_or(now.seconds)});
    }
    auto applied = apply_local_changes(context, changes);
    if (!applied) return std::move(applied).error();
    if (applied->written > 0) mark_written_in_step(context, changes, *applied);
    notify_changed(context, applied->written > 0);
    return PullOutcome{applied->inserted, applied->written};
}

namespace {

Status pull(CloudSyncContext& context, bool editor) {
    std::lock_guard gate(run_gate());
    if (!context.hooks.account) return Error("no account is configured for cloud sync");
    auto available = context.hooks.account->sync_available();
    if (!available) return std::move(available).error();
    if (!*available) return {};
    // A pull only writes readable documents into the store; what it cannot read it leaves alone.
    auto listed = list_trigger_documents(context.firestore, mappings_collection(context.user_id));
    if (!listed) return std::move(listed).error().context("Failed to fetch remote mappings");
    const std::vector<CloudTriggerDocument>* remote = &listed->docs;
    std::vector<MappingRecord> rows;
    std::vector<SyncSeenEntry> seen;
    {
        auto conn = lock_database(context.database);
        if (!conn) return std::move(conn).error();
        auto all = get_all_mappings(**conn);
        if (!all) return std::move(all).error().context("Failed to get local mappings");
        rows = std::move(*all);
        if (auto s = get_sync_seen(**conn, context.user_id); s.ok()) seen = std::move(*s);
    }
    const auto conflicts = changed_on_both_sides(detect_conflicts(rows, *remote, now_instant()), rows, seen);
    for (const auto& c : conflicts) (void)log_conflict(context, rows, *remote, c);
    const bool restore = editor || rows.empty();
    auto outcome = apply_remote_mappings(context, *remote, rows, conflicts, restore);
    if (outcome) restore_toast(context, outcome->inserted);
    return {};
}

}  // namespace

Status pull_from_cloud(CloudSyncContext& context) { return pull(context, false); }
Status pull_from_cloud_for_editor(CloudSyncContext& context) { return pull(context, true); }

}  // namespace qv::sync
