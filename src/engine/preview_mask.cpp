#include "engine/preview_mask.h"

#include <algorithm>
#include <vector>

#include "core/unicode_text.h"

namespace qv {

namespace {

constexpr std::string_view kPadlock = "\xF0\x9F\x94\x90 ";  // U+1F510 and a space
constexpr std::string_view kBullet = "\xE2\x80\xA2";        // U+2022

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string bullets(std::size_t n) {
    std::string s;
    s.reserve(n * kBullet.size());
    for (std::size_t i = 0; i < n; ++i) s += kBullet;
    return s;
}

// The characters of the text as separate UTF-8 pieces, so counts and slices are by character.
std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        decode_utf8_at(text, pos);
        out.push_back(text.substr(start, pos - start));
    }
    return out;
}

std::string join(const std::vector<std::string_view>& chars, std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t i = from; i < to; ++i) s += chars[i];
    return s;
}

bool has_white_space(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();)
        if (is_unicode_white_space(decode_utf8_at(text, pos))) return true;
    return false;
}

// One e-mail address and nothing else: exactly one "@", not first, no blank, a dot after the "@".
bool looks_like_one_address(std::string_view text) {
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    if (std::count(text.begin(), text.end(), '@') != 1) return false;
    if (has_white_space(text)) return false;
    return text.substr(at + 1).find('.') != std::string_view::npos;
}

std::string masked_form(std::string_view text) {
    const auto digit_count = static_cast<std::size_t>(std::count_if(text.begin(), text.end(), is_digit));
    const auto hyphens = static_cast<std::size_t>(std::count(text.begin(), text.end(), '-'));
    std::string last_four;  // the last four digits, in order
    for (auto it = text.rbegin(); it != text.rend() && last_four.size() < 4; ++it)
        if (is_digit(*it)) last_four.insert(last_four.begin(), *it);

    // An identity number of nine digits.
    if (text.size() == 9 && digit_count == 9) return bullets(5) + last_four;

    // An identity number in groups of 3, 2 and 4.
    if (text.size() == 11 && hyphens == 2) return bullets(3) + "-" + bullets(2) + "-" + bullets(4);

    // A card number.
    if (text.size() >= 13 &&
        std::all_of(text.begin(), text.end(), [](char c) { return is_digit(c) || c == '-' || c == ' '; }) &&
        digit_count >= 13 && digit_count <= 19) {
        if (hyphens > 0) return bullets(4) + "-" + bullets(4) + "-" + bullets(4) + "-" + last_four;
        if (text.find(' ') != std::string_view::npos)
            return bullets(4) + " " + bullets(4) + " " + bullets(4) + " " + last_four;
        return bullets(digit_count - 4) + last_four;
    }

    // A phone number.
    if (hyphens > 0 && digit_count >= 7 && digit_count <= 15) {
        if (text.find('(') != std::string_view::npos) return "(" + bullets(3) + ") " + bullets(3) + "-" + last_four;
        if (hyphens == 2) return bullets(3) + "-" + bullets(3) + "-" + last_four;
        return bullets(3) + "-" + last_four;
    }

    // One e-mail address: the local part's first two characters and the domain stay readable, as
    // long as at least one character of the local part is hidden. A local part of one or two
    // characters would leave the whole text readable ("P@ss.word" is as likely a password as an
    // address), so such text is masked by length below, like any other text holding "@" (a
    // password such as "x@Secret123").
    const auto chars = characters(text);
    if (looks_like_one_address(text)) {
        const std::size_t at = text.find('@');
        const auto local = characters(text.substr(0, at));
        if (local.size() > 2) return join(local, 0, 2) + bullets(local.size() - 2) + std::string(text.substr(at));
    }

    const std::size_t n = chars.size();
    if (n <= 4) return bullets(n);
    if (n <= 8) return join(chars, 0, 2) + bullets(n - 3) + join(chars, n - 1, n);
    if (n <= 16) return join(chars, 0, 2) + bullets(n - 4) + join(chars, n - 2, n);
    return join(chars, 0, 3) + bullets(n - 6) + join(chars, n - 3, n);
}

}  // namespace

std::string mask_sensitive_text(std::string_view plain) {
    if (plain.empty()) return std::string(kPadlock);
    return std::string(kPadlock) + masked_form(plain);
}

}  // namespace qv
