/*
 * Keeps the stored sign-in usable by exchanging its refresh token for a new ID token shortly
 * before or after expiry, and ends the sign-in when it is too old or the service refuses it.
 * ensure_valid_token hands a caller a usable token or an error, while proactive_token_refresh only
 * answers whether the user still counts as signed in. Both start from a snapshot of the token and
 * its generation, do the network exchange without holding the database lock, then store the result
 * only if the generation is still the same. Failures are told apart by words in the error text, so
 * messages written in one method steer decisions in another.
 */
#include "account/account_service.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <thread>

#include "account/account_texts.h"
#include "account/sign_in_rules.h"
#include "core/clock.h"
#include "core/console.h"
#include "log/logging.h"
#include "net/reply_text.h"
#include "net/runtime.h"
#include "net/web_address.h"
#include "platform/shell.h"
#include "store/user_folders.h"
#include "store/strict_json.h"

namespace qv {

namespace {

using nlohmann::json;

// Plain case-sensitive substring search. The callers here upper-case the text first and pass
// upper-case words, so a word added in lower case would never match.
bool contains_any(const std::string& text, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (text.find(w) != std::string::npos) return true;
    return false;
}

// Leaves a flag in the settings for the menu code instead of rebuilding anything here. It takes
// the database lock itself, and a failed lock or write is dropped, so the request can be lost
// without a trace.
void default_menu_rebuild(const DatabaseHandle& database) {
    auto conn = lock_database(database);
    if (!conn) return;
    (void)set_setting(**conn, "menu_rebuild_needed", "true");
}

}  // namespace

// --- helpers

std::string_view dashboard_path(DashboardItem item) {
    switch (item) {
        case DashboardItem::AccountDashboard: return "/dashboard";
        case DashboardItem::CloudBackups: return "/dashboard/apps/quorvellane?tab=backups";
        case DashboardItem::CloudTriggers: return "/dashboard/apps/quorvellane?tab=mappings";
    }
    // Reached only for a value that is none of the enumerators above. The switch has no default
    // label, so a compiler that checks switches can point out a new enumerator without a case.
    return "/dashboard";
}

// Hours are not rolled over into days: 3725 gives "1h 2m 5s" and 90000 gives "25h 0m 0s". The sign
// is taken off first so that it appears once in front, as in "-1h 2m 5s" for -3725, not on each
// part.
std::string format_hms(std::int64_t seconds) {
    const bool neg = seconds < 0;
    std::int64_t s = neg ? -seconds : seconds;
    std::string out =
        std::to_string(s / 3600) + "h " + std::to_string((s % 3600) / 60) + "m " + std::to_string(s % 60) + "s";
    return neg ? "-" + out : out;
}

// Gives UTC text, for example "1970-01-01 00:00:00 UTC" for 0. A value that cannot be shown as a
// date still yields text, so log lines can use the result without a check.
std::string format_expiry(std::int64_t unix_seconds) {
    // Years 1 to 9999 only; anything else is shown as the plain number.
    if (unix_seconds < -62135596800LL || unix_seconds > 253402300799LL)
        return std::to_string(unix_seconds) + " (Unix timestamp)";
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
#ifdef _WIN32
    // The two platform calls differ in argument order and in how they report failure: gmtime_s
    // returns nonzero, gmtime_r returns null.
    if (gmtime_s(&tm, &t) != 0) return std::to_string(unix_seconds) + " (Unix timestamp)";
#else
    if (!gmtime_r(&t, &tm)) return std::to_string(unix_seconds) + " (Unix timestamp)";
#endif
    // The longest result, with a four-digit year, is 23 characters plus the terminator, so 64
    // bytes are enough.
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}

// --- the service

AccountService::AccountService(AccountDeps deps) : deps_(std::move(deps)), api_(*deps_.http, deps_.endpoints) {
    // Every callback left empty gets a working default here, which lets the other methods call
    // them without a null check. deps_.http has no default and must be set, as the initializer
    // list already dereferences it.
    if (!deps_.toast) deps_.toast = [](const std::string& m, bool) { print_err("Toast: " + m); };
    // The lambda captures a copy of the database handle rather than this, so it does not depend on
    // the service object.
    if (!deps_.request_menu_rebuild) deps_.request_menu_rebuild = [db = deps_.database] { default_menu_rebuild(db); };
    if (!deps_.open_url) deps_.open_url = [](std::string_view a) { return qv::open_url(a); };
    if (!deps_.spawn_task) deps_.spawn_task = [](std::function<void()> f) { runtime_handle().spawn(std::move(f)); };
    // The environment is asked on each call, not once at construction.
    if (!deps_.firebase_api_key)
        deps_.firebase_api_key = [] { return platform::environment().get("FIREBASE_API_KEY"); };
    if (!deps_.hardware_id) deps_.hardware_id = [] { return get_hardware_id(); };
    // The default points into this object, so it is good only while the object stays alive at the
    // same address.
    if (!deps_.gate) deps_.gate = &own_gate_;
}

void AccountService::toast(const std::string& message, bool is_error) const { deps_.toast(message, is_error); }
void AccountService::request_menu_rebuild() const { deps_.request_menu_rebuild(); }

// Token and generation are read under one lock and so belong together. Being signed out is not an
// error: the snapshot then comes back with an empty token, which callers must test separately.
Result<AccountService::Snapshot> AccountService::read_sign_in() {
    auto conn = lock_database(deps_.database);
    if (!conn) return std::move(conn).error();
    auto token = get_auth_token(**conn);
    if (!token) return std::move(token).error();
    Snapshot s;
    s.generation = sign_in_generation(**conn);
    s.token = std::move(*token);
    return s;
}

// Best effort: a failed lock or removal is dropped, and the caller goes on as if signed out.
void AccountService::remove_token_quietly() {
    auto conn = lock_database(deps_.database);
    if (!conn) return;
    (void)remove_sign_in(**conn);
}

// The comparison and the removal happen under the same lock, so no other sign-in can be stored
// between them. Success is also returned when the generation differs and nothing was removed; the
// caller cannot tell the two apart.
Status AccountService::remove_sign_in_if_current(std::uint64_t generation, std::string_view removal_failure) {
    auto conn = lock_database(deps_.database);
    if (!conn) return std::move(conn).error();
    if (sign_in_generation(**conn) != generation) return {};
    if (auto st = remove_sign_in(**conn); !st) return std::move(st).error().context(std::string(removal_failure));
    return {};
}

// Has three outcomes: an error when the database fails, false when the sign-in is no longer the
// one that was refreshed, true when the token was written. Callers have to handle false as well as
// the error.
Result<bool> AccountService::store_if_current(std::uint64_t generation, const std::string& uid,
                                              const AuthToken& fresh) {
    auto conn = lock_database(deps_.database);
    if (!conn) return std::move(conn).error();
    // The network exchange ran without the lock, so the user may have signed out or in again
    // meanwhile. Writing without this test would bring back a sign-in that has ended or overwrite
    // a newer one.
    if (sign_in_generation(**conn) != generation) {
        debug_log("[WARN] The sign-in changed while its token was refreshed - dropping the refreshed token");
        return false;
    }
    // A second guard besides the generation: the stored entry must still exist and carry the
    // expected uid. A failed read counts as gone and gives false, not an error.
    auto stored = get_auth_token(**conn);
    if (!stored || !*stored || (**stored).uid != uid) {
        debug_log("[WARN] The stored sign-in is gone or belongs to another user - dropping the refreshed token");
        return false;
    }
    auto st = store_auth_token(**conn, fresh);
    if (!st) return std::move(st).error();
    return true;
}

// --- ID token refresh

namespace {

// What an error reply of the secure-token service says: its code, and the description shown with it.
struct RefreshErrorReply {
    // Stays in place when the reply names no code; unrecognised_refresh_error compares against
    // this exact text.
    std::string code = "UNKNOWN_ERROR";
    std::string description;
    // Filled only for the nested layout, where a missing status becomes "UNKNOWN"; it stays empty
    // for the flat one.
    std::string status_word;
};

// Reads both layouts: {"error": {"message", "status"}} and {"error": "<code>", "error_description"}.
RefreshErrorReply read_refresh_error(const json& body) {
    RefreshErrorReply r;
    // contains is tested before each lookup because operator[] on a const json object requires the
    // key to exist. A message "TOKEN_EXPIRED" with status "INVALID_ARGUMENT" gives that code and
    // the description "TOKEN_EXPIRED (status: INVALID_ARGUMENT)".
    if (body.is_object() && body.contains("error") && body["error"].is_object()) {
        const json& e = body["error"];
        if (e.contains("message") && e["message"].is_string()) r.code = e["message"].get<std::string>();
        r.status_word = e.contains("status") && e["status"].is_string() ? e["status"].get<std::string>() : "UNKNOWN";
        r.description = r.code + " (status: " + r.status_word + ")";
    } else {
        // {"error": "invalid_grant"} alone gives "invalid_grant" as both code and description. A
        // body that is no object ends here too and keeps UNKNOWN_ERROR for both.
        if (body.is_object() && body.contains("error") && body["error"].is_string())
            r.code = body["error"].get<std::string>();
        r.description =
            body.is_object() && body.contains("error_description") && body["error_description"].is_string()
                ? body["error_description"].get<std::string>()
                : r.code;
    }
    return r;
}

// The error text of a reply that is no known refusal. The service's words reach it only where they
// are plainly a code.
Error unrecognised_refresh_error(const RefreshErrorReply& r) {
    // UNKNOWN_ERROR is this program's own placeholder, not the service's words, so it is shown as
    // it is.
    const std::string shown_code = r.code == "UNKNOWN_ERROR" ? r.code : net::shown_service_text(r.code, "code");
    std::string shown_description;
    // True when read_refresh_error built the description from code and status. The two parts are
    // then filtered one by one, since the joined text with its spaces and brackets is not itself a
    // code.
    if (r.description == r.code + " (status: " + r.status_word + ")")
        shown_description = shown_code + " (status: " + net::shown_service_text(r.status_word, "status") + ")";
    else
        shown_description = net::shown_service_text(r.description, "description");
    return Error("Token refresh failed: " + shown_description + " (" + shown_code + ")");
}

// A successful reply's four members, all required.
Result<FirebaseRefreshResponse> read_refresh_response(const std::string& text) {
    // Text that fails the depth check is never parsed and is treated like broken JSON. The false
    // argument makes parse return a discarded value instead of throwing.
    json body = json_depth_within(text) ? json::parse(text, nullptr, false) : json(json::value_t::discarded);
    // A member of the wrong type counts as missing: "expires_in": "3600" is accepted, while the
    // bare number 3600 leads to the missing-field error.
    auto member = [&](const char* name) -> std::optional<std::string> {
        if (body.is_object() && body.contains(name) && body[name].is_string()) return body[name].get<std::string>();
        return std::nullopt;
    };
    if (body.is_discarded() || !body.is_object()) return Error("Failed to parse refresh response JSON");
    auto id = member("id_token");
    if (!id) return Error("missing field `id_token`").context("Failed to parse refresh response JSON");
    auto rt = member("refresh_token");
    if (!rt) return Error("missing field `refresh_token`").context("Failed to parse refresh response JSON");
    auto ei = member("expires_in");
    if (!ei) return Error("missing field `expires_in`").context("Failed to parse refresh response JSON");
    auto tt = member("token_type");
    if (!tt) return Error("missing field `token_type`").context("Failed to parse refresh response JSON");
    FirebaseRefreshResponse r;
    r.id_token = SecretString(std::move(*id));
    r.refresh_token = SecretString(std::move(*rt));
    r.expires_in = *ei;
    r.token_type = *tt;
    body = json();
    return r;
}

// expires_in as whole seconds: an optional sign and at most 18 digits.
Result<std::int64_t> parse_expires_in(const std::string& s) {
    std::int64_t expires_in = 0;
    std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    // Rejects an empty string and a lone sign. The limit of 18 digits keeps the sum below inside
    // 64 bits, whose maximum has 19 digits, so the loop needs no overflow test.
    if (i == s.size() || s.size() - i > 18) return Error("Failed to parse expires_in");
    for (std::size_t k = i; k < s.size(); ++k) {
        // The cast is needed because isdigit is undefined for negative char values, which bytes
        // above 127 can be.
        if (!std::isdigit(static_cast<unsigned char>(s[k]))) return Error("Failed to parse expires_in");
        expires_in = expires_in * 10 + (s[k] - '0');
    }
    // Reading s[0] is valid here because the empty string was turned away above. A negative
    // lifetime is accepted: "-60" gives -60.
    if (s[0] == '-') expires_in = -expires_in;
    return expires_in;
}

}  // namespace

// Does the exchange and builds the new token but does not store it; callers pass it to
// store_if_current with the generation they read beforehand. A success takes two requests, the
// exchange and then the user lookup.
Result<AuthToken> AccountService::refresh_id_token(const SecretString& refresh_token) {
    // 1. The inputs: a refresh token and the API key.
    if (refresh_token.empty()) return Error("Refresh token is empty");
    const std::size_t len = refresh_token.size();
    // An odd length is only logged; the exchange still goes ahead.
    if (len < 50 || len > 500)
        debug_log("[WARN] WARNING: Refresh token has unusual length (" + std::to_string(len) +
                  " chars) - may be corrupted\n- Expected: 150-200 chars for Firebase refresh tokens");
    // Fetched before the exchange, so without a key no request is sent.
    auto key = refresh_api_key();
    if (!key) return std::move(key).error();
    // 2. The exchange.
    auto reply = api_.post_secure_token(refresh_token.view(), *key);
    if (!reply) return std::move(reply).error();
    const int status = reply->status;
    debug_log("Token refresh response status: " + std::to_string(status) + " " + std::to_string(status));
    // The body holds the new tokens: only its length is logged.
    debug_log("Token refresh response body: " + std::to_string(reply->body.size()) + " bytes");
    if (status < 200 || status > 299) return refresh_failure(status, reply->body, len);
    auto r = read_refresh_response(reply->body);
    if (!r) return std::move(r).error();
    // 3. Who the new token belongs to, on which device, until when.
    auto user = refreshed_user(r->id_token);
    if (!user) return std::move(user).error();
    auto hw = deps_.hardware_id();
    if (!hw) return std::move(hw).error();
    auto expires_in = parse_expires_in(r->expires_in);
    if (!expires_in) return std::move(expires_in).error();
    // Taken after the replies have arrived, and used for both the expiry and the refresh time.
    // With now at 1700000000 and expires_in "3600", the token expires at 1700003600.
    const std::int64_t now = clock().unix_now();
    // 4. The report and the new token.
    if (!(r->refresh_token == refresh_token))
        debug_log("[WARN] WARNING: Refresh token changed during refresh (unexpected - Firebase doesn't rotate tokens)\n"
                  "- Old refresh token length: " + std::to_string(len) + " chars\n- New refresh token length: " +
                  std::to_string(r->refresh_token.size()) + " chars");
    // Has to come before the moves below, which take the email and both tokens out of user and r.
    // Of the tokens themselves only the lengths are logged.
    debug_log("Token refresh successful!\n- User: " + (user->email.empty() ? std::string("(no email)") : user->email) +
              "\n- New token expires: " + format_expiry(now + *expires_in) + " (in " + format_hms(*expires_in) +
              ")\n- Refresh token length: " + std::to_string(r->refresh_token.size()) + " chars\n- ID token length: " +
              std::to_string(r->id_token.size()) + " chars");
    AuthToken t;
    t.id_token = std::move(r->id_token);
    t.refresh_token = std::move(r->refresh_token);
    t.email = std::move(user->email);
    t.uid = std::move(user->uid);
    t.hardware_id = std::move(*hw);
    t.expires_at = now + *expires_in;
    t.last_refresh_at = now;
    // Carries over the start of the stored session, so a refresh does not extend the 30-day limit
    // that is counted from created_at. The current time is used only when no sign-in is stored.
    t.created_at = user->stored_created_at.value_or(now);
    return t;
}

// A failed lookup, an empty key and the placeholder text all end in the same error. Its wording
// contains none of the words is_refusal looks for, so a missing key does not cost the user the
// sign-in.
Result<std::string> AccountService::refresh_api_key() const {
    auto key = deps_.firebase_api_key();
    if (!key || key->empty() || *key == "YOUR_FIREBASE_API_KEY_HERE") {
        return Error(
                   "FIREBASE_API_KEY is not set.\n"
                   "Set it when the program is built, or at run time in a \".env\" file next to the program with "
                   "the line FIREBASE_API_KEY=<your key>.\n"
                   "The key is shown in the Firebase console under Project settings > General > Your apps (web "
                   "app).")
            .context("Firebase API key not configured");
    }
    return std::move(*key);
}

// The wording of the returned errors is relied on elsewhere: refresh_failed_in_ensure and
// is_refusal search it for fragments such as "REFRESH TOKEN IS INVALID" and "USER MUST
// RE-AUTHENTICATE". Rewording a message here can change whether the stored sign-in is removed.
Error AccountService::refresh_failure(int status, const std::string& text, std::size_t refresh_token_length) {
    json body = json_depth_within(text) ? json::parse(text, nullptr, false) : json(json::value_t::discarded);
    // A body that is not JSON can still name a disabled account, so the raw text is searched for
    // that one word. Otherwise the error gives the status and the size of the body, not its
    // content.
    if (body.is_discarded()) {
        if (upper_ascii(text).find("USER_DISABLED") != std::string::npos) {
            debug_log("User account disabled detected from raw Firebase response\n- Forcing sign-out");
            return Error("USER_DISABLED: User account is disabled. Please contact support.");
        }
        return Error("Token refresh failed with status " + status_text(status) + " (" +
                     net::reply_size_text(text.size()) + ")");
    }
    const RefreshErrorReply reply = read_refresh_error(body);
    // Upper-casing lets the flat layout's lower-case codes match: "invalid_grant" becomes
    // "INVALID_GRANT" and is caught further down.
    const std::string ucode = upper_ascii(reply.code), udesc = upper_ascii(reply.description);
    if (ucode.find("USER_NOT_FOUND") != std::string::npos || udesc.find("USER_NOT_FOUND") != std::string::npos) {
        debug_log("USER_NOT_FOUND error from Firebase refresh - refresh token is invalid/corrupted\n- Error code: " +
                  ucode + "\n- Error message: " + udesc + "\n- Refresh token length: " +
                  std::to_string(refresh_token_length) + " chars");
        // This branch removes the sign-in and tells the user itself; the other refusals below only
        // return an error and leave the reaction to the caller.
        remove_token_quietly();
        request_menu_rebuild();
        toast("Your session token is invalid. Please sign in again.", false);
        return Error("Refresh token is invalid or corrupted (USER_NOT_FOUND). User must re-authenticate.");
    }
    if (ucode.find("USER_DISABLED") != std::string::npos || udesc.find("USER_DISABLED") != std::string::npos) {
        debug_log("User account disabled detected from Firebase refresh error\n- Error code: " + ucode +
                  "\n- Error message: " + udesc + "\n- Forcing sign-out");
        return Error("USER_DISABLED: User account is disabled. Please contact support.");
    }
    // Compared as a whole, unlike the two searches above, so a code with extra text around it does
    // not match here.
    if (ucode == "INVALID_GRANT" || ucode == "INVALID_REFRESH_TOKEN")
        return Error("Refresh token is invalid or expired. User must re-authenticate.");
    if (ucode == "TOKEN_EXPIRED") {
        debug_log("Firebase returned TOKEN_EXPIRED for refresh token request\n- Error code: " + ucode +
                  "\n- Error message: " + udesc + "\n- User must re-authenticate");
        return Error("Refresh token is invalid or revoked. User must re-authenticate.");
    }
    return unrecognised_refresh_error(reply);
}

// Finds the user for a freshly exchanged token and hands on the stored created_at, which
// refresh_id_token needs even when the lookup succeeds.
Result<AccountService::RefreshedUser> AccountService::refreshed_user(const SecretString& id_token) {
    // An outage here must not throw away a successful exchange: the stored sign-in's user stands in
    // (the exchange itself proves the refresh token is still good).
    auto info = api_.fetch_user_info(id_token.view());
    std::optional<AuthToken> stored;
    if (auto snap = read_sign_in(); snap && snap->token) stored = std::move(snap->token);
    std::optional<std::int64_t> created_at;
    if (stored) created_at = stored->created_at;
    if (info) return RefreshedUser{user_info_email(*info), info->uid, created_at};
    // Only a network failure lets the stored user stand in. Any other lookup error, or having no
    // stored sign-in, fails the whole refresh.
    if (is_network_failure(info.error()) && stored) {
        debug_log("[WARN] User lookup after refresh failed for network reasons - keeping the stored user");
        return RefreshedUser{stored->email, stored->uid, created_at};
    }
    return std::move(info).error();
}

// --- usage events

Status AccountService::track_usage(std::string_view id_token, std::string_view event_type,
                                   const std::optional<json>& metadata) {
    return api_.track_usage(id_token, event_type, metadata);
}

void AccountService::spawn_usage_event(const SecretString& id_token, std::string event_type,
                                       std::optional<json> metadata) {
    // Token, type and metadata are held by the lambda itself because the task may run after the
    // caller's arguments are gone. It also uses this, so the service must outlive the task. A
    // failure is only logged.
    deps_.spawn_task([this, token = id_token, type = std::move(event_type), meta = std::move(metadata)] {
        auto st = api_.track_usage(token.view(), type, meta);
        if (!st) debug_log("Usage tracking failed for event '" + type + "': " + st.error().full());
    });
}

// --- keeping the sign-in usable

Result<AuthToken> AccountService::ensure_valid_token() {
    auto snap = read_sign_in();
    if (!snap) return std::move(snap).error();
    if (!snap->token) return Error("No authentication token found");
    AuthToken& tok = *snap->token;
    const std::int64_t now = clock().unix_now();
    // Session age comes before token expiry: a session past its limit is ended even if its ID
    // token would still be valid.
    if (is_session_expired(tok.created_at)) return end_expired_session(tok, now);
    const std::int64_t remaining = tok.expires_at - now;
    // Keeps a five-minute margin: with 300 seconds left the stored token is returned, with 299 it
    // is refreshed first.
    if (remaining >= 300) {
        debug_log("Token is still valid\n- User: " + tok.email + "\n- Expires: " + format_expiry(tok.expires_at) +
                  " (in " + format_hms(remaining) + ")");
        return std::move(tok);
    }
    // With -45 seconds remaining the log says "45s ago"; with 125 it says "in 2m 5s".
    if (remaining <= 0)
        debug_log("Token expired (" + std::to_string(-remaining) + "s ago), refreshing...\n- Current expiration: " +
                  format_expiry(tok.expires_at) + "\n- User: " + tok.email);
    else
        debug_log("Token expires soon (in " + std::to_string(remaining / 60) + "m " + std::to_string(remaining % 60) +
                  "s), refreshing...\n- Current expiration: " + format_expiry(tok.expires_at) +
                  "\n- User: " + tok.email);
    // Applies inside the margin too: with 200 seconds left and no refresh token the caller already
    // gets this error.
    if (tok.refresh_token.empty())
        return Error("Token is expiring but no refresh token available. User must re-authenticate.");
    auto fresh = refresh_id_token(tok.refresh_token);
    if (!fresh) return refresh_failed_in_ensure(snap->generation, std::move(fresh).error());
    auto stored = store_if_current(snap->generation, tok.uid, *fresh);
    if (!stored) return std::move(stored).error().context("Failed to store refreshed token");
    // The fresh token belongs to a sign-in that is no longer current, so it is not handed out
    // either.
    if (!*stored) return Error("The sign-in changed while its token was refreshed");
    debug_log("Token refreshed and stored successfully!\n- User: " + fresh->email + "\n- Old expiration: " +
              format_expiry(tok.expires_at) + "\n- New expiration: " + format_expiry(fresh->expires_at) + " (in " +
              format_hms(fresh->expires_at - clock().unix_now()) + ")");
    return std::move(*fresh);
}

Error AccountService::end_expired_session(const AuthToken& tok, std::int64_t now) {
    debug_log("Session expired (" + std::to_string((now - tok.created_at) / 86400) +
              " days old, max 30 days) - user must re-authenticate\n- User: " + tok.email +
              "\n- Session created: " + format_expiry(tok.created_at));
    {
        // The lock is confined to this block because request_menu_rebuild below takes the same
        // database lock in its default form. If locking or removing fails, that error is returned
        // in place of the expiry message and no rebuild is requested.
        auto conn = lock_database(deps_.database);
        if (!conn) return std::move(conn).error();
        if (auto st = remove_sign_in(**conn); !st)
            return std::move(st).error().context("Failed to remove expired session token");
    }
    request_menu_rebuild();
    return Error("Session expired after 30 days. Please sign in again.");
}

Error AccountService::refresh_failed_in_ensure(std::uint64_t generation, Error error) {
    const std::string u = upper_ascii(error.message());
    // Anything without one of these words, such as an outage or a missing API key, is returned
    // unchanged and the stored sign-in stays.
    if (!contains_any(u, {"TOKEN_EXPIRED", "INVALID_GRANT", "INVALID_REFRESH_TOKEN", "REFRESH TOKEN IS INVALID",
                          "REFRESH TOKEN IS EXPIRED", "USER MUST RE-AUTHENTICATE"}))
        return error;
    debug_log(
        "Refresh token invalid in ensure_valid_token - removing token and requiring re-authentication\n- "
        "Error: " +
        error.message());
    // Only the sign-in that was refreshed: a newer one is left alone.
    if (auto st = remove_sign_in_if_current(generation, "Failed to remove invalid refresh token"); !st)
        return std::move(st).error();
    toast("Your session has expired. Please sign in again.", false);
    return Error("Refresh token is invalid or revoked. User must re-authenticate.");
}

// True means the user still counts as signed in, which includes a sign-in kept through an outage
// with an expired token. A database that cannot be read gives false, like having no sign-in.
bool AccountService::proactive_token_refresh() {
    auto snap = read_sign_in();
    if (!snap || !snap->token) return false;
    AuthToken& tok = *snap->token;
    const std::int64_t now = clock().unix_now();
    if (is_session_expired(tok.created_at)) {
        debug_log("Session expired (" + std::to_string((now - tok.created_at) / 86400) +
                  " days old, max 30 days) - user must re-authenticate\n- User: " + tok.email);
        remove_token_quietly();
        request_menu_rebuild();
        toast("Your session has expired after 30 days. Please sign in again.", false);
        return false;
    }
    const std::int64_t remaining = tok.expires_at - now;
    // A false result is not final: control falls through to the expiry test below, so a token that
    // has not expired yet still gives true after a failed early refresh.
    if (remaining < 300 && !tok.refresh_token.empty() && refresh_before_expiry(snap->generation, tok, remaining))
        return true;
    if (!is_expired(tok.expires_at)) return true;
    if (!tok.refresh_token.empty()) return refresh_after_expiry(snap->generation, tok);
    end_sign_in_without_refresh_token();
    return false;
}

// False means the exchange failed. Trouble with storing the new token, or finding the sign-in
// changed, still gives true. The minutes are rounded down, so 299 seconds are logged as 4.
bool AccountService::refresh_before_expiry(std::uint64_t generation, const AuthToken& tok, std::int64_t remaining) {
    const std::int64_t minutes = remaining / 60;
    debug_log("Token expiring soon (in " + std::to_string(minutes) + " minutes), proactively refreshing...");
    auto fresh = refresh_id_token(tok.refresh_token);
    if (!fresh) {
        debug_log("Proactive token refresh failed (token still valid for " + std::to_string(minutes) +
                  " minutes): " + fresh.error().full());
        return false;
    }
    auto stored = store_if_current(generation, tok.uid, *fresh);
    if (!stored) debug_log("[ERROR] Failed to store proactively refreshed token: " + stored.error().full());
    else if (*stored)
        debug_log("Token proactively refreshed successfully (was expiring in " + std::to_string(minutes) +
                  " minutes)");
    return true;
}

// Stricter than refresh_before_expiry, as the old token can no longer serve: a failed store or a
// changed sign-in gives false. A failed exchange is judged by proactive_after_failure.
bool AccountService::refresh_after_expiry(std::uint64_t generation, const AuthToken& tok) {
    debug_log("Token expired, attempting refresh from stored refresh token...");
    auto fresh = refresh_id_token(tok.refresh_token);
    if (!fresh) return proactive_after_failure(generation, tok, std::move(fresh).error());
    auto stored = store_if_current(generation, tok.uid, *fresh);
    if (!stored) {
        debug_log("[ERROR] Failed to store refreshed token: " + stored.error().full());
        return false;
    }
    debug_log("Expired token refreshed successfully\n- User: " + fresh->email + "\n- New expiration: " +
              format_expiry(fresh->expires_at));
    return *stored;
}

void AccountService::end_sign_in_without_refresh_token() {
    debug_log("Token expired and no refresh token available - removing token and requiring re-authentication");
    remove_token_quietly();
    request_menu_rebuild();
    // The notice is shown only during the 4 seconds after the first such end in this process.
    bool show = false;
    {
        // Guards the shared time of the first notice. The block ends before the toast, so the
        // callback does not run under this mutex.
        std::lock_guard l(expired_notice_m_);
        const auto steady = clock().steady_now();
        if (!expired_notice_at_) expired_notice_at_ = steady;
        // The cast drops fractions, so 4.9 seconds count as 4 and the notice can still appear
        // until just under 5 seconds. The steady clock keeps changes of the system time out of
        // this.
        show = std::chrono::duration_cast<std::chrono::seconds>(steady - *expired_notice_at_).count() <= 4;
    }
    if (show) toast("Your session has expired. Please sign in again to stay logged in across app restarts.", false);
}

bool AccountService::proactive_after_failure(std::uint64_t generation, const AuthToken& tok, Error error) {
    const std::string u = upper_ascii(error.message());
    auto remove_if_current = [&] { (void)remove_sign_in_if_current(generation); };
    // Has to come before is_refusal, which also matches USER_DISABLED and would show the
    // session-expired notice instead of the one about the account.
    if (u.find("USER_DISABLED") != std::string::npos || u.find("DISABLED") != std::string::npos) {
        debug_log("User account disabled detected from refresh error\n- Error: " + error.full() +
                  "\n- Forcing sign-out");
        remove_if_current();
        request_menu_rebuild();
        toast("Your account has been disabled. Please contact support.", true);
        return false;
    }
    if (is_refusal(error)) {
        debug_log("Failed to refresh expired token: " + error.full() + "\n- User must re-authenticate");
        remove_if_current();
        request_menu_rebuild();
        toast("Your session has expired. Please sign in again.", false);
        return false;
    }
    // Network trouble, an outage or a missing API key: not a refusal. The sign-in is kept so that it
    // can be refreshed once the service is reachable again.
    debug_log("Failed to refresh expired token (" + error.full() +
              ") - keeping the sign-in until the service can be reached");
    (void)tok;
    // Tells proactive_token_refresh to go on treating the user as signed in although the ID token
    // has expired.
    return true;
}

// Network failures are ruled out first, so a refusal word that happens to be in their text cannot
// end the sign-in. The list holds the six words of refresh_failed_in_ensure plus USER_DISABLED,
// USER_NOT_FOUND and EMAIL_NOT_VERIFIED.
bool AccountService::is_refusal(const Error& error) {
    if (is_network_failure(error)) return false;
    const std::string u = upper_ascii(error.message());
    return contains_any(u, {"TOKEN_EXPIRED", "INVALID_GRANT", "INVALID_REFRESH_TOKEN", "REFRESH TOKEN IS INVALID",
                            "REFRESH TOKEN IS EXPIRED", "USER MUST RE-AUTHENTICATE", "USER_DISABLED", "USER_NOT_FOUND",
                            "EMAIL_NOT_VERIFIED"});
}

// Completes a sign-in that was stored without a refresh token. Having one already is success, and
// nothing is fetched or written.
Status AccountService::acquire_missing_refresh_token() {
    auto snap = read_sign_in();
    if (!snap) return std::move(snap).error();
    if (!snap->token) return Error("No authentication token found");
    AuthToken& tok = *snap->token;
    if (!tok.refresh_token.empty()) {
        debug_log("User already has refresh token - no need to acquire");
        return {};
    }
    // The ID token is what the request below is made with, so once it has expired there is nothing
    // left to ask with.
    if (is_expired(tok.expires_at)) {
        debug_log("ID token is expired - cannot acquire refresh token. User must re-authenticate.");
        return Error("ID token is expired - cannot acquire refresh token");
    }
    debug_log("Detected missing refresh token for authenticated user - attempting to acquire from API...");
    auto rt = api_.fetch_refresh_token(tok.id_token.view());
    if (!rt) {
        std::string text = "Failed to acquire refresh token from API: " + rt.error().full();
        debug_log("[WARN] " + text);
        return Error(text);
    }
    debug_log("[OK] Successfully acquired refresh token from API (length: " + std::to_string(rt->size()) + ")");
    // Only the refresh token is replaced in the copy; expiry, user and created_at stay, so the
    // session does not become younger.
    AuthToken updated = tok;
    updated.refresh_token = std::move(*rt);
    auto stored = store_if_current(snap->generation, tok.uid, updated);
    if (!stored) return std::move(stored).error().context("Failed to store updated token with refresh token");
    if (!*stored) return Error("The sign-in changed while its refresh token was fetched");
    debug_log("[OK] Updated stored token with refresh token - user can now stay logged in across app restarts");
    return {};
}

// The half-second wait happens inside the task, not in the caller. The task uses this, so the
// service must still exist when it wakes, and the returned status is dropped.
void AccountService::acquire_refresh_token_later() {
    deps_.spawn_task([this] {
        clock().sleep_for(std::chrono::milliseconds(500));
        (void)acquire_missing_refresh_token();
    });
}

}  // namespace qv
