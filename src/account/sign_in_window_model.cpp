/*
 * Runs the sign-in window as a small state machine over AuthDialogApp. Pressing the sign-in button
 * opens the browser and starts a wait, during which frame() polls for a stored sign-in, an error
 * text or a deep link. Tokens from a link are parked in pending_tokens until the next frame, which
 * has them checked by the service, stores the sign-in and starts the first sync. Transitions made
 * inside a frame change app_ without telling the account's gate, so frame() copies the waiting
 * state there at its end.
 */
#include "account/sign_in_window_model.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "account/account_texts.h"
#include "account/sign_in_rules.h"
#include "core/clock.h"
#include "core/console.h"
#include "engine/hook_state.h"
#include "log/logging.h"
#include "store/config.h"

namespace qv {

namespace {

using Kind = AuthDialogState::Kind;

}  // namespace

SignInWindowModel::SignInWindowModel(AccountService& account, SignInWindowCommands& window, AuthDialogApp app)
    : account_(account), window_(window), app_(std::move(app)) {
    // The opener may hand over a state that is already waiting, so the gate has to match before
    // the first frame.
    sync_gate();
}

// Without this the gate would go on accepting links for a window that no longer exists.
SignInWindowModel::~SignInWindowModel() { account_.gate().set_window_waiting(false); }

void SignInWindowModel::sync_gate() {
    account_.gate().set_window_waiting(app_.waiting && app_.state.kind == Kind::WaitingForBrowser);
}

// Leaves state and error_message alone, so each caller has to set the view that follows the wait.
void SignInWindowModel::clear_wait() {
    app_.waiting = false;
    app_.wait_started_at.reset();
    app_.last_poll_at.reset();
}

std::string SignInWindowModel::title() const {
    switch (app_.state.kind) {
        case Kind::SignedIn: return "Signed into Quorvellane";
        case Kind::WaitingForBrowser: return "Signing into Quorvellane";
        default: return "Sign In to Quorvellane";
    }
}

float SignInWindowModel::target_height() const {
    // This view has one fixed height, whatever error_message holds.
    if (app_.state.kind == Kind::EmailNotVerified) return 320.0f;
    float h = app_.state.kind == Kind::Idle ? 240.0f : 280.0f;
    if (app_.error_message) {
        const double n = static_cast<double>(app_.error_message->size());
        // Allows 20 units for each started 50 characters: a 120-character message counts as 3
        // lines and adds 70 + 60 = 130, so the Idle view becomes 370 high. Up to 50 characters add
        // the minimum of 90.
        h += static_cast<float>(std::max(90.0, 70.0 + 20.0 * std::ceil(n / 50.0)));
    }
    return h;
}

std::optional<std::string> SignInWindowModel::waiting_line() const {
    if (!app_.wait_started_at) return std::nullopt;
    const auto e =
        std::chrono::duration_cast<std::chrono::seconds>(clock().steady_now() - *app_.wait_started_at).count();
    if (e == 0) return std::nullopt;
    // After 45 s this gives 75 s remaining; past the limit it stays at 0 instead of going
    // negative.
    const long long r = e > kWaitLimit.count() ? 0 : kWaitLimit.count() - e;
    return "Waiting for " + std::to_string(e) + " seconds... (" + std::to_string(r) + " seconds remaining)";
}

bool SignInWindowModel::frame() {
    if (app_.pending_tokens) {
        AuthCallbackTokens tokens = std::move(*app_.pending_tokens);
        // Emptied before processing, so the same tokens are not taken up again by a later frame.
        app_.pending_tokens.reset();
        process_tokens(std::move(tokens));
    }
    bool repaint = false;
    if (app_.waiting && app_.state.kind == Kind::WaitingForBrowser) {
        wait_step();
        repaint = true;
    }
    // Runs after both steps above, since either may have ended the wait.
    sync_gate();
    return repaint;
}

bool SignInWindowModel::close_if_due() {
    if (app_.signed_in_at && clock().steady_now() - *app_.signed_in_at > kCloseDelay) {
        window_.close();
        return true;
    }
    return false;
}

void SignInWindowModel::wait_step() {
    const auto now = clock().steady_now();
    if (app_.wait_started_at) {
        const auto e = now - *app_.wait_started_at;
        // Raises the window about one second into the wait; the narrow band stands in for a "done"
        // flag, so each frame that falls within it repeats the call.
        if (e > std::chrono::milliseconds(1000) && e < std::chrono::milliseconds(1100)) window_.bring_to_front();
        if (e > kWaitLimit) {
            debug_log("Sign-in failed: Authentication timed out after 120 seconds");
            app_.error_message = "Authentication timed out. Please try again.";
            app_.state = AuthDialogState{};
            clear_wait();
            window_.set_title("Sign In to Quorvellane");
        }
    }
    // After a time-out clear_wait() has emptied last_poll_at, so one more poll runs in this same
    // frame, and a valid sign-in stored by then replaces the time-out message.
    if (!app_.last_poll_at || now - *app_.last_poll_at > kPollInterval) poll();
}

void SignInWindowModel::poll() {
    app_.last_poll_at = clock().steady_now();
    // 1. A sign-in stored by any route.
    if (auto snap = account_.read_sign_in(); snap && snap->token && !is_expired(snap->token->expires_at)) {
        print_err("AuthDialog: Detected new authentication token for " + mask_sensitive(snap->token->email));
        app_.state = AuthDialogState{Kind::SignedIn, snap->token->email, snap->token->uid};
        app_.waiting = false;
        app_.error_message.reset();
        app_.signed_in_at = clock().steady_now();
        app_.last_poll_at.reset();
        window_.bring_to_front();
    }
    // 2. An error handed over by the main loop or a link.
    if (auto text = take_handoff_file(auth_error_handoff_path())) {
        app_.error_message = *text;
        app_.state = AuthDialogState{};
        clear_wait();
        window_.bring_to_front();
    }
    // 3. A deep link handed over by a second instance.
    auto link = take_handoff_file(deep_link_handoff_path());
    if (!link) return;
    print_err("AuthDialog: Found deep link file directly (" + std::to_string(link->size()) + " chars)");
    // Text of another kind is dropped and the wait simply goes on.
    if (link->rfind("qvell://", 0) != 0) return;
    if (auto err = parse_auth_error_link(*link)) {
        print_err("AuthDialog: Found error in deep link: " + err->error_code + " - " + err->error_message);
        debug_log("Sign-in failed: Deep link error - " + err->error_code + ": " + err->error_message);
        clear_wait();
        // Compared without regard to case; this code gets its own view instead of an error
        // message.
        if (upper_ascii(err->error_code) == "EMAIL_NOT_VERIFIED") {
            app_.state = AuthDialogState{Kind::EmailNotVerified, {}, {}};
            app_.error_message.reset();
        } else {
            app_.error_message = err->error_message;
            app_.state = AuthDialogState{};
        }
        window_.bring_to_front();
    } else {
        auto tokens = parse_auth_token_link(*link);
        if (tokens) {
            print_err("AuthDialog: Parsed tokens from deep link, processing...");
            // The state stays WaitingForBrowser, so frame() asks for a repaint and the next frame
            // processes the tokens.
            app_.pending_tokens = std::move(*tokens);
        } else {
            print_err("AuthDialog: Failed to parse deep link URL: " + tokens.error().full());
            debug_log("Sign-in failed: Failed to parse deep link URL - " + tokens.error().full());
            app_.error_message = "Failed to parse authentication URL: " + tokens.error().full();
            app_.state = AuthDialogState{};
            clear_wait();
        }
        window_.bring_to_front();
    }
    // The link can carry tokens, so its text is overwritten, but only after the parsers have read
    // it.
    secure_wipe(link->data(), link->size());
}

// Stops at the first failure, and fills `stored` only once the database has accepted the sign-in.
// The lock lives in `conn` and ends on return, so the caller's cloud pull runs without it.
Status SignInWindowModel::process_tokens_steps(const AuthCallbackTokens& tokens, FirebaseUserInfo& info,
                                               AuthToken& stored) {
    auto fetched = account_.api().fetch_user_info(tokens.token.view());
    if (!fetched) {
        debug_log("Sign-in failed: Token validation failed - " + fetched.error().full());
        return std::move(fetched).error();
    }
    info = std::move(*fetched);
    if (!info.email || info.email->empty()) {
        debug_log("Sign-in failed: User account has no email address");
        return Error("Account configuration error: no email address found. Please contact support.");
    }
    if (!info.email_verified) {
        debug_log("Sign-in failed: Email not verified - user must verify email to use the app");
        return Error("EMAIL_NOT_VERIFIED: Email must be verified to use this app");
    }
    // Fetched before the database lock is taken, so no thread waits on the store for the network.
    SecretString refresh = tokens.refresh_token;
    // A refresh token from the link is preferred. If there is none and the request fails too, the
    // sign-in is still stored, just without one.
    if (refresh.empty()) {
        auto rt = account_.api().fetch_refresh_token(tokens.token.view());
        if (rt && !rt->empty()) refresh = std::move(*rt);
    }
    auto conn = lock_database(account_.database());
    if (!conn) return std::move(conn).error();
    auto built = refresh.empty()
                     ? auth_token_from_user_info(tokens.token, info, app_.hardware_id)
                     : auth_token_from_user_info_with_refresh(tokens.token, refresh, info, app_.hardware_id);
    if (!built) return std::move(built).error();
    if (auto st = store_new_sign_in(**conn, *built); !st) {
        debug_log("Sign-in failed: Failed to store token in database - " + st.error().full());
        return st;
    }
    stored = std::move(*built);
    return {};
}

// The log gets the full error chain, the window only the top message. On failure the gate's page
// opening is not used up, so another link can still be accepted while it lasts.
void SignInWindowModel::process_tokens(AuthCallbackTokens tokens) {
    FirebaseUserInfo info;
    AuthToken stored;
    if (auto st = process_tokens_steps(tokens, info, stored); !st) {
        debug_log("Sign-in failed: Authentication failed in update loop - " + st.error().full());
        app_.error_message = "Authentication failed: " + st.error().message();
        app_.state = AuthDialogState{};
        clear_wait();
        window_.bring_to_front();
        return;
    }
    account_.gate().sign_in_completed();
    // First pull; only when it worked is expansion switched on (the user's own triggers are there).
    if (account_.sync().pull_from_cloud(stored)) {
        // If this lock fails, expansion is left as it was and the sign-in still completes.
        if (auto hs = lock_hook_state(account_.hook_state())) {
            HookState& state = **hs;
            state.set_expansion_enabled(true);
            if (auto st = save_config(account_.database(), state.config); !st)
                print_err("Warning: Failed to save config after enabling app: " + st.error().full());
        }
        // Requested after the block above has released the hook state's lock.
        account_.request_menu_rebuild();
    }
    // The pull adds cloud triggers only to an empty store. The full sync merges both sides by what
    // this device synced before, so on a device with triggers of its own the cloud's ones arrive
    // now rather than at the next scheduled sync; it rebuilds the hook's lookup when rows change.
    account_.sync().start_background_sync();
    account_.spawn_usage_event(stored.id_token, "sign_in", std::nullopt);
    const std::string email = user_info_email(info);
    app_.state = AuthDialogState{Kind::SignedIn, email, info.uid};
    app_.error_message.reset();
    // Starts the delay that close_if_due() measures.
    app_.signed_in_at = clock().steady_now();
    debug_log("Sign-in successful: User " + email + " (" + info.uid + ") signed in successfully");
    window_.bring_to_front();
    clear_wait();
}

void SignInWindowModel::open_sign_in_browser() {
    debug_log("User-initiated sign-in process started");
    // Leftover hand-over files would otherwise be read by the first poll as the answer to this
    // attempt.
    clear_auth_handoff_files();
    app_.waiting = true;
    app_.state = AuthDialogState{Kind::WaitingForBrowser, {}, {}};
    app_.error_message.reset();
    app_.wait_started_at = clock().steady_now();
    // With no last poll recorded, the first waiting frame polls at once.
    app_.last_poll_at.reset();
    const std::string url = build_sign_in_url(account_.endpoints().site_base, app_.hardware_id, app_.version);
    if (auto st = account_.open_url(url); !st) {
        // The address is included so that the user can still sign in by hand.
        app_.error_message = "Failed to open browser: " + st.error().full() +
                             ". Please check your default browser settings or try opening this URL manually: " + url;
        debug_log("Sign-in failed: Failed to open browser - " + st.error().full());
        app_.waiting = false;
        app_.state = AuthDialogState{};
        app_.wait_started_at.reset();
    } else {
        // Recorded only when the page really opened; a failed attempt must not let links through.
        account_.gate().page_opened();
        debug_log("Sign-in browser opened successfully, waiting for authentication callback");
    }
    // One call serves both branches: it reports waiting after a success and not waiting after a
    // failure.
    sync_gate();
}

void SignInWindowModel::sign_in_pressed() { open_sign_in_browser(); }

// Leaves the gate's page opening in place, so pending() can stay true after a cancel until the ten
// minutes are over.
void SignInWindowModel::cancel_pressed() {
    app_.waiting = false;
    app_.state = AuthDialogState{};
    app_.wait_started_at.reset();
    app_.last_poll_at.reset();
    window_.set_title("Sign In to Quorvellane");
    sync_gate();
}

// Starts no wait and keeps the current view; the page opening alone is what lets a returning link
// through.
void SignInWindowModel::open_sign_in_page_pressed() {
    const std::string url = build_sign_in_url(account_.endpoints().site_base, app_.hardware_id, app_.version);
    if (auto st = account_.open_url(url); !st) app_.error_message = "Failed to open browser: " + st.error().full();
    else account_.gate().page_opened();
}

void SignInWindowModel::ok_pressed() {
    app_.state = AuthDialogState{};
    app_.error_message.reset();
    sync_gate();
}

}  // namespace qv
