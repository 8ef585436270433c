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

bool has_network_word(const std::string& u) {
    for (const char* w : {"TIMEOUT", "CONNECTION", "NETWORK", "FAILED TO SEND", "DNS", "RESOLVE", "TLS", "CERTIFICATE"})
        if (u.find(w) != std::string::npos) return true;
    return false;
}

bool has_refresh_token_word(const std::string& u) {
    for (const char* w : {"TOKEN_EXPIRED", "INVALID_GRANT", "INVALID_REFRESH_TOKEN", "REFRESH TOKEN IS INVALID",
                          "REFRESH TOKEN IS EXPIRED"})
        if (u.find(w) != std::string::npos) return true;
    return false;
}

}  // namespace

Result<bool> AccountService::check_token_validity() {
    auto snap = read_sign_in();
    if (!snap) return std::move(snap).error();
    if (!snap->token) return Error("No authentication token found");
    const std::uint64_t generation = snap->generation;
    AuthToken stored = std::move(*snap->token);
    const std::string uid = stored.uid;

    auto event = [&](const AuthToken& x, const char* reason, bool only_unexpired) {
        if (x.id_token.empty()) return;
        if (only_unexpired && is_expired(stored.expires_at)) return;
        spawn_usage_event(x.id_token, "forced_sign_out", json{{"reason", reason}});
    };
    // Removes the sign-in that was checked, not one that replaced it meanwhile.
    auto remove = [&] {
        auto conn = lock_database(deps_.database);
        if (!conn) return;
        if (sign_in_generation(**conn) == generation) (void)remove_sign_in(**conn);
    };
    auto store = [&](const AuthToken& fresh, const char* failure) -> Status {
        auto r = store_if_current(generation, uid, fresh);
        if (!r) return std::move(r).error().context(failure);
        return {};
    };

    AuthToken current = stored;
    // 1. Local refresh of an expired ID token.
    if (is_expired(stored.expires_at) && !stored.refresh_token.empty() && !is_session_expired(stored.created_at)) {
        debug_log("Token is expired locally - refreshing before API validation to ensure user stays signed in");
        auto fresh = refresh_id_token(stored.refresh_token);
        if (fresh) {
            QV_TRY_STATUS(store(*fresh, "Failed to store refreshed token"));
            debug_log("Token refreshed successfully before API validation - user stays signed in");
            current = std::move(*fresh);
        } else {
            const std::string u = upper_ascii(fresh.error().message());
            if (has_network_word(u) || is_network_failure(fresh.error())) {
                debug_log("Token refresh failed due to network error before API validation - entering offline mode "
                          "(preserving token): " + fresh.error().full());
                return true;
            }
            if (has_refresh_token_word(u)) {
                debug_log("Refresh token invalid before API validation - user must re-authenticate: " +
                          fresh.error().full());
                remove();
                request_menu_rebuild();
                return false;
            }
            debug_log("Token refresh failed before API validation (non-network, non-invalid) - continuing with API "
                      "validation: " + fresh.error().full());
        }
    }

    // 2. Ask the service.
    auto v = api_.validate_token(current.id_token.view());
    if (!v) return std::move(v).error();
    switch (v->kind) {
        case Kind::Valid: {
            current.last_validation_at = clock().unix_now();
            QV_TRY_STATUS(store(current, "Failed to update validation timestamp"));
            debug_log(
                "Token validation successful!\n- User: " + current.email +
                "\n- Expires: " + format_expiry(current.expires_at) + " (in " +
                format_hms(current.expires_at - clock().unix_now()) + ")\n- Last validation: " +
                (current.last_validation_at ? format_expiry(*current.last_validation_at) : "Never") +
                "\n- Last refresh: " + (current.last_refresh_at ? format_expiry(*current.last_refresh_at) : "Never") +
                "\n- Has refresh token: " + (current.refresh_token.empty() ? "false" : "true"));
            return true;
        }
        case Kind::Revoked:
            debug_log("Token revoked - user signed out centrally");
            event(stored, "revoked", true);
            remove();
            request_menu_rebuild();
            toast("Your session has been signed out. Please sign in again.", false);
            return false;
        case Kind::Invalid:
            debug_log("Token invalid - malformed or missing authorization");
            event(stored, "invalid", false);
            remove();
            request_menu_rebuild();
            toast("Your session is invalid. Please sign in again.", false);
            return false;
        case Kind::Disabled:
            debug_log("User account disabled - forcing sign-out");
            remove();
            request_menu_rebuild();
            toast("Your account has been disabled. Please contact support.", true);
            return false;
        case Kind::EmailNotVerified:
            debug_log("Email not verified - user must verify email to use the app");
            event(stored, "email_not_verified", false);
            remove();
            request_menu_rebuild();
            toast(kEmailNotVerifiedToast, true);
            return false;
        case Kind::ServiceError:
            if (!current.refresh_token.empty())
                debug_log(
                    "Token validation API error (non-fatal) - preserving token for offline mode (will attempt refresh "
                    "on next check): " +
                    v->description);
            else
                debug_log(
                    "Token validation API error (non-fatal) - preserving token for offline mode (no refresh token "
                    "available): " +
                    v->description);
            return true;
        case Kind::Expired:
            debug_log("Token expired, attempting refresh...");
            break;
    }

    // 3. The service says the ID token has expired.
    if (current.refresh_token.empty()) {
        debug_log("No refresh token available - user must sign in again");
        toast("Your session expired. Please sign in again to enable automatic token refresh.", false);
        return false;
    }
    debug_log("Refreshing expired token (old expiration: " + std::to_string(current.expires_at) + ")");
    auto fresh = refresh_id_token(current.refresh_token);
    if (fresh) {
        auto v2 = api_.validate_token(fresh->id_token.view());
        if (!v2) {
            // The exchange succeeded; only the validation found no answer. Keep the new token.
            QV_TRY_STATUS(store(*fresh, "Failed to store refreshed token"));
            return std::move(v2).error();
        }
        switch (v2->kind) {
            case Kind::Valid:
                QV_TRY_STATUS(store(*fresh, "Failed to store refreshed token"));
                debug_log("Token refreshed and validated successfully!\n- Old expiration: " +
                          format_expiry(current.expires_at) +
                          "\n- New expiration: " + format_expiry(fresh->expires_at));
                return true;
            case Kind::Revoked:
                debug_log("Refreshed token is revoked - user must re-authenticate");
                event(*fresh, "revoked", false);
                remove();
                request_menu_rebuild();
                toast("Your session has been signed out. Please sign in again.", false);
                return false;
            case Kind::Expired:
                debug_log("Refreshed token is already expired - unexpected");
                return false;
            case Kind::Invalid:
                debug_log("Refreshed token is invalid - user must re-authenticate");
                event(*fresh, "invalid", false);
                remove();
                return false;
            case Kind::Disabled:
                debug_log("User account disabled - forcing sign-out");
                remove();
                request_menu_rebuild();
                toast("Your account has been disabled. Please contact support.", true);
                return false;
            case Kind::EmailNotVerified:
                debug_log("Email not verified (after refresh) - user must verify email");
                event(*fresh, "email_not_verified", false);
                remove();
                request_menu_rebuild();
                toast(kEmailNotVerifiedToast, true);
                return false;
            case Kind::ServiceError:
                // An outage after a successful exchange: the new token is good, keep it and the sign-in.
                debug_log("Refreshed token validation failed (service unavailable) - keeping the refreshed token: " +
                          v2->description);
                QV_TRY_STATUS(store(*fresh, "Failed to store refreshed token"));
                return true;
        }
        return false;
    }
    const std::string u = upper_ascii(fresh.error().message());
    if (u.find("EMAIL_NOT_VERIFIED") != std::string::npos) {
        debug_log("Email not verified detected from refresh error - forcing sign-out");
        event(stored, "email_not_verified", true);
        remove();
        request_menu_rebuild();
        toast(kEmailNotVerifiedToast, true);
        return false;
    }
    if (u.find("USER_DISABLED") != std::string::npos || u.find("DISABLED") != std::string::npos) {
        debug_log("User account disabled detected from refresh error - forcing sign-out");
        remove();
        request_menu_rebuild();
        toast("Your account has been disabled. Please contact support.", true);
        return false;
    }
    if (has_refresh_token_word(u)) {
        debug_log("Refresh token invalid in check_token_validity - user must re-authenticate: " + fresh.error().full());
        event(stored, "refresh_token_invalid", true);
        remove();
        request_menu_rebuild();
        toast("Your session has expired. Please sign in again.", false);
        return false;
    }
    if (has_network_word(u) || is_network_failure(fresh.error())) {
        debug_log("Token refresh failed due to network error in check_token_validity - entering offline mode: " +
                  fresh.error().full());
        return true;
    }
    debug_log("Token refresh failed for an unknown reason - preserving token: " + fresh.error().full());
    return true;
}

SignInCheckOutcome AccountService::periodic_sign_in_check() {
    (void)acquire_missing_refresh_token();
    (void)ensure_valid_token();
    std::optional<std::uint64_t> generation;
    if (auto snap = read_sign_in(); snap && snap->token) generation = snap->generation;
    auto r = check_token_validity();
    const SignInCheckOutcome outcome = classify_sign_in_check(r);
    if (outcome == SignInCheckOutcome::SignedOut) {
        debug_log("Forced sign-out: Periodic token validation failed - token is invalid/revoked");
        // Ends the sign-in that was checked; one made meanwhile (a new generation) stays.
        {
            auto conn = lock_database(deps_.database);
            if (conn && generation && sign_in_generation(**conn) == *generation) (void)remove_sign_in(**conn);
        }
        request_menu_rebuild();
        toast("Your session has been signed out. Please sign in again.", false);
    } else if (outcome == SignInCheckOutcome::NoAnswer) {
        debug_log("[WARN] Sign-in check got no answer - keeping the sign-in: " + r.error().full());
    }
    return outcome;
}

}  // namespace qv
