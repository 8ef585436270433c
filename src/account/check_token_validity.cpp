// The periodic sign-in check: refreshes a locally expired token, asks the maker's service about the
// token, keeps the sign-in through network trouble and outages, and ends it when the service refuses.
#include <cctype>

#include "account/account_service.h"
#include "account/account_texts.h"
#include "account/sign_in_rules.h"
#include "core/clock.h"
#include "log/logging.h"

namespace qv {

namespace {

using nlohmann::json;
using Kind = TokenValidation::Kind;

// Expects text already put through upper_ascii and matches anywhere in it, so "Connection refused"
// counts through CONNECTION. Callers pair it with is_network_failure, so an error that carries no
// such word can still be recognised by that test.
bool has_network_word(const std::string& u) {
    for (const char* w : {"TIMEOUT", "CONNECTION", "NETWORK", "FAILED TO SEND", "DNS", "RESOLVE", "TLS", "CERTIFICATE"})
        if (u.find(w) != std::string::npos) return true;
    return false;
}

// Also expects upper-case text and matches substrings: "invalid_grant" in a reply counts once
// upper-cased. A match makes both callers end the sign-in, so a word added here turns more refresh
// errors into sign-outs.
bool has_refresh_token_word(const std::string& u) {
    for (const char* w : {"TOKEN_EXPIRED", "INVALID_GRANT", "INVALID_REFRESH_TOKEN", "REFRESH TOKEN IS INVALID",
                          "REFRESH TOKEN IS EXPIRED"})
        if (u.find(w) != std::string::npos) return true;
    return false;
}

// One run of check_token_validity over the sign-in it read: whatever it stores or removes is done
// only while that sign-in (its generation and user) is still the stored one.
class TokenCheck {
public:
    // uid_ is copied from the member stored_, not from the parameter, which has been moved from by
    // then. This relies on stored_ being declared before uid_, because members are initialised in
    // declaration order.
    TokenCheck(AccountService& account, std::uint64_t generation, AuthToken stored)
        : account_(account), generation_(generation), stored_(std::move(stored)), uid_(stored_.uid) {}

    // Each step gives an error (no answer), a verdict that ends the check, or an empty verdict
    // that passes on to the next step. The last step has no successor and so returns a plain bool.
    Result<bool> run() {
        // A working copy: the local refresh may replace it, and later steps use whatever token it
        // then holds. stored_ keeps the sign-in as it was read.
        AuthToken current = stored_;
        // 1. Local refresh of an expired ID token.
        auto local = refresh_if_expired_locally(current);
        if (!local) return std::move(local).error();
        // The test asks whether a verdict is present, not whether it is true. Verdict{false}
        // passes the test and is returned as false; only an empty Verdict goes on to the service.
        if (*local) return **local;
        // 2. Ask the service.
        auto v = account_.api().validate_token(current.id_token.view());
        if (!v) return std::move(v).error();
        auto verdict = act_on_validation(current, *v);
        if (!verdict) return std::move(verdict).error();
        if (*verdict) return **verdict;
        // 3. The service says the ID token has expired.
        return refresh_after_service_expiry(current);
    }

private:
    // A verdict, or none when the check goes on to its next step.
    using Verdict = std::optional<bool>;

    // Works on stored_ and changes current only after a successful exchange. For example, an
    // expired token whose exchange times out gives Verdict{true}, so run() returns true and
    // validate_token is not called.
    Result<Verdict> refresh_if_expired_locally(AuthToken& current) {
        // Nothing to do for a token that has not expired, and no exchange is tried without a
        // refresh token or for a session past its age limit. In those cases the service judges the
        // token as it stands.
        if (!is_expired(stored_.expires_at) || stored_.refresh_token.empty() || is_session_expired(stored_.created_at))
            return Verdict{};
        debug_log("Token is expired locally - refreshing before API validation to ensure user stays signed in");
        auto fresh = account_.refresh_id_token(stored_.refresh_token);
        if (fresh) {
            // Stored before the service is asked, so a validation that then fails does not lose
            // the new token. A failed store ends the check with an error.
            QV_TRY_STATUS(store(*fresh, "Failed to store refreshed token"));
            debug_log("Token refreshed successfully before API validation - user stays signed in");
            current = std::move(*fresh);
            return Verdict{};
        }
        const std::string u = upper_ascii(fresh.error().message());
        // Network trouble is tested before the refusal words, so a message holding both TIMEOUT
        // and INVALID_GRANT keeps the sign-in here. act_on_refresh_failure tests them the other
        // way round.
        if (has_network_word(u) || is_network_failure(fresh.error())) {
            debug_log("Token refresh failed due to network error before API validation - entering offline mode "
                      "(preserving token): " + fresh.error().full());
            return Verdict{true};
        }
        if (has_refresh_token_word(u)) {
            debug_log("Refresh token invalid before API validation - user must re-authenticate: " +
                      fresh.error().full());
            // Removes without a toast, unlike end(); periodic_sign_in_check shows its own when the
            // outcome is SignedOut.
            remove();
            account_.request_menu_rebuild();
            return Verdict{false};
        }
        debug_log("Token refresh failed before API validation (non-network, non-invalid) - continuing with API "
                  "validation: " + fresh.error().full());
        // An unrecognised failure decides nothing: current still holds the expired token, and the
        // service is asked about it. If the answer is Expired, refresh_after_service_expiry tries
        // the exchange again.
        return Verdict{};
    }

    // None for Kind::Expired: the check goes on with a refresh.
    Result<Verdict> act_on_validation(AuthToken& current, const TokenValidation& v) {
        switch (v.kind) {
            case Kind::Valid: {
                // The stamp is written only on a Valid answer. A ServiceError keeps the sign-in
                // but leaves the time of the last validation as it was.
                current.last_validation_at = clock().unix_now();
                QV_TRY_STATUS(store(current, "Failed to update validation timestamp"));
                debug_log(
                    "Token validation successful!\n- User: " + current.email +
                    "\n- Expires: " + format_expiry(current.expires_at) + " (in " +
                    format_hms(current.expires_at - clock().unix_now()) + ")\n- Last validation: " +
                    (current.last_validation_at ? format_expiry(*current.last_validation_at) : "Never") +
                    "\n- Last refresh: " + (current.last_refresh_at ? format_expiry(*current.last_refresh_at) : "Never") +
                    "\n- Has refresh token: " + (current.refresh_token.empty() ? "false" : "true"));
                return Verdict{true};
            }
            case Kind::Revoked:
                debug_log("Token revoked - user signed out centrally");
                // The event carries its own copy of the sign-in's ID token, read from stored_, so
                // the removal in end() does not take away what it needs.
                event(stored_, "revoked", true);
                return Verdict{end("Your session has been signed out. Please sign in again.", false)};
            case Kind::Invalid:
                debug_log("Token invalid - malformed or missing authorization");
                event(stored_, "invalid", false);
                return Verdict{end("Your session is invalid. Please sign in again.", false)};
            case Kind::Disabled:
                debug_log("User account disabled - forcing sign-out");
                return Verdict{end("Your account has been disabled. Please contact support.", true)};
            case Kind::EmailNotVerified:
                debug_log("Email not verified - user must verify email to use the app");
                event(stored_, "email_not_verified", false);
                return Verdict{end(kEmailNotVerifiedToast, true)};
            case Kind::ServiceError:
                if (!current.refresh_token.empty())
                    debug_log(
                        "Token validation API error (non-fatal) - preserving token for offline mode (will attempt "
                        "refresh on next check): " +
                        v.description);
                else
                    debug_log(
                        "Token validation API error (non-fatal) - preserving token for offline mode (no refresh token "
                        "available): " +
                        v.description);
                // An outage says nothing about the sign-in, so it counts as kept, with or without
                // a refresh token.
                return Verdict{true};
            case Kind::Expired:
                debug_log("Token expired, attempting refresh...");
                break;
        }
        return Verdict{};
    }

    // current is the token the service has just called expired, which may already be the one from
    // the local refresh. The new token is validated before it is stored, unlike in the local
    // refresh.
    Result<bool> refresh_after_service_expiry(const AuthToken& current) {
        if (current.refresh_token.empty()) {
            debug_log("No refresh token available - user must sign in again");
            account_.toast("Your session expired. Please sign in again to enable automatic token refresh.", false);
            // Returns false without removing the sign-in; periodic_sign_in_check does the removal
            // when it takes the outcome as SignedOut.
            return false;
        }
        debug_log("Refreshing expired token (old expiration: " + std::to_string(current.expires_at) + ")");
        auto fresh = account_.refresh_id_token(current.refresh_token);
        if (!fresh) return act_on_refresh_failure(fresh.error());
        auto v = account_.api().validate_token(fresh->id_token.view());
        if (!v) {
            // The exchange succeeded; only the validation found no answer. Keep the new token.
            QV_TRY_STATUS(store(*fresh, "Failed to store refreshed token"));
            // The error still reaches the caller as a check without an answer, although the new
            // token is now in the store.
            return std::move(v).error();
        }
        return act_on_refreshed_validation(current, *fresh, *v);
    }

    // fresh is not in the store yet on entry. Only Valid and ServiceError store it; the other
    // kinds drop it and return false.
    Result<bool> act_on_refreshed_validation(const AuthToken& current, const AuthToken& fresh,
                                             const TokenValidation& v) {
        switch (v.kind) {
            case Kind::Valid:
                QV_TRY_STATUS(store(fresh, "Failed to store refreshed token"));
                debug_log("Token refreshed and validated successfully!\n- Old expiration: " +
                          format_expiry(current.expires_at) + "\n- New expiration: " + format_expiry(fresh.expires_at));
                return true;
            case Kind::Revoked:
                debug_log("Refreshed token is revoked - user must re-authenticate");
                event(fresh, "revoked", false);
                return end("Your session has been signed out. Please sign in again.", false);
            case Kind::Expired:
                debug_log("Refreshed token is already expired - unexpected");
                return false;
            case Kind::Invalid:
                debug_log("Refreshed token is invalid - user must re-authenticate");
                event(fresh, "invalid", false);
                // Quiet removal: no menu request and no toast from here, both being left to the
                // caller.
                remove();
                return false;
            case Kind::Disabled:
                debug_log("User account disabled - forcing sign-out");
                return end("Your account has been disabled. Please contact support.", true);
            case Kind::EmailNotVerified:
                debug_log("Email not verified (after refresh) - user must verify email");
                event(fresh, "email_not_verified", false);
                return end(kEmailNotVerifiedToast, true);
            case Kind::ServiceError:
                // An outage after a successful exchange: the new token is good, keep it and the sign-in.
                debug_log("Refreshed token validation failed (service unavailable) - keeping the refreshed token: " +
                          v.description);
                QV_TRY_STATUS(store(fresh, "Failed to store refreshed token"));
                return true;
        }
        // Reached only by a kind that has no case above, for instance one added to the enumeration
        // later; it then counts as a refusal.
        return false;
    }

    // Only a recognised refusal ends the sign-in. Network trouble and unknown errors both return
    // true and differ only in their log line, so no refresh failure becomes an error for the
    // caller.
    bool act_on_refresh_failure(const Error& error) {
        const std::string u = upper_ascii(error.message());
        if (u.find("EMAIL_NOT_VERIFIED") != std::string::npos) {
            debug_log("Email not verified detected from refresh error - forcing sign-out");
            event(stored_, "email_not_verified", true);
            return end(kEmailNotVerifiedToast, true);
        }
        if (u.find("USER_DISABLED") != std::string::npos || u.find("DISABLED") != std::string::npos) {
            debug_log("User account disabled detected from refresh error - forcing sign-out");
            return end("Your account has been disabled. Please contact support.", true);
        }
        // Tested before the network words, so a message holding both kinds ends the sign-in. The
        // account-state tests come earlier still, because their toasts tell the user something
        // more exact than an expired session.
        if (has_refresh_token_word(u)) {
            debug_log("Refresh token invalid in check_token_validity - user must re-authenticate: " + error.full());
            event(stored_, "refresh_token_invalid", true);
            return end("Your session has expired. Please sign in again.", false);
        }
        if (has_network_word(u) || is_network_failure(error)) {
            debug_log("Token refresh failed due to network error in check_token_validity - entering offline mode: " +
                      error.full());
            return true;
        }
        debug_log("Token refresh failed for an unknown reason - preserving token: " + error.full());
        return true;
    }

    // The "forced_sign_out" usage event, sent with `x`'s ID token.
    void event(const AuthToken& x, const char* reason, bool only_unexpired) {
        if (x.id_token.empty()) return;
        // Looks at the expiry of stored_, not of x. The calls that pass true all pass stored_ as
        // x, so the expiry tested belongs to the token being sent.
        if (only_unexpired && is_expired(stored_.expires_at)) return;
        account_.spawn_usage_event(x.id_token, "forced_sign_out", json{{"reason", reason}});
    }
    // Removes the sign-in that was checked, not one that replaced it meanwhile.
    void remove() { (void)account_.remove_sign_in_if_current(generation_); }
    // Only a store that failed becomes an error. A token dropped because the sign-in changed
    // meanwhile counts as success, and the check carries on.
    Status store(const AuthToken& fresh, const char* failure) {
        auto r = account_.store_if_current(generation_, uid_, fresh);
        if (!r) return std::move(r).error().context(failure);
        return {};
    }
    // Ends the checked sign-in: removes it, asks for a menu rebuild and tells the user. Always false.
    bool end(const char* toast_text, bool is_error) {
        // Removal comes first, so that a menu rebuilt on the request finds the sign-in already
        // gone.
        remove();
        account_.request_menu_rebuild();
        account_.toast(toast_text, is_error);
        return false;
    }

    AccountService& account_;
    const std::uint64_t generation_;
    // Constant for the whole run: events, the local expiry test and the first exchange all use the
    // sign-in as it was read, even after a newer token was stored.
    const AuthToken stored_;
    const std::string uid_;
};

}  // namespace

// Token and generation come from one locked read, so they belong together. Having no sign-in is an
// error and not false, since false would report a sign-in that this check ended.
Result<bool> AccountService::check_token_validity() {
    auto snap = read_sign_in();
    if (!snap) return std::move(snap).error();
    if (!snap->token) return Error("No authentication token found");
    return TokenCheck(*this, snap->generation, std::move(*snap->token)).run();
}

// A store that cannot be read gives false: not knowing is not treated as gone, so a locked or
// failing database does not sign the user out.
bool AccountService::sign_in_gone() {
    auto snap = read_sign_in();
    return snap && !snap->token;
}

// The order matters: a refresh token acquired first can serve ensure_valid_token, and the check
// then judges the result. Failures of both steps are ignored because the reads and the check that
// follow decide the outcome.
SignInCheckOutcome AccountService::periodic_sign_in_check() {
    (void)acquire_missing_refresh_token();
    (void)ensure_valid_token();
    // Stays empty when the store could not be read. The check is still made, but the removal
    // further down is then skipped, since there is no generation to compare with.
    std::optional<std::uint64_t> generation;
    {
        auto snap = read_sign_in();
        // Making the token usable can end the sign-in (a refused refresh, an over-age session), with
        // its own toast: the user is signed out now, and there is nothing left to check.
        if (snap && !snap->token) {
            debug_log("Sign-in ended while its token was made usable - signed out");
            return SignInCheckOutcome::SignedOut;
        }
        if (snap) generation = snap->generation;
    }
    auto r = check_token_validity();
    const SignInCheckOutcome outcome = classify_sign_in_check(r);
    // A check without an answer whose sign-in is gone meanwhile (removed by the check itself or by a
    // sign-out) leaves the user signed out all the same.
    if (outcome == SignInCheckOutcome::NoAnswer && sign_in_gone()) {
        debug_log("Sign-in ended during the check - signed out: " + r.error().full());
        return SignInCheckOutcome::SignedOut;
    }
    // Also covers refusals that left the sign-in in the store, such as an expired token without a
    // refresh token, so the removal is made here by generation.
    if (outcome == SignInCheckOutcome::SignedOut) {
        debug_log("Forced sign-out: Periodic token validation failed - token is invalid/revoked");
        // Ends the sign-in that was checked; one made meanwhile (a new generation) stays.
        if (generation) (void)remove_sign_in_if_current(*generation);
        request_menu_rebuild();
        toast("Your session has been signed out. Please sign in again.", false);
    } else if (outcome == SignInCheckOutcome::NoAnswer) {
        // Nothing is removed and no toast is shown: a check without an answer leaves the sign-in
        // for the next one.
        debug_log("[WARN] Sign-in check got no answer - keeping the sign-in: " + r.error().full());
    }
    return outcome;
}

}  // namespace qv
