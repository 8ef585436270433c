// The context of one cloud run: the store, where requests go, the hooks into the program around
// it, and the signed-in user's document store client.
//
// Threading: a context belongs to the one thread that runs a sync, a pull or a backup.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/secret.h"
#include "store/database.h"
#include "sync/firestore_client.h"
#include "sync/sync_account.h"

namespace qv::sync {

class ConflictQueue;

// Hooks a cloud run calls into the program around it. Every member may be empty.
struct SyncHooks {
    SyncAccount* account = nullptr;
    // The conflict queue; none means the process-wide one.
    ConflictQueue* conflicts = nullptr;
    // Queues a toast (text, is-error); callable from any thread, never blocks on the network.
    std::function<void(const std::string&, bool)> toast;
    // Called after a sync or pull changed local rows, with no database lock held, so the hook's
    // trigger lookup can be rebuilt (hook state lock first, then the database).
    std::function<void()> mappings_changed;
};

// The record a sync, a pull, a conflict-log write or a backup works on. Built with both optional
// fields absent; create_firestore_client fills them.
struct CloudSyncContext {
    DatabaseHandle database;
    FirestoreEndpoint endpoint;
    SyncHooks hooks;
    std::optional<FirestoreClient> firestore;
    std::optional<std::string> user_id;
};

// Fails with "ID token cannot be empty", "User ID cannot be empty" or "Failed to create HTTP
// client"; on failure the context keeps its earlier client.
Status create_firestore_client(CloudSyncContext& context, const SecretString& id_token, std::string_view user_id);

}  // namespace qv::sync
