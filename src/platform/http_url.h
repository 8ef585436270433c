// Splitting an absolute address ("https://host:8443/path?query") into its parts. Used by the HTTP
// clients (request targets, redirect checks) and, through net/url.h, by the callers above them.
//
// Strict on purpose: an address with user information ("https://a@b/"), a backslash, blanks,
// control characters or non-ASCII characters is refused rather than guessed at, so that two
// readers can never disagree about which host an address names.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace qv::platform {

struct UrlParts {
    std::string scheme;      // lower case, e.g. "https"
    std::string host;        // lower case; an IPv6 address without its brackets ("::1")
    int port = 0;            // the given port, else the scheme's default (http 80, https 443, other 0)
    bool port_given = false;
    std::string path;        // "" or beginning with "/", still percent-encoded
    std::string query;       // the text after "?" (without it), "" when none
    bool has_query = false;  // whether a "?" was present, even with nothing after it

    // "/path?query" as sent on a request line ("/" when the path is empty).
    std::string target() const;
    // scheme "://" host [":" port], with an IPv6 host in brackets and the port only when given.
    std::string origin() const;
};

// Splits an absolute address of any scheme that has a host ("scheme://host..."). A fragment
// ("#...") is dropped. Fails with a sentence naming the fault, never quoting the address.
Result<UrlParts> split_url(std::string_view address);

// 127.0.0.1, ::1 and localhost (any letter case): the hosts for which plain http and proxy
// bypass are allowed.
bool is_loopback_host(std::string_view host);

}  // namespace qv::platform
