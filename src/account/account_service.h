// Account sign-in: turns a browser sign-in returned through "qvell://auth" into the one stored
// sign-in, keeps it usable (refresh, validation, offline grace), ends it when the service refuses it
// or the user signs out, reports usage events and opens dashboard pages through single sign-on.
//
// Collaborators arrive through AccountDeps (wired in the composition root; tests pass fakes).
//
// Threading: every operation blocks its caller during its network calls (which run on the shared
// runtime through block_on) and must not be called on the keyboard hook's thread. The database lock
// is held only for single reads, stores and removals (a sign-out's reset is one transaction), never
// across a network call. Code here never holds the database lock while it calls the toast sink or
// the menu-rebuild request.
//
// Anything written back after a network call (a refreshed token, a stamp) is written only when the
// stored sign-in is still the one that was read: same sign-in generation and same user. So a sign-out
// or another user's sign-in that happens meanwhile is never undone by a late result.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/maker_api.h"
#include "account/sign_in_check.h"
#include "account/sign_in_gate.h"
#include "account/user_info.h"
#include "core/error.h"
#include "core/secret.h"
#include "engine/hook_state.h"
#include "store/database.h"

namespace qv {

// What a sign-out's final sync that was made reports. A sync that ran counts as made even when it met
// problems on the way (an upload that failed, a listing that failed for good): their texts, in the
// order met.
struct FinalSyncReport {
    std::vector<std::string> errors;
};

// Why a sign-out's final sync was not made: no sync could be set up for the sign-in (`Setup`), or the
// sync itself failed (`Sync`). `error` is the cause.
struct FinalSyncFailure {
    enum class Step { Setup, Sync };
    Step step = Step::Sync;
    Error error;
};

// What the account needs of the cloud sync. The lower layer names it; the composition root hands in
// the one built on the sync module.
class PostSignInSync {
public:
    virtual ~PostSignInSync() = default;
    // After a stored sign-in: pull the cloud triggers and, unless skip_full_sync, run the full sync,
    // on a thread of its own. Returns at once; nobody waits for the outcome.
    virtual void spawn_post_sign_in_sync(const AuthToken& token, bool skip_full_sync) = 0;
    // The sign-in window's first pull, waited for on the calling thread.
    virtual Status pull_from_cloud(const AuthToken& token) = 0;
    // Sign-out's final sync while the sign-in is still usable, waited for.
    virtual Result<FinalSyncReport, FinalSyncFailure> final_sync(const AuthToken& token) = 0;
    // Starts a background sync (which checks the sign-in itself).
    virtual void start_background_sync() = 0;
    // Drops pending conflicts and recorded decisions (sign-out).
    virtual void clear_conflict_queue() = 0;
};

using ToastSink = std::function<void(const std::string& message, bool is_error)>;

struct AccountDeps {
    platform::HttpClient* http = nullptr;   // required
    DatabaseHandle database;                // required: the store holding the sign-in
    // Required: the keyboard hook's record, whose expansion a sign-out switches off (and the sign-in
    // window's first pull on).
    HookStateHandle hook_state;
    AccountEndpoints endpoints;             // required
    ToastSink toast;                        // required (the toast channel's sender)
    // Marks the tray menu for a rebuild; default: the setting `menu_rebuild_needed` = "true" in
    // `database`. Called without the database lock held.
    std::function<void()> request_menu_rebuild;
    // Opens an http(s) address in the browser; default: open_url (no command interpreter).
    std::function<Status(std::string_view)> open_url;
    // Starts a detached task; default: the shared runtime.
    std::function<void(std::function<void()>)> spawn_task;
    // FIREBASE_API_KEY, read at every refresh; default: the process environment.
    std::function<std::optional<std::string>()> firebase_api_key;
    // Default: get_hardware_id().
    std::function<Result<std::string>()> hardware_id;
    PostSignInSync* sync = nullptr;          // required
    SignInGate* gate = nullptr;              // default: the service's own gate
};

// The dashboard items of the tray.
enum class DashboardItem { AccountDashboard, CloudBackups, CloudTriggers };
std::string_view dashboard_path(DashboardItem item);

// One per process, made by the composition root: the detached tasks it starts (usage events, the
// later refresh-token acquisition) refer to it, so it must outlive them.
class AccountService {
public:
    explicit AccountService(AccountDeps deps);

    MakerApi& api() { return api_; }
    const AccountEndpoints& endpoints() const { return api_.endpoints(); }
    const DatabaseHandle& database() const { return deps_.database; }
    const HookStateHandle& hook_state() const { return deps_.hook_state; }
    SignInGate& gate() { return *deps_.gate; }
    PostSignInSync& sync() { return *deps_.sync; }
    void toast(const std::string& message, bool is_error) const;
    void request_menu_rebuild() const;
    Status open_url(std::string_view address) const { return deps_.open_url(address); }
    Result<std::string> hardware_id() const { return deps_.hardware_id(); }

    // --- ID token refresh: a new AuthToken for the caller to store (not stored here). Removes the
    // stored sign-in only for USER_NOT_FOUND. When the new token's user lookup finds no network, the
    // stored record's user stands in, so a successful exchange is not lost to an outage.
    Result<AuthToken> refresh_id_token(const SecretString& refresh_token);

    // --- usage events
    Status track_usage(std::string_view id_token, std::string_view event_type,
                       const std::optional<nlohmann::json>& metadata);
    // Detached; failures are only logged.
    void spawn_usage_event(const SecretString& id_token, std::string event_type,
                           std::optional<nlohmann::json> metadata);

    // --- keeping the sign-in usable
    Result<AuthToken> ensure_valid_token();
    bool proactive_token_refresh();
    Status acquire_missing_refresh_token();
    // Detached: waits 500 ms on the runtime, then acquires a missing refresh token.
    void acquire_refresh_token_later();

    // --- periodic check: true keeps the sign-in, false ended it, an error means no answer.
    Result<bool> check_token_validity();
    // The main loop's check (run on a worker): acquires a missing refresh token, makes the token
    // usable, checks it, and signs out a refused sign-in with the toast "Your session has been signed
    // out. Please sign in again.". A sign-in that is gone after the check (making the token usable
    // ended it, with its own toast, or it was removed meanwhile) is SignedOut too, without a second
    // toast. The caller feeds the outcome to its SignInCheckSchedule.
    SignInCheckOutcome periodic_sign_in_check();

    // --- deep-link sign-in outside the sign-in window (start-up argument, hand-over file). A link
    // that arrives while no sign-in started by this program is pending is ignored: success, with a
    // log line, nothing stored, no toast.
    Status complete_sign_in(std::string_view link);
    // The main loop's step: reads and deletes the deep-link hand-over file and completes a link
    // found in it; a failure writes "Authentication failed: <error>" to the error file, a success
    // deletes that file.
    void poll_deep_link_file();

    // --- dashboards: opens the item's page, signed in through single sign-on when possible.
    void open_dashboard(DashboardItem item);
    // The address to open for a one-off SSO reply: https on the site's host (http only for a
    // loopback site); a relative value must begin with exactly one "/". Anything else: none.
    std::optional<std::string> safe_dashboard_address(std::string_view sso_address) const;

    // --- sign-out
    std::optional<std::string> get_authenticated_user_email();
    void sign_out_user();

    // --- start-up
    void evaluate_startup_auth_state();
    void auto_sign_in_at_startup();

    // Stores a token obtained by a network call only if the stored sign-in is still the one read
    // before the call (same generation, same user). True when stored; false when dropped.
    Result<bool> store_if_current(std::uint64_t generation, const std::string& uid, const AuthToken& fresh);

    // Reads the stored sign-in with the generation it belongs to, under one lock.
    struct Snapshot {
        std::optional<AuthToken> token;
        std::uint64_t generation = 0;
    };
    Result<Snapshot> read_sign_in();
    // Removes the stored sign-in (forced sign-outs). A failed lock or removal is skipped silently.
    void remove_token_quietly();
    // Removes the stored sign-in only while it is still the one read as `generation`: a sign-in made
    // meanwhile stays. A failed lock fails with its own text, a failed removal with
    // "<removal_failure>: <cause>".
    Status remove_sign_in_if_current(std::uint64_t generation,
                                     std::string_view removal_failure = "Failed to remove the sign-in");

    // Whether a refresh error is the service refusing the sign-in (invalid, revoked or expired refresh
    // token, disabled or deleted account, unverified e-mail), as opposed to trouble on the way.
    static bool is_refusal(const Error& error);

private:
    // The steps of refresh_id_token.
    struct RefreshedUser {
        std::string email;
        std::string uid;
        std::optional<std::int64_t> stored_created_at;  // the stored sign-in's, when there is one
    };
    Result<std::string> refresh_api_key() const;
    Error refresh_failure(int status, const std::string& text, std::size_t refresh_token_length);
    Result<RefreshedUser> refreshed_user(const SecretString& id_token);

    // The steps of ensure_valid_token.
    Error end_expired_session(const AuthToken& tok, std::int64_t now);
    Error refresh_failed_in_ensure(std::uint64_t generation, Error error);
    // The steps of proactive_token_refresh.
    bool refresh_before_expiry(std::uint64_t generation, const AuthToken& tok, std::int64_t remaining);
    bool refresh_after_expiry(std::uint64_t generation, const AuthToken& tok);
    bool proactive_after_failure(std::uint64_t generation, const AuthToken& tok, Error error);
    void end_sign_in_without_refresh_token();
    // True when the store could be read and holds no sign-in.
    bool sign_in_gone();
    // The steps of get_authenticated_user_email and sign_out_user.
    std::optional<std::string> email_after_refresh(std::uint64_t generation, const AuthToken& tok);
    std::optional<std::string> email_from_api(std::uint64_t generation, const AuthToken& tok);
    void final_sync_before_sign_out(const std::string& email);
    void stop_expansion_for_sign_out();
    void adopt_default_config_after_sign_out();

    // The steps of open_dashboard. sso_address: the one-off single sign-on address of `path` once
    // checked by safe_dashboard_address (it signs the browser in, so it is held as a secret); an
    // error when the request failed; none when the service's address was refused (logged).
    Result<std::optional<SecretString>> sso_address(std::string_view id_token, const std::string& path);
    void open_sign_in_page_for_unverified_email();
    void open_cloud_triggers_dashboard();

    SignInGate own_gate_;  // the gate when the deps name none
    AccountDeps deps_;
    MakerApi api_;
    std::mutex expired_notice_m_;
    std::optional<std::chrono::steady_clock::time_point> expired_notice_at_;
};

// The two-part time left of a token, "1h 2m 3s".
std::string format_hms(std::int64_t seconds);
// "%Y-%m-%d %H:%M:%S UTC", or "<n> (Unix timestamp)" outside the calendar.
std::string format_expiry(std::int64_t unix_seconds);

}  // namespace qv
