// The cloud sync as the running program uses it: the account's post-sign-in pull and sync, the
// sign-in window's first pull, the triggers editor's pulls and sign-out's final sync (all through
// one BackgroundSync worker or on the caller's thread). Wiring only: what runs when is decided in
// sync/ (PostSignInRun, sync_schedule.h).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "account/account_service.h"
#include "sync/background_sync.h"
#include "sync/cloud_sync_context.h"
#include "sync/post_sign_in_run.h"

namespace qv {

// PostSignInSync on the sync module. The post-sign-in pull and full sync run on the background
// sync's worker (one sync at a time in the process), whose runner is `post_sign_in_run`'s; the
// window's pull and the final sync block their caller. Never call on the keyboard hook's thread.
// `background` and `post_sign_in_run` outlive this object.
class ProgramPostSignInSync final : public PostSignInSync {
public:
    ProgramPostSignInSync(sync::CloudSyncParts parts, sync::BackgroundSync& background,
                          sync::PostSignInRun& post_sign_in_run);

    void spawn_post_sign_in_sync(const AuthToken& token, bool skip_full_sync) override;
    Status pull_from_cloud(const AuthToken& token) override;
    // The sync's own problems (failed uploads) come back in the report.
    Result<FinalSyncReport, FinalSyncFailure> final_sync(const AuthToken& token) override;
    // The shutdown's final sync: no upload or deletion is begun after `stop_at` (see perform_sync).
    Status final_sync_until(const AuthToken& token, std::optional<std::chrono::steady_clock::time_point> stop_at);
    void start_background_sync() override;
    void clear_conflict_queue() override;
    // The triggers editor's pull (on open and on Cancel) with the stored sign-in's ID token and
    // user id: restores every cloud trigger into the store. Blocks its caller (the editor's worker
    // thread); one sync or pull runs at a time in the process.
    Status pull_for_editor(const SecretString& id_token, const std::string& user_id);

private:
    Result<FinalSyncReport, FinalSyncFailure> run_final_sync(
        const AuthToken& token, std::optional<std::chrono::steady_clock::time_point> stop_at);

    sync::CloudSyncParts parts_;
    sync::BackgroundSync& background_;
    sync::PostSignInRun& post_sign_in_run_;
};

}  // namespace qv
