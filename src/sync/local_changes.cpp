#include "sync/local_changes.h"

#include <utility>

namespace qv::sync {

Result<LocalState> read_local_state(const CloudSyncContext& context) {
    auto conn = lock_database(context.database);
    if (!conn) return std::move(conn).error();
    LocalState s;
    auto rows = get_all_mappings(**conn);
    if (!rows) return std::move(rows).error().context("Failed to get local mappings");
    s.rows = std::move(*rows);
    auto cleared = get_setting(**conn, "user_cleared_triggers");
    s.user_cleared = cleared.ok() && *cleared && **cleared == "true";
    s.last_attempt_at = get_number_setting(**conn, "last_sync_attempt_at");
    auto seen = get_sync_seen(**conn, context.user_id);
    if (!seen) return std::move(seen).error();
    s.seen = std::move(*seen);
    return s;
}

// Applies the changes under one hold of the database lock, each only while its row is still what
// the caller read. Statement failures pass the change over.
Result<AppliedChanges> apply_local_changes(const CloudSyncContext& context, const std::vector<LocalChange>& changes) {
    AppliedChanges out;
    out.applied.assign(changes.size(), false);
    if (changes.empty()) return out;
    auto conn = lock_database(context.database);
    if (!conn) return std::move(conn).error();
    // One transaction for the batch (each change is a savepoint inside it), so a large pull
    // commits once instead of once per row.
    auto batch = Transaction::begin(**conn);
    if (!batch) return std::move(batch).error().context("Failed to upsert mapping");
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const auto& c = changes[i];
        if (c.kind == LocalChange::Upsert) {
            auto r = upsert_cloud_mapping_if_unchanged(**conn, c.expected, c.write);
            if (r.ok() && *r) {
                out.applied[i] = true;
                ++out.written;
                if (!c.expected) ++out.inserted;
            }
        } else if (c.expected) {
            auto r = delete_mapping_if_unchanged(**conn, *c.expected);
            if (r.ok() && *r) {
                out.applied[i] = true;
                ++out.deleted;
            }
        }
    }
    if (auto committed = batch->commit(); !committed) {
        out.applied.assign(changes.size(), false);
        out.inserted = out.written = out.deleted = 0;
        return std::move(committed).error().context("Failed to upsert mapping");
    }
    return out;
}

}  // namespace qv::sync
