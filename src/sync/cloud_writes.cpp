#include "sync/cloud_writes.h"

#include <algorithm>
#include <unordered_map>

#include "core/clock.h"
#include "core/console.h"
#include "sync/cloud_sync.h"
#include "sync/sync_result.h"

namespace qv::sync {

using std::chrono::milliseconds;

// Why a row cannot be uploaded, as the line printed for it; none when it can.
std::optional<std::string> upload_refusal(const MappingRecord& row) {
    if (row.trigger.size() > kMaxTriggerBytes)
        return "[SECURITY] Skipping mapping - trigger too long (" + std::to_string(row.trigger.size()) + " chars)";
    if (row.is_sensitive && !row.replacement_encrypted)
        return "[SECURITY] Skipping sensitive mapping '" + row.trigger + "' - not encrypted";
    if (row.is_sensitive && row.replacement_encrypted->size() > kMaxReplacementBytes)
        return std::string("[SECURITY] Skipping mapping - encrypted replacement too large");
    if (!row.is_sensitive && row.replacement_plaintext && row.replacement_plaintext->size() > kMaxReplacementBytes)
        return std::string("[SECURITY] Skipping mapping - replacement too long");
    return std::nullopt;
}

Json mapping_document(const MappingRecord& row, const Instant& edit_time, const std::optional<std::string>& device) {
    return Json{{"trigger", row.trigger},
                {"replacement_encrypted",
                 row.is_sensitive && row.replacement_encrypted ? to_hex(*row.replacement_encrypted) : std::string()},
                {"replacement_plaintext", row.is_sensitive ? std::string() : row.replacement_plaintext.value_or("")},
                {"replacement_format", row.replacement_format},
                {"is_sensitive", row.is_sensitive},
                {"updated_at", format_rfc3339(edit_time)},
                {"updated_by_source", "Quorvellane (" + device.value_or("Unknown") + ")"}};
}

// Waits (through the injected clock) until `gap` has passed since `since`, then restarts `since`.
void space_requests(std::chrono::steady_clock::time_point& since, milliseconds gap) {
    const auto elapsed = clock().steady_now() - since;
    if (elapsed < gap) clock().sleep_for(std::chrono::duration_cast<milliseconds>(gap - elapsed));
    since = clock().steady_now();
}

// Whether a request whose turn comes at `turn` would begin after the run's time limit.
bool past_limit(const std::optional<std::chrono::steady_clock::time_point>& stop_at,
                std::chrono::steady_clock::time_point turn) {
    return stop_at && std::max(turn, clock().steady_now()) > *stop_at;
}

namespace {

// Two triggers whose documents coincide ("a/b" and "a_SLASH_b", or "omw" and " omw ", as the
// store drops white space around an id) cannot both live in the cloud: the one whose trigger the
// stored id reads back as keeps the document. Uploading both would leave one document, and the
// next sync would take the other trigger for one deleted elsewhere.
class DocumentOwners {
public:
    explicit DocumentOwners(const SyncRun& run) {
        for (const auto& r : run.state.rows)
            local_[stored_document_id(trigger_document_id(r.trigger))].push_back(r.trigger);
        for (const auto& [t, ct] : run.cloud) cloud_[stored_document_id(trigger_document_id(t))].push_back(t);
    }

    // Whether the document of this stored id belongs to another trigger than `trigger`.
    bool taken_by_another(const std::string& id, const std::string& trigger) {
        const auto& sharing = local_[id];
        if (sharing.size() > 1 && trigger_from_document_id(id) != trigger) return true;
        if (auto o = cloud_.find(id); o != cloud_.end())
            for (const auto& t : o->second)
                if (t != trigger) return true;
        return false;
    }

private:
    std::unordered_map<std::string, std::vector<std::string>> local_;
    std::unordered_map<std::string, std::vector<std::string>> cloud_;
};

// The upload's document when the row may go to the cloud; none (with its line printed) when not.
// A trigger that can never reach the cloud under its name ("." or "..", a reserved "__...__", or
// one whose document belongs to another trigger) is also named in the run's result: the rest of
// the sync goes on, but it must not look as if everything reached the cloud.
std::optional<Json> upload_document(SyncRun& run, const MappingRecord& row, const Instant& edit_time,
                                    const std::optional<std::string>& device, DocumentOwners& owners) {
    if (auto refusal = upload_refusal(row)) {
        console().err(*refusal + "\n");
        return std::nullopt;
    }
    // The id as the store keeps it: " .. " is stored as "..", which it cannot hold.
    const std::string id = stored_document_id(trigger_document_id(row.trigger));
    if (!storable_document_id(id)) {
        const std::string why = "the cloud cannot hold a document of that name; it stays on this device only";
        if (run.keep_local(row, why))
            console().err("[SYNC_ERROR] Cannot sync trigger '" + row.trigger + "': " + why + "\n");
        return std::nullopt;
    }
    if (owners.taken_by_another(id, row.trigger)) {
        if (run.keep_local(row, "its cloud document name belongs to another trigger; it stays on this device only"))
            console().err("[SYNC_ERROR] Skipping mapping '" + row.trigger +
                          "' - its cloud document name belongs to another trigger\n");
        return std::nullopt;
    }
    Json doc = mapping_document(row, edit_time, device);
    const std::string compact = doc.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (compact.size() > kMaxDocumentBytes) {
        console().err("[SECURITY] Skipping mapping - document too large (" + std::to_string(compact.size()) +
                      " bytes)\n");
        return std::nullopt;
    }
    return doc;
}

// Sends one upload; on failure the trigger keeps what was last seen in step (so its edit stays
// newer than the cloud's) and the next sync uploads it again.
bool send_upload(SyncRun& run, const MappingRecord& row, const Json& doc, const Instant& edit_time,
                 std::optional<Error>& first_failure) {
    auto uploaded = run.client.set_document(mapping_document_path(run.context.user_id, row.trigger), doc);
    if (uploaded.ok()) {
        ++run.result.mappings_synced;
        run.keep_seen(row.trigger, edit_time.floor_seconds(), row.updated_at);
        return true;
    }
    run.result.errors.push_back("Failed to upload trigger '" + row.trigger + "': " + uploaded.error().message());
    console().err("[SYNC_ERROR] Failed to upload trigger '" + row.trigger + "': " + uploaded.error().full() + "\n");
    run.keep_last_seen_or_forget(row.trigger);
    if (!first_failure) first_failure = std::move(uploaded).error();
    return false;
}

}  // namespace

void delete_from_cloud(SyncRun& run, const SyncPlan& plan) {
    auto since = clock().steady_now();
    for (const auto& [trigger, ct] : plan.cloud_deletions) {
        bool all_gone = true;
        for (const std::string& name : ct->names) {
            auto path = run.client.path_of_listed(name, run.collection);
            if (!path) {
                all_gone = false;
                continue;
            }
            if (past_limit(run.stop_at, since + milliseconds(100))) {
                ++run.cut_off;
                all_gone = false;
                break;
            }
            space_requests(since, milliseconds(100));
            if (!run.client.delete_document(*path).ok()) all_gone = false;
        }
        if (!all_gone) run.keep_last_seen(trigger);  // tried again at the next sync
    }
}

std::optional<Error> upload_to_cloud(SyncRun& run, const std::vector<MappingRecord>& rows) {
    DocumentOwners owners(run);
    const auto device = run.context.hooks.account->device_name();
    std::optional<Error> first_failure;
    auto since = clock().steady_now();
    for (const auto& row : rows) {
        const Instant edit_time = local_edit_time(row, run.now);
        auto doc = upload_document(run, row, edit_time, device, owners);
        if (!doc) continue;
        if (past_limit(run.stop_at, since + milliseconds(1000))) {
            // Not sent: what was last seen in step stays, so the next sync still finds the local
            // edit and uploads it.
            ++run.cut_off;
            run.keep_last_seen_or_forget(row.trigger);
            continue;
        }
        space_requests(since, milliseconds(1000));
        (void)send_upload(run, row, *doc, edit_time, first_failure);
    }
    return first_failure;
}

}  // namespace qv::sync
