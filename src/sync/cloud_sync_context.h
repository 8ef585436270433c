// The context of one cloud run: the store, where requests go, the hooks into the program around
// it, and the signed-in user's document store client.
//
// Threading: a context belongs to the one thread that runs a sync, a pull or a backup.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/secret.h"
#include "store/database.h"
#include "sync/firestore_client.h"
#include "sync/sync_account.h"

namespace qv::sync {

class ConflictQueue;

// Hooks a cloud run calls into the program around it.
struct SyncHooks {
    // The device and sign-in a run asks about; none makes every run fail with "no account is
    // configured for cloud sync".
    SyncAccount* account = nullptr;
    // The conflict queue a sync appends to and settles (the composition root gives the process's
    // queue; a test gives one of its own).
    ConflictQueue& conflicts;
    // Queues a toast (text, is-error); callable from any thread, never blocks on the network. May
    // be empty: nothing is shown.
    std::function<void(const std::string&, bool)> toast;
    // Called after a sync or pull changed local rows, with no database lock held, so the hook's
    // trigger lookup can be rebuilt (hook state lock first, then the database). May be empty.
    std::function<void()> mappings_changed;
};

// What a cloud run is made of apart from the signed-in user: the store, where requests go and the
// hooks.
struct CloudSyncParts {
    DatabaseHandle database;
    FirestoreEndpoint endpoint;
    SyncHooks hooks;
};

// The record a sync, a pull, a conflict-log write or a backup works on, made whole by make().
class CloudSyncContext {
public:
    // Fails with "ID token cannot be empty", "User ID cannot be empty" or "Failed to create HTTP
    // client" (no HTTP client in the endpoint).
    static Result<CloudSyncContext> make(CloudSyncParts parts, const SecretString& id_token,
                                         std::string_view user_id);

    DatabaseHandle database;
    SyncHooks hooks;
    FirestoreClient firestore;
    std::string user_id;

private:
    CloudSyncContext(CloudSyncParts parts, const SecretString& id_token, std::string_view uid);
};

}  // namespace qv::sync
