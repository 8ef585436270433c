// Sign-in and cloud sync wired into the running program: the account service with its HTTP client
// and addresses, the stored-sign-in sync account, the background sync worker, and the steps the
// main loop, the shutdown and the tray take with them.
//
// One per process, made by the composition root after the addresses were checked and kept until the
// process ends (detached usage tasks refer to the account service). Main thread, except where said.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "account/account_service.h"
#include "account/sign_in_check.h"
#include "net/service_urls.h"
#include "shell/sync_wiring.h"
#include "shell/tray_commands.h"
#include "sync/background_sync.h"
#include "sync/stored_sync_account.h"
#include "sync/sync_schedule.h"
#include "ui/windows/conflict_window.h"

namespace qv {

// A job on a thread of its own whose end the main loop notices on a later turn.
class LoopWorker {
public:
    ~LoopWorker();
    bool busy() const { return thread_.joinable(); }
    // Starts the job; false when one still runs.
    bool start(std::function<void()> job);
    // True once, on the turn after the job ended (the thread is joined then).
    bool take_finished();
    void join();

private:
    std::thread thread_;
    std::atomic<bool> done_{false};
};

struct AccountWiringDeps {
    platform::HttpClient* http = nullptr;    // required
    ServiceUrls urls;
    ToastSink toast;                         // required
    DatabaseHandle database;                 // required: the store the composition root opened
    HookStateHandle hook_state;              // required: the record the keyboard hook reads
    // Reloads the hook's trigger lookup after cloud rows changed; default: hook_state's lookup.
    std::function<void()> mappings_changed;
    std::function<Status(std::string_view)> open_url;  // default: open_url
    // Runs the conflict window modally; default: open_conflict_window.
    std::function<Status(ConflictResolutionApp)> run_conflict_window;
    std::function<Result<std::string>()> hardware_id;  // default: get_hardware_id
};

class AccountWiring {
public:
    explicit AccountWiring(AccountWiringDeps deps);
    // Waits for the loop's workers and the background sync.
    ~AccountWiring();
    AccountWiring(const AccountWiring&) = delete;
    AccountWiring& operator=(const AccountWiring&) = delete;

    AccountService& account() { return *account_; }
    sync::BackgroundSync& background() { return *background_; }
    // The program's pending conflicts and the user's decisions on them.
    sync::ConflictQueue& conflicts() { return conflicts_; }
    ProgramPostSignInSync& post_sign_in() { return *post_; }

    // One turn of the main loop: notices finished workers, starts the hand-over file poll when a
    // file waits, the sign-in check when due and the 900 s sync. Never blocks on the network.
    // True when a worker of the loop changed the sign-in (a forced sign-out, a handed-over link
    // completed): the caller rebuilds the tray's menu.
    bool loop_step();

    // The shutdown's network steps, after the keyboard hook is gone: the final sync, the "shutdown"
    // usage event and the 30-day automatic backup (toast and a 500 ms pause), each only while
    // signed in with an unexpired ID token. Every failure is only logged. The final sync begins no
    // upload or deletion after `sync_stop_at` (what is left goes at the next sync), so a long list
    // of changed triggers cannot hold the program at its end.
    void shutdown_steps(const char* shutdown_type,
                        std::optional<std::chrono::steady_clock::time_point> sync_stop_at = std::nullopt);

    // The tray's account and cloud commands, its conflict count and the toggles' sync.
    void add_tray_commands(TrayCommandServices& services);
    void add_tray_sources(TrayStateSources& sources);
    void backup_to_cloud();
    // "Resolve Conflicts": takes the pending conflicts and runs the conflict window with them.
    void resolve_conflicts(TrayMenu& menu);

private:
    struct LoopSnapshot {
        bool signed_in = false;
        std::optional<std::int64_t> last_cloud_sync_at;
    };
    void read_snapshot();
    // The store, the document store's address and the hooks of every cloud run this wiring makes.
    sync::CloudSyncParts cloud_sync_parts();

    AccountWiringDeps deps_;
    sync::ConflictQueue conflicts_;
    std::unique_ptr<sync::StoredSyncAccount> sync_account_;
    sync::PostSignInRun post_sign_in_run_;
    std::unique_ptr<sync::BackgroundSync> background_;
    std::unique_ptr<ProgramPostSignInSync> post_;
    std::unique_ptr<AccountService> account_;

    LoopSnapshot snapshot_;
    std::optional<std::chrono::steady_clock::time_point> snapshot_at_;
    SignInCheckSchedule check_schedule_;
    std::optional<sync::CloudSyncSchedule> sync_schedule_;
    LoopWorker check_worker_;
    LoopWorker handoff_worker_;
    std::atomic<SignInCheckOutcome> check_outcome_{SignInCheckOutcome::NoAnswer};
};

}  // namespace qv
