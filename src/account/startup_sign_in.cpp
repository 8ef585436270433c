// The two looks at the stored sign-in during start-up: the early evaluation right after the
// configuration is loaded, and the automatic sign-in at the end of start-up. Main thread.
#include <cctype>

#include "account/account_service.h"
#include "account/account_texts.h"
#include "account/sign_in_rules.h"
#include "log/logging.h"

namespace qv {

namespace {

// Shared by both functions, so that one search of the log finds the whole start-up decision.
constexpr const char* kPrefix = "Auto sign-in at startup: ";

}  // namespace

// Sorts the stored sign-in by the three results of check_token_validity: an error keeps it, true
// keeps it and tries to make the token usable, false makes sure it is gone. It has to run before
// auto_sign_in_at_startup, which reads the store afresh and acts on what is left.
void AccountService::evaluate_startup_auth_state() {
    auto snap = read_sign_in();
    if (!snap || !snap->token) return;
    const AuthToken& tok = *snap->token;
    debug_log(std::string(kPrefix) + "Found stored token, checking validity...");
    debug_log(std::string(kPrefix) + "Token email: " + tok.email +
              ", has_refresh_token: " + (tok.refresh_token.empty() ? "false" : "true") +
              ", is_expired: " + (is_expired(tok.expires_at) ? "true" : "false") +
              ", is_session_expired: " + (is_session_expired(tok.created_at) ? "true" : "false"));
    auto r = check_token_validity();
    // An error means the check could not be completed, which says nothing about the token. The
    // record therefore stays.
    if (!r) {
        debug_log(std::string(kPrefix) + "Token validation failed with error (network/transient) - " +
                  r.error().full() + " - falling back to offline grace period");
        return;
    }
    // The result of ensure_valid_token is dropped on purpose of control flow: a token that is
    // still expired is met again by auto_sign_in_at_startup, which has its own refresh.
    if (*r) {
        debug_log(std::string(kPrefix) +
                  "Token check completed - user session preserved (check logs above for validation details)");
        (void)ensure_valid_token();
        return;
    }
    debug_log(std::string(kPrefix) +
              "Token validation failed - check_token_validity returned false (see previous logs for specific reason)");
    auto conn = lock_database(deps_.database);
    if (!conn) return;
    // The snapshot from the start is out of date here, since the check may already have deleted
    // the record. Looking again and removing happen on one locked connection.
    auto still = get_auth_token(**conn);
    if (still && *still) {
        debug_log(std::string(kPrefix) + "Removing token from database (token was still present)");
        (void)remove_sign_in(**conn);
    } else {
        debug_log(std::string(kPrefix) + "Token already removed by check_token_validity()");
    }
}

// Finishes start-up for a stored sign-in: clears it if it cannot be renewed, refreshes it if the
// token has expired, and starts the cloud sync. Without a stored token it only logs the possible
// reasons.
void AccountService::auto_sign_in_at_startup() {
    auto snap = read_sign_in();
    if (!snap || !snap->token) {
        debug_log(std::string(kPrefix) + "No token found after evaluate_startup_auth_state() - user is not signed in");
        debug_log(std::string(kPrefix) + "This could mean:");
        debug_log("  1. Token was never stored (user never signed in)");
        debug_log("  2. Token was removed by check_token_validity() (check logs above for reason)");
        debug_log("  3. Token was removed by another code path");
        return;
    }
    const AuthToken& tok = *snap->token;
    // Either limit leads in here, so a session past its 30 days is caught even while its ID token
    // is still valid.
    if (is_expired(tok.expires_at) || is_session_expired(tok.created_at)) {
        debug_log(std::string(kPrefix) + "Token expired, attempting to restore session with refresh token");
        // A refresh token does not help once the session is over: a sign-in created 31 days ago is
        // removed with or without one. Within the 30 days, only a missing refresh token ends it.
        if (tok.refresh_token.empty() || is_session_expired(tok.created_at)) {
            debug_log(std::string(kPrefix) + (is_session_expired(tok.created_at)
                                                  ? "Session expired (30 days) - user must sign in again"
                                                  : "Token expired and no refresh token - user must sign in again"));
            remove_token_quietly();
            return;
        }
        debug_log(std::string(kPrefix) +
                  "Attempting to refresh expired token (has refresh token, session not expired)");
        auto fresh = refresh_id_token(tok.refresh_token);
        if (!fresh) {
            debug_log(std::string(kPrefix) + "Failed to refresh token - " + fresh.error().full() +
                      " - user will need to sign in again");
            // The text is folded to upper case so that the match does not depend on the spelling.
            // This test only adds a log line; whether the sign-in is removed is decided by
            // is_refusal below.
            if (upper_ascii(fresh.error().full()).find("USER_NOT_FOUND") != std::string::npos)
                debug_log(std::string(kPrefix) +
                          "Refresh token is invalid/corrupted (USER_NOT_FOUND) - clearing token and requiring "
                          "re-authentication");
            // A start without network (or during an outage) keeps the sign-in: only the service's
            // refusal ends it. The main loop's check refreshes it once the service answers.
            if (is_refusal(fresh.error())) {
                remove_token_quietly();
                return;
            }
            debug_log(std::string(kPrefix) + "Refresh failed without a refusal - keeping the stored sign-in for later");
        } else {
            debug_log(std::string(kPrefix) + "Successfully refreshed expired token - user stays signed in");
            spawn_usage_event(fresh->id_token, "launch", std::nullopt);
            // If storing fails or the sign-in was replaced during the refresh, the function stops,
            // so no sync is started for a sign-in that is no longer current.
            auto stored = store_if_current(snap->generation, tok.uid, *fresh);
            if (!stored || !*stored) return;
        }
    }
    // Read again because a refresh may have stored a new token; the first snapshot would hand the
    // old one to the sync.
    auto again = read_sign_in();
    if (!again || !again->token) return;
    debug_log(std::string(kPrefix) + "User signed in with valid token - triggering cloud sync");
    // Without a refresh token the sign-in would end at the ID token's next expiry, as the branch
    // above shows, so one is requested while the user is signed in.
    if (again->token->refresh_token.empty()) acquire_refresh_token_later();
    sync().spawn_post_sign_in_sync(*again->token, false);
}

}  // namespace qv
