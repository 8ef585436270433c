/*
 * Keeps one record per user and device that sums up its syncs. update_sync_metadata fetches the
 * stored record, metadata_record adds the latest result to its totals, and the whole record is
 * written back to the same path. A record that cannot be understood is deleted and counting starts
 * anew. Failures worth retrying block the calling thread between attempts.
 */
#include "sync/sync_metadata.h"

#include <algorithm>
#include <chrono>

#include "core/clock.h"
#include "core/console.h"
#include "sync/time_text.h"

namespace qv::sync {

namespace {

// Holds just the fields that carry over into the next record; read_record checks the others but
// does not keep them, as they are written afresh.
struct SyncMetadata {
    std::optional<std::string> last_sync_at;
    std::uint64_t total_syncs = 0;
    std::uint64_t total_mappings_synced = 0;
    std::uint64_t total_conflicts_detected = 0;
};

// Counts that come through fields_to_json are signed integers, so testing for unsigned alone would
// refuse them. A signed 5 passes; -1 and 5.0 do not.
bool is_u64(const Json& j) { return j.is_number_unsigned() || (j.is_number_integer() && j.get<std::int64_t>() >= 0); }

// The stored record; none when a required field is missing or of the wrong type.
std::optional<SyncMetadata> read_record(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    auto text = [&](const char* k) { auto it = j.find(k); return it != j.end() && it->is_string(); };
    // May be missing, null or a string; any other type makes the whole record unreadable.
    auto opt_text = [&](const char* k) { auto it = j.find(k); return it == j.end() || it->is_null() || it->is_string(); };
    auto count = [&](const char* k) { auto it = j.find(k); return it != j.end() && is_u64(*it); };
    if (!text("hardware_id") || !opt_text("last_sync_at") || !opt_text("last_sync_attempt_at") ||
        !text("last_sync_status") || !count("total_syncs") || !count("total_mappings_synced") ||
        !count("total_conflicts_detected") || !count("last_sync_mappings_count") ||
        !count("last_sync_conflicts_count") || !text("updated_at"))
        return std::nullopt;
    auto errors = j.find("last_sync_errors");
    if (errors == j.end() || !errors->is_array()) return std::nullopt;
    for (const auto& e : *errors)
        if (!e.is_string()) return std::nullopt;
    SyncMetadata m;
    if (auto it = j.find("last_sync_at"); it != j.end() && it->is_string()) m.last_sync_at = it->get<std::string>();
    // On a const Json, operator[] requires the key to exist, so these reads rely on the checks
    // above.
    m.total_syncs = j["total_syncs"].get<std::uint64_t>();
    m.total_mappings_synced = j["total_mappings_synced"].get<std::uint64_t>();
    m.total_conflicts_detected = j["total_conflicts_detected"].get<std::uint64_t>();
    return m;
}

// Tells by message text whether a document is broken in itself, so that reading it again would not
// help. The first phrase is produced by array_value in firestore_value.cpp.
bool unreadable_text(const std::string& text) {
    return text.find("arrayValue.values must be an array") != std::string::npos ||
           text.find("Failed to parse Firestore document") != std::string::npos;
}

// One read of the stored record: done (with the record, or none to start anew: no document, or an
// unreadable one, which is deleted) or a failure that may be retried.
struct MetadataRead {
    bool done = false;
    std::optional<SyncMetadata> record;
    std::optional<Error> failure;
};

MetadataRead read_metadata_once(const FirestoreClient& client, const std::string& path) {
    auto doc = client.get_document(path);
    if (!doc) {
        const std::string& text = doc.error().message();
        // A missing document is a finished read with no record, not a failure, so a device's first
        // sync goes on without retries.
        if (text.find("Document not found") != std::string::npos || text.find("404") != std::string::npos)
            return {true, std::nullopt, std::nullopt};
        if (unreadable_text(text)) {
            (void)client.delete_document(path);
            return {true, std::nullopt, std::nullopt};
        }
        return {false, std::nullopt, doc.error().context("Failed to fetch sync metadata")};
    }
    auto json = fields_to_json(doc->fields);
    if (!json) {
        if (unreadable_text(json.error().message())) {
            (void)client.delete_document(path);
            return {true, std::nullopt, std::nullopt};
        }
        return {false, std::nullopt, json.error().context("Failed to deserialize sync metadata")};
    }
    auto current = read_record(*json);
    // The result of the deletion is ignored, since update_sync_metadata goes on to write a full
    // record to this path in any case.
    if (!current) (void)client.delete_document(path);
    return {true, std::move(current), std::nullopt};
}

// The stored record, read with retries (at most 4 attempts, waits of 1, 2 and 4 s) while the
// failure is retryable; none when there is none or it cannot be had.
std::optional<SyncMetadata> fetch_current_metadata(const FirestoreClient& client, const std::string& path) {
    std::chrono::milliseconds wait{1000};
    for (int attempt = 0; attempt <= 3; ++attempt) {
        auto read = read_metadata_once(client, path);
        if (read.done) return std::move(read.record);
        if (attempt == 3 || !read.failure || !is_retryable_sync_error(*read.failure)) return std::nullopt;
        // The waits are 1000, 2000 and 4000 ms, so four attempts stay below the 10-second cap; a
        // fifth wait would be 16000 ms and be cut to 10000.
        const auto shown = std::min<std::int64_t>(wait.count(), 10'000);
        console().err("[SYNC_ERROR] Retry attempt " + std::to_string(attempt + 1) + " failed, waiting " +
                      std::to_string(shown) + "ms before retry\n");
        clock().sleep_for(std::chrono::milliseconds(shown));
        wait *= 2;
    }
    return std::nullopt;
}

// The record after one sync, folded from the stored one.
Json metadata_record(const std::string& hardware_id, const std::optional<SyncMetadata>& current,
                     const SyncResult& result) {
    // Errors outrank conflicts: a sync with one error and two conflicts is stored as "error",
    // though the conflicts still count in the totals.
    const char* status = !result.errors.empty()      ? "error"
                         : result.conflicts_detected ? "conflict"
                                                     : "success";
    const bool success = std::string_view(status) == "success";
    const std::string now = format_rfc3339(clock().system_now());
    const SyncMetadata base = current.value_or(SyncMetadata{});
    // An explicit array, so that a sync without errors stores [] and not null, which read_record
    // would refuse.
    Json errors = Json::array();
    for (const auto& e : result.errors) errors.push_back(e);
    // Field names and types must match what read_record demands, or the next sync deletes the
    // record and restarts the totals. Only a success moves last_sync_at and total_syncs: from 7
    // syncs and 100 mappings, a conflicted sync of 5 mappings gives 7 and 105.
    return Json{{"hardware_id", hardware_id},
                {"last_sync_at", success ? Json(now) : (base.last_sync_at ? Json(*base.last_sync_at) : Json(nullptr))},
                {"last_sync_attempt_at", now},
                {"last_sync_status", status},
                {"total_syncs", base.total_syncs + (success ? 1 : 0)},
                {"total_mappings_synced", base.total_mappings_synced + result.mappings_synced},
                {"total_conflicts_detected", base.total_conflicts_detected + result.conflicts_detected},
                {"last_sync_mappings_count", result.mappings_synced},
                {"last_sync_conflicts_count", result.conflicts_detected},
                {"last_sync_errors", std::move(errors)},
                {"updated_at", now}};
}

}  // namespace

std::string sync_metadata_path(std::string_view user_id, std::string_view hardware_id) {
    return "users/" + std::string(user_id) + "/apps/quorvellane/sync_metadata/" + std::string(hardware_id);
}

Status update_sync_metadata(const CloudSyncContext& context, const SyncResult& result) {
    // The hardware id is part of the path, so without an account to supply it nothing is read or
    // written.
    if (!context.hooks.account) return Error("Failed to generate hardware ID: no device identity");
    auto hardware_id = context.hooks.account->hardware_id();
    if (!hardware_id) return std::move(hardware_id).error();
    const std::string path = sync_metadata_path(context.user_id, *hardware_id);
    const auto current = fetch_current_metadata(context.firestore, path);
    return context.firestore.set_document(path, metadata_record(*hardware_id, current, result));
}

}  // namespace qv::sync
