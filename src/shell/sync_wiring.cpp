#include "shell/sync_wiring.h"

#include <utility>

#include "log/logging.h"
#include "sync/cloud_sync.h"
#include "sync/conflict_queue.h"

namespace qv {
namespace {

void dlog(const std::string& message) {
    if (debug_logging_enabled()) debug_log(message);
}

}  // namespace

ProgramPostSignInSync::ProgramPostSignInSync(DatabaseHandle database, sync::FirestoreEndpoint endpoint,
                                             sync::SyncHooks hooks)
    : database_(std::move(database)), endpoint_(std::move(endpoint)), hooks_(std::move(hooks)) {}

Result<sync::SyncResult> ProgramPostSignInSync::run(sync::CloudSyncContext& context) {
    if (pull_first_.exchange(false)) {
        if (auto pulled = sync::pull_from_cloud(context); !pulled)
            dlog("[SYNC] Post-sign-in pull failed: " + pulled.error().full());
        if (skip_full_sync_.exchange(false)) return sync::SyncResult{};
    }
    return sync::perform_sync(context);
}

void ProgramPostSignInSync::spawn_post_sign_in_sync(const AuthToken&, bool skip_full_sync) {
    // The worker reads the stored sign-in itself, which is the one just stored.
    skip_full_sync_.store(skip_full_sync);
    pull_first_.store(true);
    if (background_) background_->start_background_sync();
}

Result<sync::CloudSyncContext> ProgramPostSignInSync::context_for(const AuthToken& token) {
    sync::CloudSyncContext context{database_, endpoint_, hooks_, std::nullopt, std::nullopt};
    QV_TRY_STATUS(sync::create_firestore_client(context, token.id_token, token.uid));
    return context;
}

Status ProgramPostSignInSync::pull_from_cloud(const AuthToken& token) {
    auto context = context_for(token);
    if (!context) return std::move(context).error();
    return sync::pull_from_cloud(*context);
}

Status ProgramPostSignInSync::pull_for_editor(const SecretString& id_token, const std::string& user_id) {
    sync::CloudSyncContext context{database_, endpoint_, hooks_, std::nullopt, std::nullopt};
    QV_TRY_STATUS(sync::create_firestore_client(context, id_token, user_id));
    return sync::pull_from_cloud_for_editor(context);
}

Status ProgramPostSignInSync::final_sync(const AuthToken& token) { return final_sync_until(token, std::nullopt); }

Status ProgramPostSignInSync::final_sync_until(const AuthToken& token,
                                               std::optional<std::chrono::steady_clock::time_point> stop_at) {
    auto context = context_for(token);
    if (!context) return std::move(context).error();
    auto result = sync::perform_sync(*context, stop_at);
    if (!result) return std::move(result).error();
    return {};
}

void ProgramPostSignInSync::start_background_sync() {
    if (background_) background_->start_background_sync();
}

void ProgramPostSignInSync::clear_conflict_queue() {
    (hooks_.conflicts ? *hooks_.conflicts : sync::conflict_queue()).clear();
}

}  // namespace qv
