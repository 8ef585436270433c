// The cloud sync as the running program uses it: the account's post-sign-in pull and sync, the
// sign-in window's first pull, the triggers editor's pulls and sign-out's final sync (all through
// one BackgroundSync worker or on the caller's thread), the main loop's 900 s sync schedule and the
// shutdown's 30-day automatic backup rule.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "account/account_service.h"
#include "sync/background_sync.h"
#include "sync/cloud_sync_context.h"

namespace qv {

// PostSignInSync on the sync module. The post-sign-in pull and full sync run on the background
// sync's worker (one sync at a time in the process); the window's pull and the final sync block
// their caller. Never call on the keyboard hook's thread.
class ProgramPostSignInSync final : public PostSignInSync {
public:
    ProgramPostSignInSync(DatabaseHandle database, sync::FirestoreEndpoint endpoint, sync::SyncHooks hooks);

    // The worker the post-sign-in sync uses; set once, before the first sign-in is completed.
    void use_background(sync::BackgroundSync* background) { background_ = background; }
    // The background sync's runner: a pull first when a sign-in asked for one, then the full sync
    // unless that sign-in asked to skip it.
    Result<sync::SyncResult> run(sync::CloudSyncContext& context);

    void spawn_post_sign_in_sync(const AuthToken& token, bool skip_full_sync) override;
    Status pull_from_cloud(const AuthToken& token) override;
    Status final_sync(const AuthToken& token) override;
    // The shutdown's final sync: no upload or deletion is begun after `stop_at` (see perform_sync).
    Status final_sync_until(const AuthToken& token, std::optional<std::chrono::steady_clock::time_point> stop_at);
    void start_background_sync() override;
    void clear_conflict_queue() override;
    // The triggers editor's pull (on open and on Cancel) with the stored sign-in's ID token and
    // user id: restores every cloud trigger into the store. Blocks its caller (the editor's worker
    // thread); one sync or pull runs at a time in the process.
    Status pull_for_editor(const SecretString& id_token, const std::string& user_id);

private:
    Result<sync::CloudSyncContext> context_for(const AuthToken& token);

    DatabaseHandle database_;
    sync::FirestoreEndpoint endpoint_;
    sync::SyncHooks hooks_;
    sync::BackgroundSync* background_ = nullptr;
    std::atomic<bool> pull_first_{false};
    std::atomic<bool> skip_full_sync_{false};
};

}  // namespace qv
