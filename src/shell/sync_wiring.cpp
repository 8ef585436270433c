/*
 * Connects the account's sync requests to the sync module in two ways. Background requests only
 * wake the shared worker, while the pulls and the final sync run on the caller's thread, each with
 * a new context made from parts_ and the caller's ID token and user id. A context that can't be
 * made ends the call before any sync starts.
 */
#include "shell/sync_wiring.h"

#include <utility>

#include "sync/cloud_sync.h"
#include "sync/conflict_queue.h"

namespace qv {

ProgramPostSignInSync::ProgramPostSignInSync(sync::CloudSyncParts parts, sync::BackgroundSync& background,
                                             sync::PostSignInRun& post_sign_in_run)
    : parts_(std::move(parts)),
      background_(background),
      post_sign_in_run_(post_sign_in_run) {}

void ProgramPostSignInSync::spawn_post_sign_in_sync(const AuthToken&, bool skip_full_sync) {
    // The worker reads the stored sign-in itself, which is the one just stored.
    post_sign_in_run_.request(skip_full_sync);
    // Started only after the request is recorded, so that the run it triggers can find it.
    background_.start_background_sync();
}

Status ProgramPostSignInSync::pull_from_cloud(const AuthToken& token) {
    auto context = sync::CloudSyncContext::make(parts_, token.id_token, token.uid);
    if (!context) return std::move(context).error();
    return sync::pull_from_cloud(*context);
}

Status ProgramPostSignInSync::pull_for_editor(const SecretString& id_token, const std::string& user_id) {
    auto context = sync::CloudSyncContext::make(parts_, id_token, user_id);
    if (!context) return std::move(context).error();
    return sync::pull_from_cloud_for_editor(*context);
}

Result<FinalSyncReport, FinalSyncFailure> ProgramPostSignInSync::final_sync(const AuthToken& token) {
    return run_final_sync(token, std::nullopt);
}

Status ProgramPostSignInSync::final_sync_until(const AuthToken& token,
                                               std::optional<std::chrono::steady_clock::time_point> stop_at) {
    auto made = run_final_sync(token, stop_at);
    // Keeps only the underlying error; the failed step and, on success, the report's list of
    // upload problems are dropped.
    if (!made) return std::move(made).error().error;
    return {};
}

// Shared by both final syncs; an empty stop_at means no time limit is passed on. The failure's
// step tells a context that could not be made (Setup) from a sync that broke off (Sync).
Result<FinalSyncReport, FinalSyncFailure> ProgramPostSignInSync::run_final_sync(
    const AuthToken& token, std::optional<std::chrono::steady_clock::time_point> stop_at) {
    auto context = sync::CloudSyncContext::make(parts_, token.id_token, token.uid);
    if (!context) return FinalSyncFailure{FinalSyncFailure::Step::Setup, std::move(context).error()};
    auto result = sync::perform_sync(*context, stop_at);
    if (!result) return FinalSyncFailure{FinalSyncFailure::Step::Sync, std::move(result).error()};
    // Problems listed in the result don't make the run a failure: a sync that returns with two
    // errors is still a success carrying both.
    return FinalSyncReport{std::move(result->errors)};
}

void ProgramPostSignInSync::start_background_sync() { background_.start_background_sync(); }

void ProgramPostSignInSync::clear_conflict_queue() { parts_.hooks.conflicts.clear(); }

}  // namespace qv
