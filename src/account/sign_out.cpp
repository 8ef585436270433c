// Sign-out: reports it, makes a last sync while the sign-in is usable, then puts the store back into
// the state of a new installation in one transaction, after a rolling copy of the database.
#include "account/account_service.h"
#include "account/sign_in_rules.h"
#include "core/clock.h"
#include "core/console.h"
#include "engine/hook_state.h"
#include "log/logging.h"
#include "store/config.h"

namespace qv {

// Gives the signed-in user's e-mail, or none when nobody usable is signed in. It is more than a
// lookup: it can delete an outlived sign-in, refresh an expired token or fetch a missing address,
// so a call may go to the network and change the store. The session's age is tested first, then
// the token's expiry, then the empty e-mail.
std::optional<std::string> AccountService::get_authenticated_user_email() {
    auto snap = read_sign_in();
    if (!snap) {
        debug_log("Failed to acquire database lock");
        return std::nullopt;
    }
    if (!snap->token) {
        debug_log("No token found in database");
        return std::nullopt;
    }
    AuthToken& tok = *snap->token;
    // Two separate limits: expires_at belongs to the ID token, which a refresh can renew, while
    // created_at dates the sign-in itself and ends it however fresh the token is.
    const bool expired = is_expired(tok.expires_at), session_over = is_session_expired(tok.created_at);
    debug_log("get_authenticated_user_email: token exists, email='" + tok.email + "', is_expired=" +
              (expired ? "true" : "false") + ", has_refresh_token=" + (tok.refresh_token.empty() ? "false" : "true") +
              ", is_session_expired=" + (session_over ? "true" : "false"));
    if (session_over) {
        // Whole days, rounded down: an age of 2,678,400 seconds logs as 31 days.
        debug_log("Session expired after 30 days (" + std::to_string((clock().unix_now() - tok.created_at) / 86400) +
                  " days old) - user is not authenticated");
        remove_token_quietly();
        request_menu_rebuild();
        toast("Your session has expired after 30 days. Please sign in again.", false);
        return std::nullopt;
    }
    // The generation read with the token travels along, so that the later write can tell whether
    // another sign-in has taken its place.
    if (expired) return email_after_refresh(snap->generation, tok);
    if (tok.email.empty()) return email_from_api(snap->generation, tok);
    return tok.email;
}

// Handles a token past its expiry in a session that still runs. The stored sign-in is removed when
// there is no refresh token or when the failure names one of two causes. Any other failure returns
// none but keeps the record, so a later call can try again.
std::optional<std::string> AccountService::email_after_refresh(std::uint64_t generation, const AuthToken& tok) {
    if (tok.refresh_token.empty()) {
        debug_log("Token expired and no refresh token - clearing token and requiring sign-in");
        remove_token_quietly();
        request_menu_rebuild();
        toast("Your session expired. Please sign in again to enable automatic token refresh.", false);
        return std::nullopt;
    }
    debug_log("Token expired in get_authenticated_user_email, attempting automatic refresh...");
    auto fresh = refresh_id_token(tok.refresh_token);
    if (!fresh) {
        debug_log("Token refresh failed in get_authenticated_user_email: " + fresh.error().full());
        const std::string m = fresh.error().message();
        // Only these two texts count as a final answer about the refresh token. A passing failure,
        // such as a lost connection, must not cost the user the sign-in.
        if (m.find("TOKEN_EXPIRED") != std::string::npos || m.find("INVALID_REFRESH_TOKEN") != std::string::npos) {
            remove_token_quietly();
            request_menu_rebuild();
            toast("Your session has expired. Please sign in again.", false);
        }
        return std::nullopt;
    }
    // Two ways to fail: an error while storing, or a false result because the sign-in is no longer
    // the one read. Both return none, since the refreshed address may belong to a sign-in that has
    // been replaced.
    auto stored = store_if_current(generation, tok.uid, *fresh);
    if (!stored || !*stored) {
        debug_log("[ERROR] Failed to store refreshed token: " +
                  (stored ? std::string("the sign-in changed meanwhile") : stored.error().full()));
        return std::nullopt;
    }
    return fresh->email;
}

// Fills in an address the stored record lacks. Unlike after a refresh, the address is returned
// even if storing it fails; the next call then finds the field empty and asks again. A user record
// without an address yields an empty text rather than none.
std::optional<std::string> AccountService::email_from_api(std::uint64_t generation, const AuthToken& tok) {
    debug_log("Email is empty in stored token, attempting to fetch from API...");
    auto info = api_.fetch_user_info(tok.id_token.view());
    if (!info) {
        debug_log("Failed to retrieve email from API: " + info.error().full());
        return std::nullopt;
    }
    const std::string email = user_info_email(*info);
    debug_log("Retrieved email from API: " + email);
    print_err("Retrieved email from API: " + mask_sensitive(email));
    // Works on a copy in which only the e-mail differs, so created_at stays and the 30-day session
    // is not prolonged by this write.
    AuthToken updated = tok;
    updated.email = email;
    auto stored = store_if_current(generation, tok.uid, updated);
    if (!stored || !*stored)
        debug_log("Failed to update token with email: " +
                  (stored ? std::string("the sign-in changed meanwhile") : stored.error().full()));
    else debug_log("Successfully updated stored token with email");
    return email;
}

// Runs the sign-out in a fixed order: sync, stop expansion, reset, default configuration. A failed
// sync does not hold it up, but a failed reset ends it before the last step.
void AccountService::sign_out_user() {
    debug_log("User-initiated sign-out process started");
    // Read before the reset, which takes the stored sign-in away; the log lines after it still
    // need the address. "unknown" stands in when there is none.
    const std::string email = get_authenticated_user_email().value_or("unknown");
    // 1. A last sync while the sign-in is usable.
    if (proactive_token_refresh()) final_sync_before_sign_out(email);
    else debug_log("Sign-out: User not authenticated, skipping final sync");
    // 2. Stop expanding the user's triggers before they are deleted.
    stop_expansion_for_sign_out();
    sync().clear_conflict_queue();
    // 3. The reset: a rolling copy first (the user's triggers are about to be deleted), then one
    // transaction that either resets everything or nothing.
    Status reset;
    {
        // Copy and reset run under the same lock, so no other holder of it can change the store
        // between them. The block ends before step 4, whose calls are handed the database itself
        // instead of this connection.
        auto conn = lock_database(deps_.database);
        if (!conn) {
            reset = Error("Failed to acquire database lock");
        } else {
            back_up_database(**conn, "_signout");
            reset = reset_store_for_sign_out(**conn);
        }
    }
    // Returning here keeps the default configuration from being written over a store that was not
    // reset. Steps 1 and 2 are not undone.
    if (!reset) {
        debug_log("Sign-out failed: Failed to reset application during sign out - User: " + email + " - Error: " +
                  reset.error().full());
        print_err("[ERROR] [SIGN_OUT] Failed to reset application: " + reset.error().full());
        toast("Failed to sign out: " + reset.error().full(), true);
        return;
    }
    // 4. The new installation's configuration, in the store and in the hook.
    adopt_default_config_after_sign_out();
    debug_log("Sign-out successful: User " + email +
              " signed out successfully - application reset to new install state");
}

// Best effort: failures are printed and logged but not returned, so the caller goes on in either
// case.
void AccountService::final_sync_before_sign_out(const std::string& email) {
    // The lambda gathers every way to fail into one Result, so that the reporting below is written
    // once.
    auto final_sync = [&]() -> Result<FinalSyncReport> {
        // The sign-in is read anew because the proactive refresh just before may have stored
        // another token.
        auto snap = read_sign_in();
        if (!snap) return std::move(snap).error().context("Failed to get auth token");
        if (!snap->token) return Error("No auth token found");
        if (is_expired(snap->token->expires_at)) return Error("Auth token expired, cannot sync");
        spawn_usage_event(snap->token->id_token, "sign_out", std::nullopt);
        auto made = sync().final_sync(*snap->token);
        if (made) return std::move(*made);
        // The failed step picks the context text, so the log tells a sync that could not be set up
        // from one that broke off while running.
        FinalSyncFailure failure = std::move(made).error();
        return std::move(failure.error)
            .context(failure.step == FinalSyncFailure::Step::Setup ? "Failed to initialize cloud sync"
                                                                   : "Failed to perform final sync");
    };
    auto made = final_sync();
    if (!made) {
        print_err("[WARN] [SIGN_OUT] Final sync failed (non-blocking): " + made.error().full());
        debug_log("[WARN] Final sync before sign-out failed: " + made.error().full() + " - User: " + email);
        return;
    }
    // The sync ran: what it could not do is reported, and the sign-out goes on as after any sync.
    if (!made->errors.empty()) {
        std::string list;
        // The separator goes before each entry but the first: "a" and "b" become "a, b".
        for (std::size_t i = 0; i < made->errors.size(); ++i) list += (i ? ", " : "") + made->errors[i];
        print_err("[WARN] [SIGN_OUT] Final sync completed with errors: [" + list + "]");
    }
    debug_log("Final sync before sign-out completed successfully - User: " + email);
}

void AccountService::stop_expansion_for_sign_out() {
    bool enabled = false;
    if (auto conn = lock_database(deps_.database)) {
        // Three layers are checked: the read worked, the setting exists, and its text is exactly
        // "true". Anything else counts as disabled, and the hook is left alone.
        auto v = get_setting(**conn, "enabled");
        enabled = v && *v && **v == "true";
    }
    if (!enabled) return;
    // The connection above is released by now, which matters because save_config is given the
    // database while the hook lock is held. Switching the hook off and saving its configuration
    // under one lock keeps the two in step.
    if (auto hs = lock_hook_state(deps_.hook_state)) {
        (**hs).set_expansion_enabled(false);
        (void)save_config(deps_.database, (**hs).config);
    }
}

// Saves the defaults, then loads them back and gives the hook the loaded copy, so the hook follows
// what the store holds. A failed save is only a warning and the load still runs; a failed load
// leaves the hook as it is.
void AccountService::adopt_default_config_after_sign_out() {
    if (auto st = save_config(deps_.database, default_config()); !st)
        print_err("[WARN] [SIGN_OUT] Failed to save default config: " + st.error().full());
    auto loaded = load_config(deps_.database);
    if (!loaded) {
        print_err("[WARN] [SIGN_OUT] Failed to reload config in hook: " + loaded.error().full());
        return;
    }
    bool changed = false;
    if (auto hs = lock_hook_state(deps_.hook_state)) {
        HookState& state = **hs;
        // Noted before adopt_config overwrites it. If step 2 switched expansion off and the loaded
        // configuration has it on, this is false before and true after, which counts as a change.
        const bool before = state.enabled;
        state.adopt_config(*loaded);
        changed = before != state.enabled;
    }
    // Called after the hook lock is released, so starting the sync does not hold up the hook.
    if (changed) sync().start_background_sync();
}

}  // namespace qv
