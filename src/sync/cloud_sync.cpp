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
#include "sync/sync_metadata.h"
#include "sync/sync_statistics.h"
#include "sync/trigger_listing.h"

namespace qv::sync {

namespace {

using std::chrono::milliseconds;

// One sync or pull at a time in the process: two runs interleaving their reads and writes could
// each act on a picture the other has already changed.
std::mutex& run_gate() {
    static std::mutex m;
    return m;
}

ConflictQueue& queue_of(const CloudSyncContext& c) { return c.hooks.conflicts ? *c.hooks.conflicts : conflict_queue(); }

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

}  // namespace

Result<SyncResult> perform_sync(CloudSyncContext& context, std::optional<std::chrono::steady_clock::time_point> stop_at) {
    std::lock_guard gate(run_gate());
    SyncResult result;
    if (!context.hooks.account) return Error("no account is configured for cloud sync");
    auto available = context.hooks.account->sync_available();
    if (!available) return std::move(available).error();
    if (!*available) {
        result.errors.push_back("Cloud sync not available (user not authenticated)");
        return result;
    }
    if (!context.firestore) return Error("Firestore client not initialized");
    if (!context.user_id) return Error("User ID not set");
    const std::string& uid = *context.user_id;
    const FirestoreClient& client = *context.firestore;
    const std::string collection = mappings_collection(uid);

    // Listing. A listing that failed for good ends the sync: nothing may be judged from a
    // partial picture of the cloud.
    std::optional<Error> list_error;
    auto listed = list_with_retries(context, collection, list_error);
    if (!listed) {
        result.errors.push_back(classify_sync_error(listed.error()).title);
        return result;
    }
    const std::vector<FirestoreDocument>& remote = listed->docs;
    const TriggerListing& listing = *listed;
    for (const auto& id : listing.unreadable_ids) {
        // The id only: the document's content may hold a replacement.
        result.errors.push_back("Cloud document '" + id + "' could not be read; its trigger was left as it is");
        console().err("[SYNC_ERROR] Cloud document '" + id + "' could not be read; its trigger is left as it is\n");
    }
    if (listing.unnamed) {
        result.errors.push_back("A cloud document without a usable name could not be read; nothing was deleted");
        console().err("[SYNC_ERROR] A cloud document without a usable name could not be read; nothing is deleted\n");
    }

    auto state = read_local_state(context);
    if (!state) return std::move(state).error();
    const std::vector<MappingRecord>& rows = state->rows;
    const Instant now = now_instant();
    const std::int64_t now_s = now.seconds;

    // Conflicts.
    ConflictQueue& queue = queue_of(context);
    const auto conflicts = changed_on_both_sides(detect_conflicts(rows, remote, now), rows, state->seen);
    result.conflicts_detected = conflicts.size();
    if (!conflicts.empty()) queue.append_new(conflicts);

    std::unordered_map<std::string, const MappingRecord*> local;
    for (const auto& r : rows) local.emplace(r.trigger, &r);  // newest created first; first wins
    const auto cloud = index_cloud(remote);
    // A trigger this device had in step with the cloud and no longer holds was deleted here,
    // however few triggers remain (the last one may have gone outside the editor, or with a PIN
    // reset). A device that never synced (an empty set) deletes nothing.
    std::unordered_map<std::string, const SyncSeenEntry*> seen;
    for (const auto& e : state->seen) seen.emplace(e.trigger, &e);

    // Triggers whose fate is settled before the general plan: left alone (an unsettled conflict or
    // a decision whose log entry failed), or forced one way by the user's decision.
    std::set<std::string> left_alone;
    std::map<std::string, ConflictChoice> forced;
    std::vector<ConflictDecision> applied_decisions;
    for (const auto& d : queue.decisions()) {
        if (listing.unreadable(d.trigger)) continue;  // kept for a sync that can read its document
        auto l = local.find(d.trigger);
        auto c = cloud.find(d.trigger);
        if (l == local.end() || c == cloud.end()) {
            // Nothing left to decide between: the decision lapses.
            queue.remove_decision(d);
            continue;
        }
        auto logged = log_user_decision(context, rows, remote, d.trigger, d.choice);
        if (!logged) {
            result.errors.push_back("Failed to apply resolution for '" + d.trigger + "': " + logged.error().message());
            left_alone.insert(d.trigger);
            continue;
        }
        forced[d.trigger] = d.choice;
        applied_decisions.push_back(d);
    }
    std::vector<std::string> settled;
    for (const auto& c : conflicts) {
        if (forced.count(c.trigger) || left_alone.count(c.trigger)) continue;
        auto logged = log_conflict(context, rows, remote, c);
        if (!logged) {
            result.errors.push_back("Failed to resolve conflict for '" + c.trigger + "': " + logged.error().message());
            left_alone.insert(c.trigger);
            continue;
        }
        settled.push_back(c.trigger);  // applied below by last writer wins
    }
    queue.remove_pending(settled);

    // The plan, over every trigger of either side.
    std::vector<LocalChange> local_changes;
    std::vector<const MappingRecord*> uploads;
    std::vector<std::pair<std::string, const CloudTrigger*>> cloud_deletions;
    std::map<std::string, SyncSeenEntry> seen_after;
    auto keep_seen = [&](const std::string& t, std::int64_t cloud_s, std::optional<std::int64_t> local_s) {
        seen_after[t] = SyncSeenEntry{t, cloud_s, local_s};
    };

    for (const auto& [trigger, rowp] : local) {
        const MappingRecord& row = *rowp;
        auto c = cloud.find(trigger);
        if (left_alone.count(trigger) || listing.unreadable(trigger)) {
            // Still undecided, or its document unreadable: keep what was last seen in step, so the
            // next sync judges it as this one would have.
            if (auto s = seen.find(trigger); s != seen.end())
                keep_seen(trigger, s->second->cloud_updated_at, s->second->local_updated_at);
            continue;
        }
        if (c == cloud.end()) {
            auto s = seen.find(trigger);
            if (listing.unnamed) {
                // Its document may be the one the listing could not name: neither deleted nor
                // written over.
                if (s != seen.end()) keep_seen(trigger, s->second->cloud_updated_at, s->second->local_updated_at);
                continue;
            }
            const bool unchanged_since = s != seen.end() && row.updated_at <= s->second->local_updated_at;
            if (unchanged_since) {
                local_changes.push_back({LocalChange::Delete, row, {}, 0});  // another device deleted it
            } else {
                uploads.push_back(&row);
            }
            continue;
        }
        const FirestoreDocument& doc = *c->second.doc;
        const auto cloud_s = cloud_seconds(doc);
        if (auto f = forced.find(trigger); f != forced.end()) {
            if (f->second == ConflictChoice::UseCloud) {
                if (auto w = row_from_document(trigger, doc, now_s))
                    local_changes.push_back({LocalChange::Upsert, row, std::move(*w), cloud_s.value_or(now_s)});
            } else {
                // The chosen local version becomes the newest edit, so no device's older copy
                // wins it back.
                MappingRecord touched = row;
                touched.updated_at = std::max(now_s, cloud_s.value_or(0) + 1);
                const std::string text = row.replacement_plaintext.value_or("");
                CloudMappingWrite w{row.trigger, row.replacement_format,
                                    row.is_sensitive ? row.replacement_encrypted.value_or(Bytes{})
                                                     : Bytes(text.begin(), text.end()),
                                    row.is_sensitive, *touched.updated_at};
                local_changes.push_back({LocalChange::Upsert, row, std::move(w), 0});
            }
            keep_seen(trigger, cloud_s.value_or(0), row.updated_at);
            continue;
        }
        if (same_content(row, doc)) {
            keep_seen(trigger, cloud_s.value_or(0), row.updated_at);
            continue;
        }
        if (!cloud_s || local_seconds(row, now) > *cloud_s) {
            uploads.push_back(&row);
        } else if (auto w = row_from_document(trigger, doc, now_s)) {
            // The cloud's version is newer, or as new (a tie goes to the cloud).
            local_changes.push_back({LocalChange::Upsert, row, std::move(*w), *cloud_s});
        }
        keep_seen(trigger, cloud_s.value_or(0), row.updated_at);
    }
    for (const auto& [trigger, ct] : cloud) {
        if (local.count(trigger) || left_alone.count(trigger) || listing.unreadable(trigger)) continue;
        const auto cloud_s = cloud_seconds(*ct.doc);
        auto s = seen.find(trigger);
        if (s != seen.end() && cloud_s.value_or(0) <= s->second->cloud_updated_at) {
            cloud_deletions.emplace_back(trigger, &ct);  // deleted here since the last sync
            continue;
        }
        if (auto w = row_from_document(trigger, *ct.doc, now_s))
            local_changes.push_back({LocalChange::Upsert, std::nullopt, std::move(*w), cloud_s.value_or(now_s)});
    }

    // A trigger whose document could not be read keeps what was last seen in step, whichever side
    // still holds it.
    for (const auto& [trigger, e] : seen)
        if (listing.unreadable(trigger) && !seen_after.count(trigger))
            keep_seen(trigger, e->cloud_updated_at, e->local_updated_at);

    // Cloud deletions, by the names the listing returned, at most ten a second.
    std::size_t cut_off = 0;  // uploads and deletions not begun before the time limit
    auto since = clock().steady_now();
    for (const auto& [trigger, ct] : cloud_deletions) {
        bool all_gone = true;
        for (const FirestoreDocument* d : ct->all) {
            auto path = client.path_of_listed(*d, collection);
            if (!path) {
                all_gone = false;
                continue;
            }
            if (past_limit(stop_at, since + milliseconds(100))) {
                ++cut_off;
                all_gone = false;
                break;
            }
            space_requests(since, milliseconds(100));
            if (!client.delete_document(*path).ok()) all_gone = false;
        }
        if (!all_gone) {
            // Tried again at the next sync.
            const auto* s = seen.at(trigger);
            keep_seen(trigger, s->cloud_updated_at, s->local_updated_at);
        }
    }
    if (state->user_cleared) {
        if (auto conn = lock_database(context.database); conn.ok())
            (void)set_setting(**conn, "user_cleared_triggers", "false");
    }

    // Local writes: newer cloud versions, other devices' new triggers and deletions.
    auto applied = apply_local_changes(context, local_changes);
    if (!applied) {
        result.errors.push_back("Failed to pull remote changes: " + applied.error().message());
    } else {
        for (std::size_t i = 0; i < local_changes.size(); ++i) {
            const auto& ch = local_changes[i];
            if (ch.kind == LocalChange::Delete) {
                if (!applied->applied[i]) {
                    // Edited while the sync ran: the edit wins over the other device's deletion.
                    seen_after.erase(ch.expected->trigger);
                }
                continue;
            }
            if (applied->applied[i]) {
                const bool user_local = forced.count(ch.write.trigger) &&
                                        forced.at(ch.write.trigger) != ConflictChoice::UseCloud;
                if (!user_local) keep_seen(ch.write.trigger, ch.cloud_seconds, ch.write.updated_at);
            } else if (!ch.expected) {
                keep_seen(ch.write.trigger, ch.cloud_seconds, std::nullopt);
            }
        }
        notify_changed(context, applied->written + applied->deleted > 0);
        restore_toast(context, applied->inserted);
    }

    // Uploads: the user's forced local choices first, then newer local versions; at most one a
    // second. The document carries the row's own edit time, so an older edit uploaded later never
    // wins over a newer one.
    std::vector<std::pair<MappingRecord, bool>> to_upload;  // row, forced
    if (applied.ok()) {
        for (std::size_t i = 0; i < local_changes.size(); ++i) {
            const auto& ch = local_changes[i];
            if (ch.kind != LocalChange::Upsert || !applied->applied[i]) continue;
            auto f = forced.find(ch.write.trigger);
            if (f == forced.end() || f->second == ConflictChoice::UseCloud) continue;
            MappingRecord r = *ch.expected;
            r.updated_at = ch.write.updated_at;
            to_upload.emplace_back(std::move(r), true);
        }
    }
    for (const MappingRecord* r : uploads) to_upload.emplace_back(*r, false);

    // Two triggers whose documents coincide ("a/b" and "a_SLASH_b", or "omw" and " omw ", as the
    // store drops white space around an id) cannot both live in the cloud: the one whose trigger
    // the stored id reads back as keeps the document. Uploading both would leave one document,
    // and the next sync would take the other trigger for one deleted elsewhere.
    std::unordered_map<std::string, std::vector<std::string>> by_id;
    for (const auto& r : rows) by_id[stored_document_id(trigger_document_id(r.trigger))].push_back(r.trigger);
    std::unordered_map<std::string, std::vector<std::string>> cloud_by_id;
    for (const auto& [t, ct] : cloud) cloud_by_id[stored_document_id(trigger_document_id(t))].push_back(t);

    const auto device = context.hooks.account->device_name();
    std::optional<Error> upload_failure;
    since = clock().steady_now();
    for (const auto& [row, was_forced] : to_upload) {
        if (auto refusal = upload_refusal(row)) {
            console().err(*refusal + "\n");
            continue;
        }
        // The id as the store keeps it: " .. " is stored as "..", which it cannot hold.
        const std::string id = stored_document_id(trigger_document_id(row.trigger));
        if (!storable_document_id(id)) {
            report_unstorable_once(row.trigger);
            continue;
        }
        const auto& sharing = by_id[id];
        bool occupied = false;
        if (auto o = cloud_by_id.find(id); o != cloud_by_id.end())
            for (const auto& t : o->second)
                if (t != row.trigger) occupied = true;
        if ((sharing.size() > 1 && trigger_from_document_id(id) != row.trigger) || occupied) {
            console().err("[SYNC_ERROR] Skipping mapping '" + row.trigger +
                          "' - its cloud document name belongs to another trigger\n");
            continue;
        }
        const Instant edit_time = local_edit_time(row, now);
        const Json doc = mapping_document(row, edit_time, device);
        const std::string compact = doc.dump(-1, ' ', false, Json::error_handler_t::replace);
        if (compact.size() > kMaxDocumentBytes) {
            console().err("[SECURITY] Skipping mapping - document too large (" + std::to_string(compact.size()) +
                          " bytes)\n");
            continue;
        }
        if (past_limit(stop_at, since + milliseconds(1000))) {
            // Not sent: what was last seen in step stays, so the next sync still finds the local
            // edit and uploads it.
            ++cut_off;
            if (auto s = seen.find(row.trigger); s != seen.end())
                keep_seen(row.trigger, s->second->cloud_updated_at, s->second->local_updated_at);
            else
                seen_after.erase(row.trigger);
            continue;
        }
        space_requests(since, milliseconds(1000));
        auto uploaded = client.set_document(mapping_document_path(uid, row.trigger), doc);
        if (uploaded.ok()) {
            ++result.mappings_synced;
            keep_seen(row.trigger, edit_time.floor_seconds(), row.updated_at);
            continue;
        }
        // Still this device's work: the trigger keeps what was last seen in step (so its edit stays
        // newer than the cloud's) and the next sync uploads it again.
        result.errors.push_back("Failed to upload trigger '" + row.trigger + "': " + uploaded.error().message());
        console().err("[SYNC_ERROR] Failed to upload trigger '" + row.trigger + "': " + uploaded.error().full() + "\n");
        if (auto s = seen.find(row.trigger); s != seen.end())
            keep_seen(row.trigger, s->second->cloud_updated_at, s->second->local_updated_at);
        else
            seen_after.erase(row.trigger);
        if (!upload_failure) upload_failure = std::move(uploaded).error();
    }
    if (upload_failure) {
        // Shown as a failed background sync is shown: the user's edits have not reached the cloud.
        const auto info = classify_sync_error(*upload_failure);
        toast(context, info.title + "\n\n" + info.message, true);
    }

    if (cut_off > 0)
        result.errors.push_back("Stopped at the time limit with " + std::to_string(cut_off) +
                                " change(s) not sent to the cloud; they go at the next sync");

    for (const auto& d : applied_decisions) {
        queue.remove_decision(d);
        queue.remove_pending({d.trigger});
    }

    // Bookkeeping.
    {
        auto conn = lock_database(context.database);
        if (!conn) return std::move(conn).error();
        std::vector<SyncSeenEntry> entries;
        entries.reserve(seen_after.size());
        for (auto& [t, e] : seen_after) entries.push_back(std::move(e));
        // Rewritten only when it changed: most syncs find everything as it was.
        auto same = [](std::vector<SyncSeenEntry> a, const std::vector<SyncSeenEntry>& sorted_b) {
            if (a.size() != sorted_b.size()) return false;
            std::sort(a.begin(), a.end(), [](const auto& x, const auto& y) { return x.trigger < y.trigger; });
            for (std::size_t i = 0; i < a.size(); ++i)
                if (a[i].trigger != sorted_b[i].trigger || a[i].cloud_updated_at != sorted_b[i].cloud_updated_at ||
                    a[i].local_updated_at != sorted_b[i].local_updated_at)
                    return false;
            return true;
        };
        if (!same(state->seen, entries))
            if (auto stored = replace_sync_seen(**conn, uid, entries); !stored)
                console().err("[SYNC_ERROR] " + stored.error().full() + "\n");
    }
    QV_TRY_STATUS(write_settings(context, result));
    (void)update_sync_metadata(context, result);
    return result;
}

Result<PullOutcome> apply_remote_mappings(CloudSyncContext& context, const std::vector<FirestoreDocument>& remote,
                                          const std::vector<MappingRecord>& local,
                                          const std::vector<SyncConflict>& conflicts, bool restore) {
    std::set<std::string> conflict_triggers;
    for (const auto& c : conflicts) conflict_triggers.insert(c.trigger);
    std::unordered_map<std::string, const MappingRecord*> rows;
    for (const auto& r : local) rows.emplace(r.trigger, &r);

    // Triggers this device synced and the user deleted since are not brought back by a restore.
    std::unordered_map<std::string, std::int64_t> deleted_here;
    if (restore && context.user_id) {
        auto conn = lock_database(context.database);
        if (!conn) return std::move(conn).error();
        auto seen = get_sync_seen(**conn, *context.user_id);
        if (seen)
            for (const auto& e : *seen)
                if (!rows.count(e.trigger)) deleted_here.emplace(e.trigger, e.cloud_updated_at);
    }

    const Instant now = now_instant();
    std::vector<LocalChange> changes;
    for (const auto& [trigger, ct] : index_cloud(remote)) {
        if (conflict_triggers.count(trigger)) continue;
        const FirestoreDocument& doc = *ct.doc;
        const auto cloud_s = cloud_seconds(doc);
        auto r = rows.find(trigger);
        if (r == rows.end()) {
            if (!restore) continue;
            if (auto d = deleted_here.find(trigger); d != deleted_here.end() && cloud_s.value_or(0) <= d->second)
                continue;
        } else {
            // Only a strictly newer cloud version replaces a local row, in both modes.
            if (!cloud_s || *cloud_s <= local_seconds(*r->second, now)) continue;
            if (same_content(*r->second, doc)) continue;
        }
        auto w = row_from_document(trigger, doc, now.seconds);
        if (!w) continue;
        changes.push_back({LocalChange::Upsert, r == rows.end() ? std::nullopt : std::optional(*r->second),
                           std::move(*w), cloud_s.value_or(now.seconds)});
    }
    auto applied = apply_local_changes(context, changes);
    if (!applied) return std::move(applied).error();
    // The written triggers are now in step on both sides.
    if (applied->written > 0 && context.user_id) {
        if (auto conn = lock_database(context.database); conn.ok()) {
            auto seen = get_sync_seen(**conn, *context.user_id);
            if (seen) {
                std::map<std::string, SyncSeenEntry> merged;
                for (auto& e : *seen) merged[e.trigger] = e;
                for (std::size_t i = 0; i < changes.size(); ++i)
                    if (applied->applied[i])
                        merged[changes[i].write.trigger] =
                            SyncSeenEntry{changes[i].write.trigger, changes[i].cloud_seconds, changes[i].write.updated_at};
                std::vector<SyncSeenEntry> entries;
                for (auto& [t, e] : merged) entries.push_back(std::move(e));
                (void)replace_sync_seen(**conn, *context.user_id, entries);
            }
        }
    }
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
    if (!context.firestore) return Error("Firestore client not initialized");
    if (!context.user_id) return Error("User ID not set");
    // A pull only writes readable documents into the store; what it cannot read it leaves alone.
    auto listed = list_trigger_documents(*context.firestore, mappings_collection(*context.user_id));
    if (!listed) return std::move(listed).error().context("Failed to fetch remote mappings");
    const std::vector<FirestoreDocument>* remote = &listed->docs;
    std::vector<MappingRecord> rows;
    std::vector<SyncSeenEntry> seen;
    {
        auto conn = lock_database(context.database);
        if (!conn) return std::move(conn).error();
        auto all = get_all_mappings(**conn);
        if (!all) return std::move(all).error().context("Failed to get local mappings");
        rows = std::move(*all);
        if (auto s = get_sync_seen(**conn, *context.user_id); s.ok()) seen = std::move(*s);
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
