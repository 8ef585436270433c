// The maker's web API and the secure-token service, as the account code calls them.
//
// Every request follows one set of conventions: the API base address is the site base address
// followed by "/api/v1"; the headers Authorization (when the call carries a bearer token),
// Content-Type, Origin, Referer and User-Agent are sent in that order; every call has a connect
// time-out and a total time-out. A request that gets no HTTP reply fails with the call's own text
// over a cause that begins with kNetworkFailurePrefix, so callers can tell network trouble from a
// refusal by the service (is_network_failure).
//
// Threading: each call blocks its caller until the reply is handled. The request itself runs on the
// shared asynchronous runtime (block_on), so a call made on the keyboard hook's thread is refused
// instead of stalling the keyboard. Calls share no state and may overlap.
//
// Logging (debug only): addresses, statuses and the lengths of bodies. No body of a token endpoint,
// no link, no SSO address and no cookie is ever written, only its length.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/url_form.h"
#include "account/user_info.h"
#include "core/error.h"
#include "core/secret.h"
#include "platform/http_client.h"

namespace qv {

#ifndef QV_APP_VERSION
#define QV_APP_VERSION "1.0.75"
#endif
inline constexpr std::string_view kAppVersion = QV_APP_VERSION;
inline constexpr std::string_view kUserAgent = "Quorvellane/" QV_APP_VERSION " (Windows Desktop App)";
inline constexpr std::string_view kNetworkFailurePrefix = "Network failure";

// The two base addresses: scheme and host (and port), no trailing "/".
struct AccountEndpoints {
    std::string site_base;
    std::string securetoken_base;
    std::string api_base() const { return site_base + "/api/v1"; }
};

// True when the error is, or directly carries as its cause, a failure to get any HTTP reply.
bool is_network_failure(const Error& error);
// The standard reason phrase of a status ("Internal Server Error"); empty for unknown codes.
std::string_view reason_phrase(int status);
// "500 Internal Server Error".
std::string status_text(int status);

struct TokenValidation {
    enum class Kind { Valid, Revoked, Expired, Invalid, Disabled, EmailNotVerified, ServiceError };
    Kind kind = Kind::ServiceError;
    std::optional<FirebaseUserInfo> user;   // with Valid
    std::string description;                // with ServiceError
};

// A successful reply of the secure-token service.
struct FirebaseRefreshResponse {
    SecretString id_token;
    SecretString refresh_token;
    std::string expires_in;
    std::string token_type;
};

class MakerApi {
public:
    MakerApi(platform::HttpClient& http, AccountEndpoints endpoints);

    // POST /auth/tokens/validate: the user record, or an error for every refusal
    // ("EMAIL_NOT_VERIFIED: <message>" for a 403 with that code).
    Result<FirebaseUserInfo> fetch_user_info(std::string_view id_token);
    // The same request, its answer sorted into TokenValidation; an error only when no usable answer
    // arrived (no reply, or a 2xx reply that cannot be read).
    Result<TokenValidation> validate_token(std::string_view id_token);
    // POST /auth/get-refresh-token (10 s): data.refreshToken.
    Result<SecretString> fetch_refresh_token(std::string_view id_token);
    // POST /apps/track-usage (10 s). Fails only when the request cannot be sent.
    Status track_usage(std::string_view id_token, std::string_view event_type,
                       const std::optional<nlohmann::json>& metadata);
    // POST /auth/sso: the absolute one-off address as the service gave it (a relative value gets the
    // site base address in front). The caller checks it before opening it (safe_dashboard_address).
    Result<std::string> request_sso_url(std::string_view id_token, std::string_view path);
    // POST <securetoken>/v1/token?key=...: the raw exchange; error replies are classified by the
    // caller (refresh_id_token). The reply is returned whatever its status.
    Result<platform::HttpResponse> post_secure_token(std::string_view refresh_token, std::string_view api_key);

    const AccountEndpoints& endpoints() const { return endpoints_; }

private:
    platform::HttpRequest api_request(std::string_view path, const std::string* bearer,
                                      std::chrono::milliseconds total_timeout) const;
    Result<platform::HttpResponse> send(const platform::HttpRequest& request, const char* send_failure);

    platform::HttpClient& http_;
    AccountEndpoints endpoints_;
};

}  // namespace qv
