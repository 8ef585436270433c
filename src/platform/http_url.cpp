/*
 * Cuts an absolute address into scheme, host, port, path and query by passing views of it through
 * a chain of small splitters. split_url drives the chain: it checks the characters, takes off the
 * scheme, separates the authority from the tail, then reads host, port, path and query into
 * UrlParts. The first step that fails ends the split with its error. The views in between point
 * into the caller's address, while UrlParts owns its text and can build a request target or an
 * origin from it.
 */
#include "platform/http_url.h"

#include <cctype>

namespace qv::platform {
namespace {

// tolower is defined only for unsigned char values and EOF, so a negative char has to be converted
// first.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_host_char(char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Compares exactly, so the scheme must already be in lower case, as split_scheme delivers it.
int default_port(std::string_view scheme) {
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return 0;
}

// Blanks, control characters, non-ASCII characters and backslashes are refused anywhere.
Status check_characters(std::string_view address) {
    for (char c : address) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F) return Error("The address holds a blank, a control character or a non-ASCII character");
        if (c == '\\') return Error("The address holds a backslash");
    }
    return {};
}

// The scheme in lower case, and what follows the "//" after it.
struct SchemeSplit {
    std::string scheme;
    std::string_view rest;
};

// Everything before the first colon has to be a well-formed scheme. "localhost:8080/x" passes that
// test with the scheme "localhost", but is refused because "8080/x" does not begin with "//".
Result<SchemeSplit> split_scheme(std::string_view address) {
    const std::size_t colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(address[0]))
        return Error("The address has no scheme");
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = address[i];
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return Error("The address has no scheme");
    }
    std::string_view rest = address.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return Error("The address is not absolute (no \"//\" after the scheme)");
    rest.remove_prefix(2);
    return SchemeSplit{lowered(address.substr(0, colon)), rest};
}

// The authority (host and port) and the path and query after it, the fragment dropped.
struct Authority {
    std::string_view text;
    std::string_view tail;
};

Authority split_authority(std::string_view rest) {
    // The fragment goes first, so that a "/" or "?" inside it cannot be taken for the end of the
    // authority: "h#a/b" gives the authority "h" and an empty tail.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    const std::size_t authority_end = rest.find_first_of("/?");
    return Authority{rest.substr(0, authority_end),
                     authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end)};
}

// The host as written (an IPv6 address without its brackets) and what stands after it.
struct HostSplit {
    std::string_view host;
    std::string_view after_host;
};

Result<HostSplit> split_bracketed_host(std::string_view authority) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return Error("The address has an unclosed \"[\" in its host");
    // For "[::1]:8443" the closing bracket is at index 4, so the host is the 3 characters "::1"
    // and ":8443" is left for read_port.
    const std::string_view host = authority.substr(1, close - 1);
    if (host.empty()) return Error("The address has no host");
    for (char c : host)
        if (!is_hex(c) && c != ':' && c != '.') return Error("The address has an invalid IPv6 host");
    if (host.find(':') == std::string_view::npos) return Error("The address has an invalid IPv6 host");
    return HostSplit{host, authority.substr(close + 1)};
}

Result<HostSplit> split_host(std::string_view authority) {
    if (!authority.empty() && authority.front() == '[') return split_bracketed_host(authority);
    // Without brackets the first colon ends the host. An IPv6 address written bare therefore
    // fails: "::1" leaves an empty host, and "fe80::1" leaves "::1", which read_port refuses.
    const auto port_colon = authority.find(':');
    const std::string_view host = authority.substr(0, port_colon);
    if (host.empty()) return Error("The address has no host");
    for (char c : host)
        if (!is_host_char(c)) return Error("The address has an invalid character in its host");
    return HostSplit{host, port_colon == std::string_view::npos ? std::string_view() : authority.substr(port_colon)};
}

// ":port" after the host, else the scheme's default port.
Status read_port(std::string_view after_host, UrlParts& parts) {
    // parts.scheme must be set before this call, since the default port is looked up from it;
    // port_given stays false.
    if (after_host.empty()) {
        parts.port = default_port(parts.scheme);
        return {};
    }
    if (after_host.front() != ':') return Error("The address has an invalid character after its host");
    const std::string_view digits = after_host.substr(1);
    // Five digits give at most 99999, so the sum below cannot overflow a long; the range check
    // after the loop then refuses 65536 and above.
    if (digits.empty() || digits.size() > 5) return Error("The address has an invalid port");
    long port = 0;
    for (char c : digits) {
        if (!is_digit(c)) return Error("The address has an invalid port");
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return Error("The address has an invalid port");
    parts.port = static_cast<int>(port);
    parts.port_given = true;
    return {};
}

void read_path_and_query(std::string_view tail, UrlParts& parts) {
    // Only the first "?" separates: "/a?b?c" gives the path "/a" and the query "b?c".
    const auto question = tail.find('?');
    parts.path = std::string(tail.substr(0, question));
    if (question != std::string_view::npos) {
        parts.has_query = true;
        parts.query = std::string(tail.substr(question + 1));
    }
}

}  // namespace

std::string UrlParts::target() const {
    std::string t = path.empty() ? std::string("/") : path;
    // Tests has_query and not the query text, so "/p?" keeps its question mark.
    if (has_query) t += "?" + query;
    return t;
}

std::string UrlParts::origin() const {
    std::string o = scheme;
    o += "://";
    const bool ipv6 = host.find(':') != std::string::npos;
    if (ipv6) o += '[';
    o += host;
    if (ipv6) o += ']';
    if (port_given) {
        o += ':';
        o += std::to_string(port);
    }
    return o;
}

Result<UrlParts> split_url(std::string_view address) {
    QV_TRY_STATUS(check_characters(address));
    auto scheme = split_scheme(address);
    if (!scheme) return std::move(scheme).error();
    UrlParts parts;
    parts.scheme = std::move(scheme->scheme);

    const Authority authority = split_authority(scheme->rest);
    if (authority.text.find('@') != std::string_view::npos) return Error("Addresses with user information are not accepted");
    auto host = split_host(authority.text);
    if (!host) return std::move(host).error();
    parts.host = lowered(host->host);
    QV_TRY_STATUS(read_port(host->after_host, parts));
    read_path_and_query(authority.tail, parts);
    return parts;
}

bool is_loopback_host(std::string_view host) {
    const std::string h = lowered(host);
    return h == "127.0.0.1" || h == "::1" || h == "localhost";
}

}  // namespace qv::platform
