/*
 * Joins the account service, cloud sync and conflict queue to the program's loop, tray menu and
 * shutdown. Each loop step first collects finished workers, then refreshes a cached snapshot of
 * the sign-in state, and finally starts whatever is due, handing the waiting to other threads.
 * Tray commands and the shutdown steps instead do their work on the calling thread. The sync parts
 * borrow objects owned here, so the order of construction matters, and destruction waits for
 * running jobs first.
 */
#include "shell/account_wiring.h"

#include <filesystem>
#include <utility>

#include "account/deep_link.h"
#include "account/sign_in_rules.h"
#include "core/clock.h"
#include "core/console.h"
#include "core/thread_guard.h"
#include "core/process_time.h"
#include "engine/hook_state.h"
#include "log/logging.h"
#include "net/web_address.h"
#include "platform/message_box.h"
#include "sync/cloud_backup.h"
#include "sync/conflict_queue.h"
#include "ui/window_registry.h"
#include "ui/windows/conflict_window.h"
#include "ui/windows/sign_in_window.h"

namespace qv {
namespace {

constexpr auto kSnapshotInterval = std::chrono::seconds(30);
constexpr auto kBackupToastPause = std::chrono::milliseconds(500);

}  // namespace

// --- LoopWorker

LoopWorker::~LoopWorker() { join(); }

// Refuses a new job until the previous one was collected with take_finished() or join(), even if
// it has already ended: a finished thread stays joinable, and assigning over a joinable
// std::thread terminates the program.
bool LoopWorker::start(std::function<void()> job) {
    if (thread_.joinable()) return false;
    // Cleared before the thread exists; done afterwards, it could erase the mark of a job that
    // ended at once.
    done_.store(false);
    thread_ = std::thread([this, job = std::move(job)] {
        // A throw must still mark the worker finished, or the loop would never start it again.
        (void)run_guarded("Sign-in worker", job);
        done_.store(true);
    });
    return true;
}

// True once per finished job. The join comes only after done_ is set, so the caller waits at most
// for the thread's last instructions, not for the job.
bool LoopWorker::take_finished() {
    if (!thread_.joinable() || !done_.load()) return false;
    thread_.join();
    return true;
}

void LoopWorker::join() {
    if (thread_.joinable()) thread_.join();
}

// --- AccountWiring

AccountWiring::AccountWiring(AccountWiringDeps deps) : deps_(std::move(deps)) {
    // Defaults are filled in before cloud_sync_parts() first hands the callback on.
    if (!deps_.mappings_changed)
        deps_.mappings_changed = [hook_state = deps_.hook_state] { refresh_hook_lookup(hook_state); };
    if (!deps_.run_conflict_window) deps_.run_conflict_window = [](ConflictResolutionApp app) {
        return open_conflict_window(std::move(app));
    };
    // The three objects depend on each other in a ring: the account service needs post_, post_
    // needs sync_account_, and this callback needs the account service. Reading account_ only when
    // called breaks the ring, but account_ is null until the constructor's last line, so no token
    // may be requested before then.
    sync_account_ = std::make_unique<sync::StoredSyncAccount>(deps_.database, [this]() -> Status {
        auto token = account_->ensure_valid_token();
        if (!token) return std::move(token).error();
        return {};
    });
    background_ = std::make_unique<sync::BackgroundSync>(
        cloud_sync_parts(), [this](sync::CloudSyncContext& c) { return post_sign_in_run_.run(c); });
    post_ = std::make_unique<ProgramPostSignInSync>(cloud_sync_parts(), *background_, post_sign_in_run_);

    AccountDeps account;
    account.http = deps_.http;
    account.database = deps_.database;
    account.hook_state = deps_.hook_state;
    account.endpoints = AccountEndpoints{deps_.urls.site, deps_.urls.securetoken};
    account.toast = deps_.toast;
    account.open_url = deps_.open_url;
    account.hardware_id = deps_.hardware_id;
    account.sync = post_.get();
    account_ = std::make_unique<AccountService>(std::move(account));
}

// Needs sync_account_ to exist already, because the parts carry its raw pointer.
sync::CloudSyncParts AccountWiring::cloud_sync_parts() {
    return {deps_.database,
            {deps_.http, deps_.urls.firestore},
            {sync_account_.get(), conflicts_, deps_.toast, deps_.mappings_changed}};
}

// The jobs reach members through `this`, so they must end before any member is destroyed. Leaving
// the join to LoopWorker's destructor would make that depend on the order of the members.
AccountWiring::~AccountWiring() {
    check_worker_.join();
    handoff_worker_.join();
    background_->wait_idle();
}

// The time is stamped before the lock is tried, so a failed read also waits a full interval before
// the next attempt. A token that cannot be read counts as signed out.
void AccountWiring::read_snapshot() {
    snapshot_at_ = clock().steady_now();
    auto conn = lock_database(deps_.database);
    if (!conn) return;  // the previous values stay
    auto token = get_auth_token(**conn);
    snapshot_.signed_in = token && token->has_value();
    snapshot_.last_cloud_sync_at = get_number_setting(**conn, "last_cloud_sync_at");
}

// Returns true when the sign-in state may have changed: the periodic check ended signed out, or a
// hand-over job finished, whatever its result.
bool AccountWiring::loop_step() {
    const auto now = clock().steady_now();
    if (!sync_schedule_) sync_schedule_.emplace(now);
    bool changed = false;

    if (check_worker_.take_finished()) {
        const auto outcome = check_outcome_.load();
        check_schedule_.finished(outcome);
        if (outcome == SignInCheckOutcome::SignedOut) changed = true;
    }
    if (handoff_worker_.take_finished()) changed = true;
    if (changed) {
        refresh_enabled_state(deps_.hook_state);
        // Forces a new read just below, so the decisions later in this same step already use the
        // new state.
        snapshot_at_.reset();
    }
    // A snapshot stamped at 100 s is kept at 129 s and read again from 130 s on.
    if (!snapshot_at_ || now - *snapshot_at_ >= kSnapshotInterval) read_snapshot();

    // A second instance handed a link over: completing it waits on the network, so on a worker.
    if (!handoff_worker_.busy()) {
        std::error_code ec;
        // With the error code overload a failed lookup counts as no file instead of throwing.
        if (std::filesystem::exists(deep_link_handoff_path(), ec))
            handoff_worker_.start([this] { account_->poll_deep_link_file(); });
    }

    if (check_schedule_.due() && !check_worker_.busy()) {
        check_schedule_.started();
        if (snapshot_.signed_in) {
            check_worker_.start([this] { check_outcome_.store(account_->periodic_sign_in_check()); });
        } else {
            check_schedule_.finished(SignInCheckOutcome::Kept);  // nothing to check: next one in 900 s
        }
    }

    // Marked as handled when signed out too, with the flag telling the schedule which case it was.
    if (sync_schedule_->due(now, clock().unix_now(), snapshot_.last_cloud_sync_at)) {
        // The worker makes the sign-in usable itself (the network stays off this thread).
        if (snapshot_.signed_in) background_->start_background_sync();
        sync_schedule_->handled(now, snapshot_.signed_in);
    }
    return changed;
}

// Works only with a stored token that has not expired; none is refreshed here. A failed final sync
// is logged and the later steps still run. The stop time applies to the final sync alone.
void AccountWiring::shutdown_steps(const char* shutdown_type,
                                   std::optional<std::chrono::steady_clock::time_point> sync_stop_at) {
    auto snap = account_->read_sign_in();
    if (!snap || !snap->token || is_expired(snap->token->expires_at)) return;
    const AuthToken& token = *snap->token;

    if (auto synced = post_->final_sync_until(token, sync_stop_at); !synced) debug_log("[SHUTDOWN] Final sync failed: " + synced.error().full());

    nlohmann::json metadata = {{"uptime_seconds", seconds_since_start()}, {"shutdown_type", shutdown_type}};
    (void)account_->track_usage(token.id_token.view(), "shutdown", metadata);

    auto context = sync::CloudSyncContext::make(cloud_sync_parts(), token.id_token, token.uid);
    if (!context) return;
    const auto backup = sync::make_automatic_backup_if_due(*context, clock().unix_now());
    if (!backup) return;
    // With 0 mappings left out the plain message is shown; with 3 left out, the detailed one is
    // shown and flagged as an error.
    const bool whole = backup->mappings_left_out == 0;
    deps_.toast(whole ? std::string("Automatic backup was performed. Manage within Ruxo dashboard.")
                      : sync::backup_result_message(*backup),
                !whole);
    // Gives the toast half a second before the shutdown goes on.
    clock().sleep_for(kBackupToastPause);
}

// Runs from start to end on the calling thread, and every way out shows a toast. The token is
// refreshed first and then read back from the database.
void AccountWiring::backup_to_cloud() {
    const auto toast = [this](const std::string& m, bool e) { deps_.toast(m, e); };
    if (!account_->proactive_token_refresh()) {
        toast("Please sign in to backup triggers to cloud.", false);
        return;
    }
    // The inner block releases the database lock before the backup starts, which is given the same
    // database and waits on the network.
    std::optional<AuthToken> token;
    {
        auto conn = lock_database(deps_.database);
        if (!conn) {
            print_err("Failed to acquire database lock: " + conn.error().message());
            toast("Failed to access database. Please try again.", true);
            return;
        }
        auto stored = get_auth_token(**conn);
        if (!stored) {
            print_err("Failed to get auth token: " + stored.error().message());
            toast("Failed to get authentication token. Please sign in again.", true);
            return;
        }
        token = std::move(*stored);
    }
    if (!token) {
        toast("Please sign in to backup triggers to cloud.", false);
        return;
    }
    toast("Creating cloud backup...", false);
    auto context = sync::CloudSyncContext::make(cloud_sync_parts(), token->id_token, token->uid);
    if (!context) {
        print_err("Failed to initialize cloud backup manager: " + context.error().message());
        toast("Failed to initialize cloud backup: " + context.error().message(), true);
        return;
    }
    auto backup = sync::create_cloud_backup(*context, std::nullopt);
    if (!backup) {
        print_err("Failed to create cloud backup: " + backup.error().message());
        toast("Failed to backup triggers to cloud: " + backup.error().message(), true);
        return;
    }
    // A backup that left rows out says so instead of plain success.
    if (backup->mappings_left_out == 0)
        toast("Triggers backed up to cloud successfully.", false);
    else
        toast(sync::backup_result_message(*backup), true);
}

// The handlers capture `this`, so this object must outlive the services they are stored in.
void AccountWiring::add_tray_commands(TrayCommandServices& s) {
    s.start_background_sync = [this] { background_->start_background_sync(); };
    s.later[TrayCommand::SignInOut] = [this](TrayMenu& menu) {
        // A successful refresh means someone is signed in, so the command signs out; otherwise it
        // offers the sign-in window.
        if (account_->proactive_token_refresh()) {
            account_->sign_out_user();
            menu.rebuild();
            return;
        }
        // open_sign_in_window deletes the hand-over files once the hardware identifier was read and
        // prints its own failure; the menu is rebuilt only after a run.
        if (open_sign_in_window(*account_, bring_sign_in_window_to_front)) menu.rebuild();
    };
    s.later[TrayCommand::AccountDashboard] = [this](TrayMenu&) { account_->open_dashboard(DashboardItem::AccountDashboard); };
    s.later[TrayCommand::ManageCloudBackups] = [this](TrayMenu&) { account_->open_dashboard(DashboardItem::CloudBackups); };
    s.later[TrayCommand::ManageCloudTriggers] = [this](TrayMenu&) { account_->open_dashboard(DashboardItem::CloudTriggers); };
    s.later[TrayCommand::BackupToCloud] = [this](TrayMenu&) { backup_to_cloud(); };
    s.later[TrayCommand::ResolveConflicts] = [this](TrayMenu& menu) { resolve_conflicts(menu); };
}

void AccountWiring::resolve_conflicts(TrayMenu& menu) {
    auto conflicts = conflicts_.take_pending();
    if (conflicts.empty()) {
        menu.rebuild();
        return;
    }
    // Registered before the rebuild, so the menu is greyed out while the window runs.
    const auto id = register_window(WindowKind::ConflictResolution);
    if (!id) {
        deps_.toast("The Conflict Resolution window is already open. Please close it first.", false);
        menu.rebuild();
        return;
    }
    menu.rebuild();
    ConflictResolutionApp app;
    app.conflicts = std::move(conflicts);
    app.queue = &conflicts_;
    if (auto shown = deps_.run_conflict_window(std::move(app)); !shown) {
        print_err("Failed to show conflict resolution dialog: " + shown.error().message());
        platform::message_boxes().show_warning("Error", "Failed to open conflict resolution dialog. Please try again.");
    }
    // Reached after a failed run as well: a window left registered would block the next one. It
    // precedes the rebuild so that the menu is built without it.
    unregister_window(*id);
    menu.rebuild();
}

void AccountWiring::add_tray_sources(TrayStateSources& sources) {
    // Asks the queue at each call, so the menu sees the current count rather than a copy.
    sources.pending_conflict_count = [this] { return conflicts_.pending_conflict_count(); };
}

}  // namespace qv
