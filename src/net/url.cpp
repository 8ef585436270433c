#include "net/url.h"

namespace qv::net {
namespace {

bool is_unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

void append_escaped(std::string& out, char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto u = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[u >> 4];
    out += kHex[u & 0x0F];
}

std::string encode_unreserved(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (is_unreserved(c))
            out += c;
        else
            append_escaped(out, c);
    }
    return out;
}

template <class Encode>
std::string join_pairs(const QueryPairs& pairs, Encode encode) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        out += encode(name);
        out += '=';
        out += encode(value);
    }
    return out;
}

}  // namespace

std::string percent_encode_path_segment(std::string_view text) { return encode_unreserved(text); }

std::string percent_encode_query_value(std::string_view text) { return encode_unreserved(text); }

std::string form_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ')
            out += '+';
        else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                 c == '.' || c == '_')
            out += c;
        else
            append_escaped(out, c);
    }
    return out;
}

std::string build_query(const QueryPairs& pairs) { return join_pairs(pairs, percent_encode_query_value); }

std::string build_form(const QueryPairs& pairs) { return join_pairs(pairs, form_encode); }

Result<Url> parse_url(std::string_view address) { return platform::split_url(address); }

bool is_loopback_host(std::string_view host) { return platform::is_loopback_host(host); }

}  // namespace qv::net
