#include "sync/cloud_sync_context.h"

namespace qv::sync {

Status create_firestore_client(CloudSyncContext& context, const SecretString& id_token, std::string_view user_id) {
    if (id_token.empty()) return Error("ID token cannot be empty");
    if (user_id.empty()) return Error("User ID cannot be empty");
    if (!context.endpoint.http) return Error("no HTTP client is configured").context("Failed to create HTTP client");
    context.firestore.emplace(context.endpoint, id_token, std::string(user_id));
    context.user_id = std::string(user_id);
    return {};
}

}  // namespace qv::sync
