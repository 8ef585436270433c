/*
 * Sends the account requests over HTTP and turns the replies into results. Each request method
 * builds its request, mostly with api_request, and passes it to send, which turns transport
 * failures into errors; the method then judges the status and the body. JSON replies are read
 * through parse_json, which reports bad input as none instead of throwing. Service messages and
 * error codes go through the shown_ helpers before they enter error texts, while decisions are
 * made on the raw code. The methods read the client and endpoints given to the constructor and
 * keep nothing of a reply, so they need no order of calls.
 */
#include "account/maker_api.h"

#include <utility>

#include "core/console.h"
#include "log/logging.h"
#include "net/reply_text.h"
#include "net/runtime.h"
#include "store/strict_json.h"

namespace qv {

namespace {

using nlohmann::json;
constexpr std::chrono::milliseconds kConnectTimeout{10'000};
constexpr std::chrono::milliseconds kDefaultTotalTimeout{30'000};
// The total limit for fetch_refresh_token and track_usage; the other requests get the 30 seconds
// above.
constexpr std::chrono::milliseconds kShortTotalTimeout{10'000};

const char* failure_kind(platform::TransportFailure k) {
    switch (k) {
        case platform::TransportFailure::connect: return "connection";
        case platform::TransportFailure::timeout: return "timeout";
        case platform::TransportFailure::tls: return "TLS";
        case platform::TransportFailure::protocol: return "protocol";
        case platform::TransportFailure::refused: return "request refused";
        case platform::TransportFailure::too_large: return "reply too large";
    }
    // Reached only by a value outside the cases above. Without a default label, compilers can warn
    // when a new enumerator is not handled.
    return "transport";
}

std::optional<json> parse_json(const std::string& body) {
    // A body nested past the bound is unreadable: parsed, it could exhaust the stack of whatever
    // walks it recursively.
    if (!json_depth_within(body)) return std::nullopt;
    // The false argument turns exceptions off, so malformed text comes back as a discarded value,
    // which is tested next.
    json v = json::parse(body, nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

bool is_success(int status) { return status >= 200 && status <= 299; }

// A member name or request id short and plain enough to be shown: 1 to 40 letters, digits, "_"
// and "-". Tokens are longer, or hold other characters.
bool is_plain_name(std::string_view s) {
    if (s.empty() || s.size() > 40) return false;
    // The ranges are compared directly, so the result does not depend on the locale, and bytes of
    // non-ASCII characters are refused.
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

// The error code of an error body, trying the top-level `code` or the one in `details` first.
std::optional<std::string> error_code(const json& body, bool details_first) {
    auto top = [&]() -> std::optional<std::string> {
        // `contains` has to come first: on a const json, operator[] with an absent key is
        // undefined behaviour. A code that is not a string counts as absent.
        if (body.is_object() && body.contains("code") && body["code"].is_string())
            return body["code"].get<std::string>();
        return std::nullopt;
    };
    auto inner = [&]() -> std::optional<std::string> {
        if (body.is_object() && body.contains("details") && body["details"].is_object()) {
            const json& d = body["details"];
            if (d.contains("code") && d["code"].is_string()) return d["code"].get<std::string>();
        }
        return std::nullopt;
    };
    // The order matters only when both codes are there. For {"code": "A", "details": {"code":
    // "B"}} the result is "B" with details_first and "A" without it. If the preferred place has no
    // string, the other one is tried.
    if (details_first) {
        if (auto c = inner()) return c;
        return top();
    }
    if (auto c = top()) return c;
    return inner();
}

std::string string_member(const json& obj, const char* name, std::string fallback) {
    if (obj.is_object() && obj.contains(name) && obj[name].is_string()) return obj[name].get<std::string>();
    return fallback;
}

// A member of an error reply as an error text may carry it: a code as written, anything else by
// its length only (net::shown_service_text); the fallback when the member is absent.
std::string shown_member(const json& obj, const char* name, std::string fallback) {
    if (obj.is_object() && obj.contains(name) && obj[name].is_string())
        return net::shown_service_text(obj[name].get_ref<const std::string&>(), name);
    return fallback;
}

// The error code, shown as error texts may carry it.
std::string shown_code(const std::optional<std::string>& code, std::string fallback) {
    // The fallback is returned unchanged, so it must be a text that may be shown.
    return code ? net::shown_service_text(*code, "code") : fallback;
}

// "<status> (reply of N bytes)".
std::string status_and_size(int status, std::size_t bytes) {
    return status_text(status) + " (" + net::reply_size_text(bytes) + ")";
}

}  // namespace

bool is_network_failure(const Error& error) {
    const auto& chain = error.chain();
    // send puts the prefix at the start of an error and then adds one context, so the prefix lies
    // within the first two entries of the chain. Later entries are not looked at; a caller that
    // adds contexts of its own before asking may change the answer.
    for (std::size_t i = 0; i < chain.size() && i < 2; ++i)
        if (chain[i].rfind(kNetworkFailurePrefix, 0) == 0) return true;
    return false;
}

std::string_view reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        // An empty phrase tells status_text to leave out the space as well.
        default: return "";
    }
}

std::string status_text(int status) {
    std::string s = std::to_string(status);
    auto phrase = reason_phrase(status);
    // 404 becomes "404 Not Found", while a status without a known phrase, such as 418, becomes
    // just "418".
    if (!phrase.empty()) {
        s += ' ';
        s += phrase;
    }
    return s;
}

MakerApi::MakerApi(platform::HttpClient& http, AccountEndpoints endpoints)
    : http_(http), endpoints_(std::move(endpoints)) {}

// Builds the part that the JSON requests share. The body stays empty unless the caller fills it in
// afterwards. `path` must begin with a slash if the API base does not end in one, since the two
// are simply joined.
platform::HttpRequest MakerApi::api_request(std::string_view path, const std::string* bearer,
                                            std::chrono::milliseconds total_timeout) const {
    platform::HttpRequest r;
    r.method = "POST";
    r.url = endpoints_.api_base() + std::string(path);
    // A null `bearer` means no Authorization header; request_sso_url uses this because it sends
    // the token in the body. The header holds its own copy of the token.
    if (bearer) r.headers.emplace_back("Authorization", "Bearer " + *bearer);
    r.headers.emplace_back("Content-Type", "application/json");
    r.headers.emplace_back("Origin", endpoints_.site_base);
    r.headers.emplace_back("Referer", endpoints_.site_base + "/");
    r.headers.emplace_back("User-Agent", std::string(kUserAgent));
    r.connect_timeout = kConnectTimeout;
    r.total_timeout = total_timeout;
    return r;
}

// Failures arrive at two levels. An error of the Result itself gets only `send_failure` as
// context; a TransportError inside a successful outcome also gets the network prefix that
// is_network_failure looks for. A reply with any HTTP status, 500 included, counts as success
// here, so the callers must check the status.
Result<platform::HttpResponse> MakerApi::send(const platform::HttpRequest& request, const char* send_failure) {
    auto outcome = block_on([&]() -> Result<platform::HttpOutcome> { return http_.send(request); });
    if (!outcome) return std::move(outcome).error().context(send_failure);
    if (auto* t = std::get_if<platform::TransportError>(&*outcome)) {
        return Error(std::string(kNetworkFailurePrefix) + " (" + failure_kind(t->kind) + "): " + t->message)
            .context(send_failure);
    }
    return std::get<platform::HttpResponse>(std::move(*outcome));
}

// Returns the user record or an error and, unlike validate_token, gives no kind for a refused
// token: apart from the unverified e-mail case, a refusal is told only by its error text.
Result<FirebaseUserInfo> MakerApi::fetch_user_info(std::string_view id_token) {
    // api_request takes a pointer to a std::string so that null can mean "no token"; the view is
    // therefore copied into a string first.
    const std::string token(id_token);
    auto req = api_request("/auth/tokens/validate", &token, kDefaultTotalTimeout);
    debug_log("Validating token with API: " + req.url + " (headers: Authorization: Bearer <token>)");
    auto reply = send(req, "Failed to send validation request");
    if (!reply) return std::move(reply).error();
    debug_log("Response status: " + std::to_string(reply->status));
    // The check avoids building the header list when nothing would be logged. Values are given by
    // length only.
    if (debug_logging_enabled()) {
        std::string lines = "Response headers:";
        for (const auto& [name, value] : reply->headers)
            lines += "\n  " + name + ": (" + std::to_string(value.size()) + " chars)";
        debug_log(lines);
    }
    if (is_success(reply->status)) {
        debug_log("Token validation response (" + status_text(reply->status) +
                  "): " + std::to_string(reply->body.size()) + " bytes");
        auto body = parse_json(reply->body);
        if (!body) return Error("Failed to parse validation response as JSON");
        // Testing for an object and for the member first keeps the [] below from throwing on
        // another JSON type or adding a null member.
        if (!body->is_object() || !body->contains("data")) return Error("Missing 'data' field in validation response");
        const json& data = (*body)["data"];
        auto info = deserialize_firebase_user_info(data);
        if (!info)
            return std::move(info).error().context("Failed to parse user info (" +
                                                   net::reply_size_text(reply->body.size()) + ")");
        debug_log("Token validation successful!\n- UID: " + info->uid + "\n- Email: " + email_or_placeholder(*info) +
                  "\n- Email verified: " + (info->email_verified ? "true" : "false") +
                  "\n- Expires at: " + info->expires_at);
        return std::move(*info);
    }
    const std::string text = reply->body;
    debug_log("Error response body: " + std::to_string(text.size()) + " bytes");
    auto body = parse_json(text);
    if (!body) return Error("Token validation failed with status " + status_and_size(reply->status, text.size()));
    // The code in `details` is preferred here. The raw code is kept apart because the shown form
    // may be only a length and could not be compared.
    const auto raw_code = error_code(*body, true);
    const std::string code = shown_code(raw_code, "UNKNOWN");
    const std::string message = shown_member(*body, "message", "Unknown error");
    debug_log("Error code: " + code);
    debug_log("Error message: " + message);
    // Status and code must both match; the same code under another status gives the general error
    // below.
    if (reply->status == 403 && raw_code == std::optional<std::string>("EMAIL_NOT_VERIFIED"))
        return Error("EMAIL_NOT_VERIFIED: " + message);
    return Error("Token validation failed: " + message + " (code: " + code + ")");
}

namespace {

using ValidationKind = TokenValidation::Kind;

// A 401 reply: the error code names what the service refused; no readable code is a service error.
TokenValidation validation_of_unauthorized(const std::string& text) {
    TokenValidation out;
    debug_log("Validation error response: " + std::to_string(text.size()) + " bytes");
    auto body = parse_json(text);
    std::optional<std::string> code;
    if (body) code = error_code(*body, true);
    // Covers an unreadable body as well as one without a code. The kind keeps its default value
    // and the description tells what came back. Past this point `code` holds a value, and so does
    // `body`, since the code was read from it.
    if (!code) {
        out.description = "Unauthorized (" + net::reply_size_text(text.size()) + ")";
        return out;
    }
    if (*code == "TOKEN_REVOKED") {
        debug_log("Token revoked - user signed out centrally");
        out.kind = ValidationKind::Revoked;
    } else if (*code == "TOKEN_EXPIRED") {
        debug_log("Token expired - should refresh");
        out.kind = ValidationKind::Expired;
    } else if (*code == "INVALID_TOKEN") {
        debug_log("Token invalid - malformed");
        out.kind = ValidationKind::Invalid;
    } else if (*code == "USER_DISABLED") {
        debug_log("User account disabled - forcing sign-out");
        out.kind = ValidationKind::Disabled;
    } else {
        // An unknown code is no failure of the call: the kind stays at its default, and code and
        // message are kept in the description.
        out.description = shown_member(*body, "message", "Unknown error") + " (" + shown_code(code, "") + ")";
    }
    return out;
}

// A 403 reply: an unverified e-mail address, or a service error.
TokenValidation validation_of_forbidden(const std::string& text) {
    TokenValidation out;
    debug_log("Validation 403 response: " + std::to_string(text.size()) + " bytes");
    auto body = parse_json(text);
    // The top-level code is tried first here, unlike for a 401. Without a readable body or with
    // any other code, the reply ends in the general "Forbidden" description.
    if (body && error_code(*body, false) == std::optional<std::string>("EMAIL_NOT_VERIFIED")) {
        debug_log("Email not verified - user must verify email to use the app");
        out.kind = ValidationKind::EmailNotVerified;
        return out;
    }
    out.description = "Forbidden (" + net::reply_size_text(text.size()) + ")";
    return out;
}

// A 2xx reply: the user record in `data`, or an error when it cannot be read.
Result<TokenValidation> validation_of_success(const std::string& text) {
    auto body = parse_json(text);
    if (!body) return Error("Failed to parse validation response as JSON");
    if (!body->is_object() || !body->contains("data")) return Error("Missing 'data' field in validation response");
    const json& data = (*body)["data"];
    auto info = deserialize_firebase_user_info(data);
    // An unreadable record makes the whole call an error instead of a TokenValidation, because a
    // 2xx without a user cannot be reported as Valid.
    if (!info)
        return std::move(info).error().context("Failed to parse user info from validation response (" +
                                               net::reply_size_text(text.size()) + ")");
    debug_log("Token validation successful for user: " + email_or_placeholder(*info));
    TokenValidation out;
    out.kind = ValidationKind::Valid;
    out.user = std::move(*info);
    return out;
}

}  // namespace

// Separates "no answer" from "an answer that refuses". A transport failure or an unreadable 2xx
// body is an Error; any other status gives a TokenValidation whose kind or description says what
// happened. A caller must therefore look at the kind even when the Result holds a value.
Result<TokenValidation> MakerApi::validate_token(std::string_view id_token) {
    const std::string token(id_token);
    auto req = api_request("/auth/tokens/validate", &token, kDefaultTotalTimeout);
    debug_log("Validating token with API: " + req.url);
    auto reply = send(req, "Failed to send validation request");
    if (!reply) return std::move(reply).error();
    const int status = reply->status;
    debug_log("Validation response status: " + std::to_string(status));
    const std::string& text = reply->body;
    if (status == 401) return validation_of_unauthorized(text);
    if (status == 403) return validation_of_forbidden(text);
    TokenValidation out;
    // The service's own 503 is returned as a value with the default kind, not as an Error, so
    // is_network_failure does not come into play for it.
    if (status == 503) {
        debug_log("Authentication service unavailable - network error");
        out.description = "Authentication service unavailable";
        return out;
    }
    if (is_success(status)) return validation_of_success(text);
    debug_log("Validation failed with status " + status_text(status) + ": " + std::to_string(text.size()) + " bytes");
    // Any status without a branch of its own ends here with the default kind, for example
    // "Validation failed with status 500 Internal Server Error" followed by the size of the reply.
    out.description = "Validation failed with status " + status_and_size(status, text.size());
    return out;
}

Result<SecretString> MakerApi::fetch_refresh_token(std::string_view id_token) {
    const std::string token(id_token);
    auto req = api_request("/auth/get-refresh-token", &token, kShortTotalTimeout);
    debug_log("Fetching refresh token from API: " + req.url);
    auto reply = send(req, "Failed to send refresh token request");
    if (!reply) return std::move(reply).error();
    debug_log("Refresh token API response status: " + std::to_string(reply->status) + " " +
              std::to_string(reply->status));
    if (!is_success(reply->status)) {
        debug_log("Refresh token API error: " + std::to_string(reply->body.size()) + " bytes");
        return Error("API returned error: status " + status_and_size(reply->status, reply->body.size()));
    }
    // The reply carries the refresh token: only its length is ever logged.
    debug_log("Refresh token API response body: " + std::to_string(reply->body.size()) + " bytes");
    auto body = parse_json(reply->body);
    if (!body) return Error("Failed to parse refresh token response as JSON");
    // Each level is checked before it is entered. If any check fails, control falls through to the
    // layout report below, so a 2xx without a string at data.refreshToken is an error.
    if (body->is_object() && body->contains("data") && (*body)["data"].is_object()) {
        const json& data = (*body)["data"];
        if (data.contains("refreshToken") && data["refreshToken"].is_string()) {
            SecretString rt(data["refreshToken"].get<std::string>());
            debug_log("Successfully retrieved refresh token from API (length: " + std::to_string(rt.size()) + ")");
            return rt;
        }
    }
    // The reply's layout, without its values: the service may have put a token somewhere else.
    // Only member names that are plainly names are listed; any other (a token can be a key too) is
    // counted.
    std::string layout;
    std::size_t unnamed = 0;
    if (body->is_object()) {
        // Only the top level is listed, not the members within `data`. A body that is no object
        // leaves the layout empty, and the error then shows "{}".
        for (auto it = body->begin(); it != body->end(); ++it) {
            if (!is_plain_name(it.key())) {
                ++unnamed;
                continue;
            }
            if (!layout.empty()) layout += ", ";
            layout += it.key();
        }
    }
    // For the members "success", "data" and "a.b" the layout is "data, success, 1 other
    // member(s)": the json type keeps its keys sorted, and the dot makes the third name not plain.
    if (unnamed > 0) layout += (layout.empty() ? "" : ", ") + std::to_string(unnamed) + " other member(s)";
    debug_log("Expected {\"success\": true, \"data\": {\"refreshToken\": ...}, \"meta\": {...}}; got members: " +
              layout);
    return Error(
        "API response does not follow standard format. Expected 'data.refreshToken' (camelCase) field. Actual "
        "response structure: {" + layout + "}");
}

// Only a request that got no reply is returned as an error. Once any HTTP reply has arrived the
// result is success, and a refusal by the service goes to the debug log alone.
Status MakerApi::track_usage(std::string_view id_token, std::string_view event_type,
                             const std::optional<json>& metadata) {
    const std::string token(id_token);
    auto req = api_request("/apps/track-usage", &token, kShortTotalTimeout);
    debug_log("Tracking usage: event_type=" + std::string(event_type) + ", url=" + req.url);
    json body = json::object();
    body["appId"] = "Quorvellane";
    body["eventType"] = std::string(event_type);
    // Without metadata, or with a JSON null, the member is left out rather than sent as null.
    if (metadata && !metadata->is_null()) body["metadata"] = *metadata;
    body["version"] = std::string(kAppVersion);
    req.body = body.dump();
    debug_log("Usage tracking request body: " + req.body);
    auto reply = send(req, "Failed to send usage tracking request");
    if (!reply) return std::move(reply).error();
    debug_log("Usage tracking response status: " + std::to_string(reply->status) + " " + std::to_string(reply->status));
    if (is_success(reply->status)) {
        auto parsed = parse_json(reply->body);
        // A 2xx body that cannot be read or has no `success` member is accepted without a further
        // log line.
        if (!parsed || !parsed->is_object() || !parsed->contains("success")) return {};
        const json& s = (*parsed)["success"];
        // The type is tested first because get<bool>() throws on a value that is not a boolean.
        if (s.is_boolean() && s.get<bool>())
            debug_log("Usage tracking successful for event '" + std::string(event_type) + "'");
        else
            debug_log("Usage tracking returned success=false for event '" + std::string(event_type) + "'");
        return {};
    }
    debug_log("Usage tracking error response: " + status_and_size(reply->status, reply->body.size()));
    return {};
}

namespace {

// Prints a line on the standard error stream and writes it to the debug log.
void report(const std::string& line) {
    print_err(line);
    debug_log(line);
}

// Header values may carry session cookies: names and lengths only.
void report_sso_headers(const platform::HttpResponse& reply) {
    debug_log("SSO response headers:");
    for (const auto& [name, value] : reply.headers) {
        // A cookie header does not even show its length; other headers show the length in place of
        // the value.
        std::string shown =
            (name.size() == 10 && (name == "set-cookie" || name == "Set-Cookie" || name == "SET-COOKIE"))
                ? "... (cookie)"
                : "(" + std::to_string(value.size()) + " chars)";
        report("  " + name + ": " + shown);
    }
}

// A 2xx reply whose `success` is false: its message, code and request id.
Error sso_refusal(const json& r) {
    // The fallbacks are nested: `message` is used if it is a string, else `error`, else the fixed
    // text. `r` must be an object with a false `success`, which sso_address_of_success has
    // checked.
    std::string message = shown_member(r, "message", shown_member(r, "error", "SSO failed"));
    std::string code = "UNKNOWN";
    if (r.contains("details") && r["details"].is_object()) code = shown_member(r["details"], "code", "UNKNOWN");
    std::string request_id;
    if (r.contains("meta") && r["meta"].is_object()) {
        request_id = string_member(r["meta"], "requestId", "");
        // An id that is not plain is replaced by its length, so one of 52 characters is shown as
        // "(52 bytes)". An absent id stays empty and is not marked.
        if (!request_id.empty() && !is_plain_name(request_id))
            request_id = "(" + std::to_string(request_id.size()) + " bytes)";
    }
    std::string what = message + " (code: " + code + ", requestId: " + request_id + ")";
    debug_log("[ERROR] SSO failed: " + what);
    return Error("SSO failed: " + what);
}

// A 2xx reply: the one-off address in data.redirectUrl, made absolute on `site_base`.
Result<std::string> sso_address_of_success(const std::string& text, const std::string& site_base) {
    debug_log("SSO response body: " + std::to_string(text.size()) + " bytes");
    auto parsed = parse_json(text);
    if (!parsed) return Error("Failed to parse SSO response JSON");
    const json& r = *parsed;
    // A missing `success` and one that is not a boolean give the same error, so the get<bool>()
    // below cannot throw.
    if (!r.is_object() || !r.contains("success") || !r["success"].is_boolean())
        return Error("Missing 'success' field in SSO response");
    // A refusal can arrive with a 2xx status, so this flag is checked before `data` is expected.
    if (!r["success"].get<bool>()) return sso_refusal(r);
    if (!r.contains("data") || !r["data"].is_object()) {
        report("[ERROR] SSO response missing 'data' field (" + std::to_string(text.size()) + " bytes)");
        return Error("SSO response missing 'data' field");
    }
    const json& data = r["data"];
    if (!data.contains("redirectUrl") || !data["redirectUrl"].is_string()) {
        report("[ERROR] SSO response missing redirectUrl in data");
        return Error("SSO response missing redirectUrl");
    }
    if (r.contains("meta") && r["meta"].is_object() && r["meta"].contains("requestId") &&
        r["meta"]["requestId"].is_string())
        debug_log("SSO requestId: " + r["meta"]["requestId"].get<std::string>());
    // The session token is only noted by its length; it is not returned or needed for the result.
    if (data.contains("sessionToken") && data["sessionToken"].is_string())
        debug_log("Got session token from response (length: " +
                  std::to_string(data["sessionToken"].get<std::string>().size()) + ")");
    std::string url = data["redirectUrl"].get<std::string>();
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
        report("[WARNING] Server returned relative URL (" + std::to_string(url.size()) +
               " chars). Prepending base URL.");
        // Base and address are joined with nothing between them, so the relative address must
        // bring its own leading slash.
        url = site_base + url;
    }
    // The address signs the browser in: length only.
    report("SSO successful, redirect URL from server (" + std::to_string(url.size()) + " chars)");
    return url;
}

// Any other status: the service's message ("EMAIL_NOT_VERIFIED: ..." for a 403 with that code).
Error sso_error_of_failure(int status, const std::string& text) {
    auto parsed = parse_json(text);
    // Without JSON there is no message to show, so the status and the size of the body stand in
    // for it.
    if (!parsed) return Error("SSO failed with status " + status_and_size(status, text.size()));
    const std::string code = error_code(*parsed, false).value_or("");
    const std::string message = shown_member(*parsed, "message", shown_member(*parsed, "error", "SSO failed"));
    // The raw code is compared, top-level one first. The text begins as the one from
    // fetch_user_info does, so both report an unverified address alike.
    if (status == 403 && code == "EMAIL_NOT_VERIFIED") return Error("EMAIL_NOT_VERIFIED: " + message);
    return Error("SSO failed: " + message);
}

}  // namespace

// Asks the service for an address that signs a browser in and then leads to `path`. The result
// itself gives access, so callers should treat it like a token and keep it out of logs.
Result<std::string> MakerApi::request_sso_url(std::string_view id_token, std::string_view path) {
    // No bearer is passed: this endpoint gets the token as a member of the JSON body.
    auto req = api_request("/auth/sso", nullptr, kDefaultTotalTimeout);
    json body = json::object();
    body["token"] = std::string(id_token);
    body["redirectTo"] = std::string(path);
    req.body = body.dump();
    debug_log("Calling SSO endpoint: " + req.url);
    debug_log("Redirect to: " + std::string(path));
    auto reply = send(req, "Failed to send SSO request");
    if (!reply) return std::move(reply).error();
    debug_log("SSO response status: " + std::to_string(reply->status));
    report_sso_headers(*reply);
    // The site base is handed over because the service may answer with a relative address.
    if (is_success(reply->status)) return sso_address_of_success(reply->body, endpoints_.site_base);
    return sso_error_of_failure(reply->status, reply->body);
}

// Exchanges a refresh token at the secure token endpoint and returns the reply as it came. Status
// and body are not examined, so the caller must do both; an error here means only that no reply
// was received.
Result<platform::HttpResponse> MakerApi::post_secure_token(std::string_view refresh_token, std::string_view api_key) {
    // Built by hand because this endpoint has another base address, takes a form instead of JSON
    // and gets no Origin, Referer or Authorization header.
    platform::HttpRequest r;
    r.method = "POST";
    r.url = endpoints_.securetoken_base + "/v1/token?key=" + form_urlencode(api_key);
    r.headers.emplace_back("User-Agent", std::string(kUserAgent));
    r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    // Encoding keeps a "&", "=" or "+" within the token from being read as form syntax.
    r.body = "grant_type=refresh_token&refresh_token=" + form_urlencode(refresh_token);
    r.connect_timeout = kConnectTimeout;
    r.total_timeout = kDefaultTotalTimeout;
    // The address is written out again with the key masked, because `r.url` contains the real one.
    debug_log("Refreshing token at URL: " + endpoints_.securetoken_base +
              "/v1/token?key=***\n- Refresh token length: " + std::to_string(refresh_token.size()) + " chars");
    auto reply = send(r, "Failed to send token refresh request");
    // The wipe must wait until send has returned, as the request is read during the call. It comes
    // before the return so that it also runs when sending failed.
    secure_wipe(r.body.data(), r.body.size());
    return reply;
}

}  // namespace qv
