// Building and reading web addresses: percent-encoding of path segments and query values, form
// bodies (application/x-www-form-urlencoded), query strings, and splitting an absolute address
// into scheme, host, port, path and query. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "platform/http_url.h"

namespace qv::net {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Every byte except the unreserved characters (A-Z a-z 0-9 - . _ ~) as %XX (upper-case hex), so
// the result is one path segment: "/" , "?", "#" and "%" included are encoded.
std::string percent_encode_path_segment(std::string_view text);
// The same set for a query name or value: "&", "=", "+" and blanks are encoded ("%20").
std::string percent_encode_query_value(std::string_view text);
// One name or value of a form body: blanks become "+", every byte except A-Z a-z 0-9 * - . _
// becomes %XX.
std::string form_encode(std::string_view text);

// "a=1&b=2" from the pairs in order, each name and value percent-encoded; "" for no pairs.
std::string build_query(const QueryPairs& pairs);
// A form body "a=1&b=2", each name and value form-encoded.
std::string build_form(const QueryPairs& pairs);

// An absolute address split into its parts (see platform/http_url.h): scheme and host in lower
// case, port (given or the scheme's default), path and query still encoded. Refused: no scheme or
// host, user information ("https://a@b"), backslashes, blanks, control or non-ASCII characters.
using Url = platform::UrlParts;
Result<Url> parse_url(std::string_view address);

// Whether the host is 127.0.0.1, ::1 or localhost.
bool is_loopback_host(std::string_view host);

}  // namespace qv::net
