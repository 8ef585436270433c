/*
 * Answers the cloud sync's questions from the stored sign-in and the machine; the ID token and the
 * user id share stored_token, which locks and reads the database anew.
 */
#include "sync/stored_sync_account.h"

#include <cstdlib>

#include "account/sign_in_rules.h"
#include "store/user_folders.h"

namespace qv::sync {

StoredSyncAccount::StoredSyncAccount(DatabaseHandle database, std::function<Status()> ensure_valid_token)
    : database_(std::move(database)), ensure_valid_token_(std::move(ensure_valid_token)) {}

Result<AuthToken> StoredSyncAccount::stored_token() {
    auto conn = lock_database(database_);
    if (!conn) return std::move(conn).error();
    auto token = get_auth_token(**conn);
    if (!token) return std::move(token).error().context("Failed to get auth token");
    // The read succeeded but found no row, which is kept apart from a failed read above.
    if (!*token) return Error("No auth token found");
    return std::move(**token);
}

Result<SecretString> StoredSyncAccount::valid_id_token() {
    // Runs before the read and outside its lock, so a token refreshed into the store is the one
    // returned. An empty function skips the check.
    if (ensure_valid_token_) QV_TRY_STATUS(ensure_valid_token_());
    auto token = stored_token();
    if (!token) return std::move(token).error();
    return token->id_token;
}

Result<std::string> StoredSyncAccount::user_id() {
    auto token = stored_token();
    if (!token) return std::move(token).error();
    return token->uid;
}

Result<bool> StoredSyncAccount::sync_available() { return is_cloud_sync_available(database_); }

Result<std::string> StoredSyncAccount::hardware_id() { return get_hardware_id(); }

std::optional<std::string> StoredSyncAccount::device_name() {
    // A variable that is set but empty counts as absent.
    for (const char* name : {"COMPUTERNAME", "HOSTNAME"})
        if (const char* v = std::getenv(name); v && *v) return std::string(v);
    return std::nullopt;
}

}  // namespace qv::sync
