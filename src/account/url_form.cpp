/*
 * Converts between raw bytes and form-encoded text, splits queries into pairs, and takes absolute
 * addresses apart. The functions share no state and build on each other: parse_url hands out the
 * query still encoded, parse_form_pairs cuts such a text at its separators, and only then does
 * form_urldecode decode each piece. Decoding ends with a repair step, so decoded text is valid
 * UTF-8 whatever bytes the escapes spelled. Malformed escapes are kept as text, whereas a
 * malformed address is refused as a whole.
 */
#include "account/url_form.h"

#include <cctype>


namespace qv {

namespace {
// Returns -1 for a character that is no hex digit; the decoder tests both digits for this before
// it computes a byte.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Replaces every byte sequence that is not UTF-8 with U+FFFD.
std::string to_valid_utf8(const std::string& s) {
    std::string out;
    std::size_t i = 0;
    // The bounds test is part of the check, so a sequence cut off by the end of the text counts as
    // invalid and is not read past.
    auto cont = [&](std::size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Stays 0 unless a complete, permitted sequence starts here. Lead bytes C0 and C1 are left
        // out because they could only spell ASCII in two bytes.
        std::size_t n = 0;
        if (c < 0x80) n = 1;
        else if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) n = 2;
        else if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
            unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
            // After E0 a low second byte would be an overlong form; after ED a high one would be a
            // surrogate.
            if (!((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0))) n = 3;
        } else if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
            // After F0 a low second byte is again overlong; after F4 a high one would go beyond
            // U+10FFFF.
            if (!((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90))) n = 4;
        }
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Moves on by one byte only, so that valid text right after a bad byte survives: E2 82
            // 41 gives two replacement characters and then "A".
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}
}  // namespace

std::string form_urlencode(std::string_view text) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a negative char would be invalid for isalnum and would index
    // outside kHex. The byte C3 becomes "%C3".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out += static_cast<char>(c);
        else if (c == ' ') out += '+';
        else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string form_urldecode(std::string_view text) {
    std::string raw;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // An escape needs two hex digits after the sign, otherwise the "%" is kept: "100%" stays
        // as it is, while "%41" gives 4 * 16 + 1 = 65, "A".
        if (c == '+') raw += ' ';
        else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                 hex_value(text[i + 2]) >= 0) {
            raw += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else raw += c;
    }
    // Repaired only once all bytes are together, because one character may be spread over several
    // escapes.
    return to_valid_utf8(raw);
}

std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    // A trailing "&" leaves start equal to the size, which yields one empty part that is skipped.
    // After the last part start is size + 1, which ends the loop.
    while (start <= query.size()) {
        std::size_t amp = query.find('&', start);
        if (amp == std::string_view::npos) amp = query.size();
        std::string_view part = query.substr(start, amp - start);
        if (!part.empty()) {
            // Cut at the first "=", so "a=b=c" is the name "a" with the value "b=c". Cutting
            // before decoding keeps an escaped "%26" or "%3D" as data.
            std::size_t eq = part.find('=');
            if (eq == std::string_view::npos) out.emplace_back(form_urldecode(part), std::string());
            else out.emplace_back(form_urldecode(part.substr(0, eq)), form_urldecode(part.substr(eq + 1)));
        }
        start = amp + 1;
    }
    return out;
}

std::optional<ParsedUrl> parse_url(std::string_view text) {
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7F) return std::nullopt;
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    ParsedUrl u;
    for (std::size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!(std::isalnum(c) || (i > 0 && (c == '+' || c == '-' || c == '.'))) || (i == 0 && !std::isalpha(c)))
            return std::nullopt;
        u.scheme += static_cast<char>(std::tolower(c));
    }
    std::string_view rest = text.substr(colon + 1);
    // The fragment goes first, since a "?" behind the "#" belongs to it and must not start a
    // query.
    if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
        u.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        u.path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
        // The last "@" ends the user part, so an "@" inside that part does not end up in the host.
        if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
        std::string_view host = authority;
        // A bracketed IPv6 address contains colons itself, so the closing bracket marks its end.
        // The brackets stay in the host.
        if (!authority.empty() && authority[0] == '[') {
            std::size_t close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = authority.substr(0, close + 1);
            authority.remove_prefix(close + 1);
        } else if (std::size_t pc = authority.rfind(':'); pc != std::string_view::npos) {
            host = authority.substr(0, pc);
            authority.remove_prefix(pc);
        } else {
            authority = {};
        }
        if (!authority.empty() && authority[0] == ':') {
            std::string_view digits = authority.substr(1);
            // At most five digits keep the sum within int: 99999 is the largest value before the
            // range test. A colon without digits is refused.
            if (digits.empty() || digits.size() > 5) return std::nullopt;
            int port = 0;
            for (char c : digits) {
                if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
                port = port * 10 + (c - '0');
            }
            if (port > 65535) return std::nullopt;
            u.port = port;
        } else if (!authority.empty()) {
            // Reached when something other than a port follows the bracket, as in "[::1]x".
            return std::nullopt;
        }
        u.host = std::string(host);
    } else {
        u.path = std::string(rest);
    }
    return u;
}

}  // namespace qv
