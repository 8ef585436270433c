// The sign-in generation and the two transactions that change who is signed in: storing a new
// sign-in and the sign-out reset.
#include <atomic>
#include <string_view>

#include "store/database.h"

namespace qv {

namespace {

// One store per process: a plain process-wide counter. It is read and moved only under the database
// lock (the Connection& parameters are that evidence), so its value is consistent with the row.
std::atomic<std::uint64_t> g_generation{1};

struct ResetStep {
    const char* sql;            // a plain statement, or null for a setting
    const char* key;            // the setting written, when sql is null
    const char* value;          // its value; null deletes the setting
    const char* failure_text;   // what the reset fails with when this step fails
};

constexpr ResetStep kResetSteps[] = {
    {"DELETE FROM mappings", nullptr, nullptr, "Failed to clear mappings"},
    {"DELETE FROM auth_tokens", nullptr, nullptr, "Failed to clear auth tokens"},
    {"DELETE FROM pin_auth", nullptr, nullptr, "Failed to clear PIN auth"},
    {nullptr, "sync_queue", "[]", "Failed to clear sync queue"},
    {nullptr, "last_cloud_sync_at", "", "Failed to clear last sync time"},
    {nullptr, "last_cloud_backup_at", "", "Failed to clear last backup time"},
    {nullptr, "sync_total_syncs", "0", "Failed to reset sync count"},
    {nullptr, "sync_total_conflicts", "0", "Failed to reset conflict count"},
    {nullptr, "sync_last_error", "", "Failed to clear sync error"},
    {nullptr, "available_update_info", "", "Failed to clear update info"},
    {nullptr, "skipped_update_versions", "", "Failed to clear skipped versions"},
    {nullptr, "last_update_check_timestamp", "", "Failed to clear update check timestamp"},
    {nullptr, "enabled", "false", "Failed to reset enabled state"},
    {nullptr, "show_popup", "true", "Failed to reset show_popup state"},
    // The next account's first sync must not read the previous user's "I emptied my list" as its
    // own and delete the new account's cloud triggers.
    {nullptr, "user_cleared_triggers", nullptr, "Failed to clear user_cleared_triggers"},
};

}  // namespace

std::uint64_t sign_in_generation(Connection&) { return g_generation.load(); }
void advance_sign_in_generation(Connection&) { g_generation.fetch_add(1); }

Status store_new_sign_in(Connection& conn, const AuthToken& token) {
    auto tx = Transaction::begin(conn);
    if (!tx) return std::move(tx).error().context("Failed to store auth token");
    // get_auth_token fails for a row that cannot be opened any more; such a row is replaced.
    auto present = get_auth_token(conn);
    const bool same_user = present.ok() && present->has_value() && (**present).uid == token.uid;
    if (!same_user) {
        if (auto st = conn.execute("DELETE FROM auth_tokens"); !st)
            return std::move(st).error().context("Failed to clear existing auth tokens");
    }
    QV_TRY_STATUS(store_auth_token(conn, token));
    QV_TRY_STATUS(tx->commit().context("Failed to store auth token"));
    advance_sign_in_generation(conn);
    return {};
}

Status remove_sign_in(Connection& conn) {
    QV_TRY_STATUS(remove_auth_token(conn));
    advance_sign_in_generation(conn);
    return {};
}

Status reset_store_for_sign_out(Connection& conn) {
    auto tx = Transaction::begin(conn);
    if (!tx) return std::move(tx).error().context("Failed to begin sign-out reset");
    for (const ResetStep& step : kResetSteps) {
        Status st;
        if (step.sql) st = conn.execute(step.sql);
        else if (step.value) st = set_setting(conn, step.key, step.value);
        else st = delete_setting(conn, step.key);
        if (!st) return std::move(st).error().context(step.failure_text);
    }
    // The record of which triggers this device had in step with the cloud goes with the triggers:
    // left behind, the next sign-in's first sync would read each of them as deleted here and delete
    // the user's cloud documents.
    QV_TRY_STATUS(clear_sync_seen(conn));
    QV_TRY_STATUS(tx->commit().context("Failed to commit sign-out reset"));
    advance_sign_in_generation(conn);
    return {};
}

}  // namespace qv
