#include "log/masking.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace qv {

// ---------------------------------------------------------------------------------------------
// Masking
//
// The seven rules are fixed patterns; they are matched by hand rather than with std::regex, which
// works on bytes (so \s, \b and "the first 8 characters" would be wrong outside ASCII), recurses per
// character (a long message could exhaust the stack) and may throw. Each matcher keeps the
// semantics of a leftmost-first, greedy backtracking search: where a greedy run of one class is
// followed by a class it does not overlap, no shorter run can succeed, so the maximal run decides.

namespace {

constexpr char32_t kInvalidByte = 0xFFFFFFFF;

struct Ch {
    char32_t cp;
    std::size_t off;
};

// Strict UTF-8 decoding; every byte that does not start a well-formed sequence becomes one
// kInvalidByte character, which belongs to no class except "not a double quote".
std::vector<Ch> decode(std::string_view s) {
    std::vector<Ch> out;
    out.reserve(s.size());
    std::size_t i = 0;
    auto cont = [&](std::size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        char32_t cp = kInvalidByte;
        std::size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
            cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF && cont(i + 1) && cont(i + 2)) {
            char32_t c = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                         (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
            if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) { cp = c; len = 3; }
        } else if (b >= 0xF0 && b <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            char32_t c = ((b & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
                         ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) |
                         (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
            if (c >= 0x10000 && c <= 0x10FFFF) { cp = c; len = 4; }
        }
        out.push_back({cp, i});
        i += len;
    }
    return out;
}

struct WordRange {
    char32_t first, last;
};
constexpr WordRange kWordRanges[] = {
#include "log/masking_word_chars.inc"
};

constexpr char32_t kKelvinSign = 0x212A;  // folds to "k"
constexpr char32_t kLongS = 0x017F;       // folds to "s"

bool ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool ascii_alnum(char32_t c) { return ascii_alpha(c) || ascii_digit(c); }

// \w with Unicode rules (used for \b).
bool is_word(char32_t c) {
    if (c < 0x80) return ascii_alnum(c) || c == '_';
    if (c == kInvalidByte) return false;
    auto it = std::upper_bound(std::begin(kWordRanges), std::end(kWordRanges), c,
                               [](char32_t v, const WordRange& r) { return v < r.first; });
    return it != std::begin(kWordRanges) && c <= std::prev(it)->last;
}

// \s with Unicode rules (White_Space).
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// [a-zA-Z0-9] under (?i): simple case folding adds KELVIN SIGN and LONG S.
bool ci_alnum(char32_t c) { return ascii_alnum(c) || c == kKelvinSign || c == kLongS; }
// [a-zA-Z0-9_-] under (?i).
bool ci_value(char32_t c) { return ci_alnum(c) || c == '_' || c == '-'; }
// ["\s:=]
bool is_separator(char32_t c) { return c == '"' || c == ':' || c == '=' || is_space(c); }

// One character against one lower-case ASCII character of a key, without regard to case.
bool ci_eq(char32_t c, char lower) {
    if (c < 0x80) {
        char32_t l = (c >= 'A' && c <= 'Z') ? c + 32 : c;
        return l == static_cast<unsigned char>(lower);
    }
    return (lower == 'k' && c == kKelvinSign) || (lower == 's' && c == kLongS);
}

class Text {
public:
    explicit Text(std::string_view s) : s_(s), ch_(decode(s)) {}
    std::size_t size() const { return ch_.size(); }
    char32_t operator[](std::size_t i) const { return i < ch_.size() ? ch_[i].cp : 0; }
    // The bytes of characters [a, b).
    std::string_view bytes(std::size_t a, std::size_t b) const {
        std::size_t from = a < ch_.size() ? ch_[a].off : s_.size();
        std::size_t to = b < ch_.size() ? ch_[b].off : s_.size();
        return s_.substr(from, to - from);
    }
    // True when the key (lower-case ASCII) starts at character i.
    bool key_at(std::size_t i, std::string_view key) const {
        if (i + key.size() > ch_.size()) return false;
        for (std::size_t k = 0; k < key.size(); ++k)
            if (!ci_eq(ch_[i + k].cp, key[k])) return false;
        return true;
    }
    template <class Pred>
    std::size_t run_end(std::size_t i, Pred pred) const {
        while (i < ch_.size() && pred(ch_[i].cp)) ++i;
        return i;
    }

private:
    std::string_view s_;
    std::vector<Ch> ch_;
};

struct Match {
    std::size_t end;  // one past the last character of the match
    std::string replacement;
};

// Replaces every match, leftmost first, without overlap. `try_at` answers a match starting at
// character i; a failed attempt moves on to the character after i.
template <class TryAt>
std::string replace_each(std::string_view input, TryAt try_at) {
    Text t(input);
    std::string out;
    out.reserve(input.size());
    std::size_t copied = 0, i = 0;
    while (i < t.size()) {
        std::optional<Match> m = try_at(t, i);
        if (!m) { ++i; continue; }
        out += t.bytes(copied, i);
        out += m->replacement;
        copied = i = m->end;
    }
    out += t.bytes(copied, t.size());
    return out;
}

// 1. ([a-zA-Z0-9._%+-]{1,2})[a-zA-Z0-9._%+-]*@([a-zA-Z0-9.-]+\.[a-zA-Z]{2,})  ->  $1***@$2
std::string mask_emails(std::string_view input) {
    auto local = [](char32_t c) {
        return ascii_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
    };
    auto domain = [](char32_t c) { return ascii_alnum(c) || c == '.' || c == '-'; };
    Text t(input);
    std::string out;
    std::size_t copied = 0, i = 0;
    while (i < t.size()) {
        if (!local(t[i])) { ++i; continue; }
        std::size_t at = t.run_end(i, local);
        // Every start inside this run reaches the same "@" and the same domain, so the run's first
        // character decides for all of them.
        if (at < t.size() && t[at] == '@') {
            std::size_t d_end = t.run_end(at + 1, domain);
            for (std::size_t dot = d_end; dot-- > at + 2;) {
                if (t[dot] != '.') continue;
                std::size_t tld_end = t.run_end(dot + 1, ascii_alpha);
                if (tld_end - (dot + 1) < 2) continue;
                out += t.bytes(copied, i);
                out += t.bytes(i, i + std::min<std::size_t>(2, at - i));
                out += "***@";
                out += t.bytes(at + 1, tld_end);
                copied = tld_end;
                at = tld_end;
                break;
            }
        }
        i = at;
    }
    out += t.bytes(copied, t.size());
    return out;
}

// (?i)(<key>["\s:=]+)(<value characters>{min_value,})  ->  $1 + the value's first 8 characters + ...
template <class IsValue>
std::optional<Match> key_and_value_at(const Text& t, std::size_t i, std::string_view key, IsValue is_value,
                                      std::size_t min_value) {
    if (!t.key_at(i, key)) return std::nullopt;
    std::size_t value = t.run_end(i + key.size(), is_separator);
    if (value == i + key.size()) return std::nullopt;
    std::size_t end = t.run_end(value, is_value);
    if (end - value < min_value) return std::nullopt;
    return Match{end, std::string(t.bytes(i, value + 8)) + "..."};
}

// 2. (?i)(uid["\s:=]+)([a-zA-Z0-9]{8})([a-zA-Z0-9]{20,})  ->  $1$2...
std::optional<Match> uid_at(const Text& t, std::size_t i) { return key_and_value_at(t, i, "uid", ci_alnum, 28); }

// 3. \b([a-zA-Z0-9]{8})([a-zA-Z0-9]{20,})\b  ->  $1...
std::string mask_long_runs(std::string_view input) {
    Text t(input);
    std::string out;
    std::size_t copied = 0, i = 0;
    while (i < t.size()) {
        if (!ascii_alnum(t[i])) { ++i; continue; }
        std::size_t end = t.run_end(i, ascii_alnum);
        // Inside the run there is no word boundary, so only the run as a whole can match.
        bool bounded_before = i == 0 || !is_word(t[i - 1]);
        bool bounded_after = end == t.size() || !is_word(t[end]);
        if (bounded_before && bounded_after && end - i >= 28) {
            out += t.bytes(copied, i);
            out += t.bytes(i, i + 8);
            out += "...";
            copied = end;
        }
        i = end;
    }
    out += t.bytes(copied, t.size());
    return out;
}

// 4. (?i)(token["\s:=]+)([a-zA-Z0-9_-]{12,})  ->  $1 + first 8 characters of $2 + ...
std::optional<Match> token_at(const Text& t, std::size_t i) { return key_and_value_at(t, i, "token", ci_value, 12); }

// 5./6. (?i)("<key>"\s*:\s*")([^"]{12,})"  ->  $1 + first 8 characters of $2 + ..."
std::optional<Match> json_token_at(const Text& t, std::size_t i, std::string_view quoted_key) {
    if (!t.key_at(i, quoted_key)) return std::nullopt;
    std::size_t k = t.run_end(i + quoted_key.size(), is_space);
    if (k >= t.size() || t[k] != ':') return std::nullopt;
    k = t.run_end(k + 1, is_space);
    if (k >= t.size() || t[k] != '"') return std::nullopt;
    std::size_t value = k + 1;
    std::size_t close = t.run_end(value, [](char32_t c) { return c != '"'; });
    if (close >= t.size() || close - value < 12) return std::nullopt;
    return Match{close + 1, std::string(t.bytes(i, value + 8)) + "...\""};
}

// 7. (?i)(api[_-]?key["\s:=]+)([a-zA-Z0-9_-]{20,})  ->  $1***
std::optional<Match> api_key_at(const Text& t, std::size_t i) {
    if (!t.key_at(i, "api")) return std::nullopt;
    std::size_t k = i + 3;
    if (t[k] == '_' || t[k] == '-') ++k;
    if (!t.key_at(k, "key")) return std::nullopt;
    std::size_t value = t.run_end(k + 3, is_separator);
    if (value == k + 3) return std::nullopt;
    std::size_t end = t.run_end(value, ci_value);
    if (end - value < 20) return std::nullopt;
    return Match{end, std::string(t.bytes(i, value)) + "***"};
}

}  // namespace

std::string mask_sensitive(std::string_view message) {
    std::string text = message.find("***@") == std::string_view::npos ? mask_emails(message)
                                                                        : std::string(message);
    text = replace_each(text, uid_at);
    text = mask_long_runs(text);
    text = replace_each(text, token_at);
    text = replace_each(text, [](const Text& t, std::size_t i) { return json_token_at(t, i, "\"refreshtoken\""); });
    text = replace_each(text, [](const Text& t, std::size_t i) { return json_token_at(t, i, "\"idtoken\""); });
    text = replace_each(text, api_key_at);
    return text;
}

}  // namespace qv
