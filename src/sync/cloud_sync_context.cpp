/*
 * Assembles the context of one cloud run behind a single checked entry, so no run starts with an
 * empty token, an empty user ID or no HTTP client.
 */
#include "sync/cloud_sync_context.h"

#include <utility>

namespace qv::sync {

CloudSyncContext::CloudSyncContext(CloudSyncParts parts, const SecretString& id_token, std::string_view uid)
    : database(std::move(parts.database)),
      hooks(std::move(parts.hooks)),
      firestore(std::move(parts.endpoint), id_token, std::string(uid)),
      user_id(uid) {}

Result<CloudSyncContext> CloudSyncContext::make(CloudSyncParts parts, const SecretString& id_token,
                                                std::string_view uid) {
    // The tests come first because the move below leaves `parts` emptied.
    if (id_token.empty()) return Error("ID token cannot be empty");
    if (uid.empty()) return Error("User ID cannot be empty");
    if (!parts.endpoint.http) return Error("no HTTP client is configured").context("Failed to create HTTP client");
    return CloudSyncContext(std::move(parts), id_token, uid);
}

}  // namespace qv::sync
