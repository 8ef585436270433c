/*
 * Stores one sync's outcome in the local settings: the attempt and its status first, then the
 * totals, each read, increased and written back under one hold of the database lock. Only failing
 * to get the database is returned as an error; failed reads and writes of settings end the work
 * quietly.
 */
#include "sync/sync_statistics.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/clock.h"

namespace qv::sync {

namespace {

// A missing, empty or non-numeric value counts as 0. A failed read also returns 0 but sets
// `failed`, so the caller can tell the two apart.
std::uint64_t read_counter(Connection& conn, const char* key, bool& failed) {
    auto v = get_setting(conn, key);
    if (!v) {
        failed = true;
        return 0;
    }
    if (!*v || (*v)->empty()) return 0;
    std::uint64_t n = 0;
    for (char ch : **v) {
        if (ch < '0' || ch > '9') return 0;
        n = n * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    return n;
}

}  // namespace

Status write_settings(const CloudSyncContext& context, const SyncResult& result) {
    auto conn = lock_database(context.database);
    if (!conn) return std::move(conn).error();
    Connection& c = **conn;
    // Errors outrank conflicts: a run with one error and two conflicts is stored as "error".
    const char* status = !result.errors.empty()      ? "error"
                         : result.conflicts_detected ? "conflict"
                                                     : "success";
    const std::string now = std::to_string(clock().unix_now());
    (void)set_setting(c, "last_sync_attempt_at", now);
    (void)set_setting(c, "last_sync_status", status);
    // A run with errors or conflicts leaves the last successful time as it was.
    if (std::string_view(status) == "success") (void)set_setting(c, "last_cloud_sync_at", now);
    bool failed = false;
    const auto syncs = read_counter(c, "sync_total_syncs", failed);
    const auto mappings = failed ? 0 : read_counter(c, "sync_total_mappings", failed);
    const auto conflicts = failed ? 0 : read_counter(c, "sync_total_conflicts", failed);
    const auto errors = failed ? 0 : read_counter(c, "sync_total_errors", failed);
    // Adding to the 0 of a failed read would replace a stored total with this run's count alone.
    if (failed) return {};
    const std::pair<const char*, std::uint64_t> writes[] = {
        {"sync_total_syncs", syncs + (std::string_view(status) == "success" ? 1 : 0)},
        {"sync_total_mappings", mappings + result.mappings_synced},
        {"sync_total_conflicts", conflicts + result.conflicts_detected},
        {"sync_total_errors", errors + result.errors.size()},
        {"sync_last_mappings_count", result.mappings_synced},
        {"sync_last_conflicts_count", result.conflicts_detected},
        {"sync_last_errors_count", result.errors.size()}};
    for (const auto& [key, value] : writes)
        if (!set_setting(c, key, std::to_string(value)).ok()) break;
    return {};
}

}  // namespace qv::sync
