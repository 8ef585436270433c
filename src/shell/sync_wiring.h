// The cloud sync as the running program uses it: the account's post-sign-in pull and sync, the
// sign-in window's first pull, the triggers editor's pulls and sign-out's final sync (all through
// one BackgroundSync worker or on the caller's thread), the main loop's 900 s sync schedule and the
// shutdown's 30-day automatic backup rule.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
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

// When the main loop starts the periodic cloud sync. A period runs from the loop's start or from
// the last sync the loop started; a period that ended while signed out is dropped, and the next
// sync is then due once the stored last sync (`last_cloud_sync_at`) is 900 s old (at once when
// none is recorded; a time in the future is not due). Owned by the main loop; not locked.
class CloudSyncSchedule {
public:
    static constexpr std::chrono::seconds kInterval{900};

    explicit CloudSyncSchedule(std::chrono::steady_clock::time_point loop_start) : period_start_(loop_start) {}
    bool due(std::chrono::steady_clock::time_point now, std::int64_t unix_now,
             std::optional<std::int64_t> last_cloud_sync_at) const;
    // A due period was handled: a sync was started (signed in) or the period dropped (signed out).
    void handled(std::chrono::steady_clock::time_point now, bool sync_started);

private:
    std::optional<std::chrono::steady_clock::time_point> period_start_;
};

// The shutdown's automatic backup rule, from the stored `last_cloud_backup_at` text: none recorded
// makes one; an unreadable value makes none; otherwise one when at least 30 days old.
struct AutomaticBackupDecision {
    bool make = false;
    std::optional<std::int64_t> days;  // the last backup's age in whole days, when one is recorded
};
inline constexpr std::int64_t kAutomaticBackupAge = 2'592'000;
AutomaticBackupDecision automatic_backup_decision(const std::optional<std::string>& last_backup_at,
                                                  std::int64_t unix_now);

}  // namespace qv
