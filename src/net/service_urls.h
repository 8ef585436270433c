// The base addresses of the services the program talks to. Each can be changed through a variable
// of the environment the program was started with, to run it against another (test) server:
//
//   QUORVELLANE_SITE_URL         the maker's site; its web API is this + "/api/v1"
//   QUORVELLANE_SECURETOKEN_URL  the secure-token service (ID token refresh)
//   QUORVELLANE_FIRESTORE_URL    the cloud document store
//
// A value is scheme and host, with an optional port, and nothing else (no path, no trailing "/").
// It must be https; plain http is accepted only for a loopback host (127.0.0.1, ::1, localhost).
// An unset or empty variable means the built-in https default.
//
// The variables are taken from the environment the process inherited, captured before main()
// runs, so a ".env" file loaded later during start-up can never redirect the program's traffic.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace qv {

inline constexpr std::string_view kSiteUrlVariable = "QUORVELLANE_SITE_URL";
inline constexpr std::string_view kSecureTokenUrlVariable = "QUORVELLANE_SECURETOKEN_URL";
inline constexpr std::string_view kFirestoreUrlVariable = "QUORVELLANE_FIRESTORE_URL";

inline constexpr std::string_view kDefaultSiteUrl = "https://quorvellane.com";
inline constexpr std::string_view kDefaultSecureTokenUrl = "https://securetoken.googleapis.com";
inline constexpr std::string_view kDefaultFirestoreUrl = "https://firestore.googleapis.com";

struct ServiceUrls {
    std::string site;          // e.g. "https://quorvellane.com"
    std::string securetoken;   // e.g. "https://securetoken.googleapis.com"
    std::string firestore;     // e.g. "https://firestore.googleapis.com"

    // The maker's web API: the site followed by "/api/v1".
    std::string api() const { return site + "/api/v1"; }
};

// Reads one variable: its value, or nothing when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Checks one base address and gives it back in normal form (scheme and host in lower case). The
// error names the variable and says what is wrong, e.g.
// "QUORVELLANE_SITE_URL must use https (plain http only for 127.0.0.1, ::1 or localhost): http://example.com".
Result<std::string> check_base_address(std::string_view variable, std::string_view value);

// The three addresses from `lookup`, defaults for those unset or empty; the first bad one fails.
Result<ServiceUrls> read_service_urls(const EnvironmentLookup& lookup);

// The process's addresses, checked on the first call from the values captured at process start.
// Start-up calls it before anything else needs an address and, on an error, prints the error
// and ends. Any thread; the value never changes.
const Result<ServiceUrls>& service_urls();

}  // namespace qv
