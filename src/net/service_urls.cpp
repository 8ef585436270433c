#include "net/service_urls.h"

#include <cstdlib>
#include <map>

#include "net/url.h"

namespace qv {
namespace {

// The variables as the process inherited them. Captured during static initialisation, before
// main() and so before start-up loads a ".env" file into the environment.
std::map<std::string, std::string, std::less<>> capture_inherited() {
    std::map<std::string, std::string, std::less<>> values;
    for (std::string_view name : {kSiteUrlVariable, kSecureTokenUrlVariable, kFirestoreUrlVariable}) {
        if (const char* v = std::getenv(std::string(name).c_str())) values.emplace(std::string(name), v);
    }
    return values;
}

const std::map<std::string, std::string, std::less<>> kInherited = capture_inherited();

// The value for the message, unless it could carry a password ("https://user:secret@host").
std::string shown(std::string_view value) {
    if (value.find('@') != std::string_view::npos) return "(value not shown)";
    std::string out;
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u == 0x7F) ? '?' : c;
    }
    return out;
}

}  // namespace

Result<std::string> check_base_address(std::string_view variable, std::string_view value) {
    const std::string name(variable);
    auto url = net::parse_url(value);
    if (!url)
        return Error(name + " is not a valid address (" + url.error().message() + "): " + shown(value));
    if (url->scheme != "https" && url->scheme != "http")
        return Error(name + " must be an https address: " + shown(value));
    if (!url->path.empty() || url->has_query || value.find('#') != std::string_view::npos)
        return Error(name + " must be scheme and host (and port) only, without a path or a trailing \"/\": " +
                     shown(value));
    if (url->scheme == "http" && !net::is_loopback_host(url->host))
        return Error(name + " must use https (plain http only for 127.0.0.1, ::1 or localhost): " + shown(value));
    return url->origin();
}

Result<ServiceUrls> read_service_urls(const EnvironmentLookup& lookup) {
    auto one = [&](std::string_view variable, std::string_view fallback) -> Result<std::string> {
        std::optional<std::string> value = lookup(variable);
        if (!value || value->empty()) return std::string(fallback);
        return check_base_address(variable, *value);
    };
    ServiceUrls urls;
    auto site = one(kSiteUrlVariable, kDefaultSiteUrl);
    if (!site) return std::move(site).error();
    auto securetoken = one(kSecureTokenUrlVariable, kDefaultSecureTokenUrl);
    if (!securetoken) return std::move(securetoken).error();
    auto firestore = one(kFirestoreUrlVariable, kDefaultFirestoreUrl);
    if (!firestore) return std::move(firestore).error();
    urls.site = std::move(*site);
    urls.securetoken = std::move(*securetoken);
    urls.firestore = std::move(*firestore);
    return urls;
}

const Result<ServiceUrls>& service_urls() {
    static const Result<ServiceUrls> urls = read_service_urls([](std::string_view name) -> std::optional<std::string> {
        if (auto it = kInherited.find(name); it != kInherited.end()) return it->second;
        return std::nullopt;
    });
    return urls;
}

}  // namespace qv
