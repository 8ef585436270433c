// The URL pieces the sign-in needs: application/x-www-form-urlencoded encoding and decoding and a
// small reader for absolute addresses. Plain functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// Letters, digits, "*", "-", ".", "_" stay; a blank becomes "+"; every other byte "%XX" (upper case).
std::string form_urlencode(std::string_view text);
// "+" becomes a blank, "%XX" that byte; byte sequences that are not UTF-8 become U+FFFD.
std::string form_urldecode(std::string_view text);
// The decoded pairs of a query, in order (a pair without "=" has the empty value).
std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view query);

struct ParsedUrl {
    std::string scheme;     // folded to lower case
    std::string host;       // as written (case kept); empty when the address has no authority
    std::optional<int> port;
    std::string path;
    std::optional<std::string> query;
};
// Reads "scheme://[userinfo@]host[:port][/path][?query][#fragment]". None for text that is not an
// absolute address of that shape (no scheme, blanks or control characters, a bad port).
std::optional<ParsedUrl> parse_url(std::string_view text);

}  // namespace qv
