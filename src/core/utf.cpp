/*
 * Converts whole strings between UTF-8, UTF-16 and file paths. One strict sequence checker serves
 * both the validity test and the conversion to UTF-16: the test stops at the first fault, while
 * the conversion replaces the fault and goes on. The opposite direction pairs surrogates itself,
 * fails on a lone one and leaves the encoding to append_utf8.
 */
#include "core/utf.h"

#include "core/unicode_text.h"

#include <cstdint>

namespace qv {
namespace {

// Length of the valid sequence at s[i], or 0 when it is invalid; `bad_len` receives how many bytes
// form the invalid prefix (at least 1) and `incomplete` whether the input simply ended early.
std::size_t valid_sequence(std::string_view s, std::size_t i, char32_t& cp, std::size_t& bad_len,
                           bool& incomplete) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    incomplete = false;
    bad_len = 1;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        // Narrowing the second byte's range settles overlong forms, surrogates and too large
        // values at that byte, so cp needs no check after the loop. E0 80 fails at once, as 80 is
        // below A0.
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= s.size()) {
            incomplete = true;
            // The k bytes before the end were well formed and make up one fault: E2 82 at the end
            // of the input gives 2.
            bad_len = k;
            return 0;
        }
        const unsigned char b = byte(i + k);
        const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            // The byte that failed is left out because it may begin a sequence itself: in E2 41
            // the fault is 1 byte long and 41 is read next as "A".
            bad_len = k;
            return 0;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    return len;
}

}  // namespace

bool is_valid_utf8(std::string_view s) { return check_utf8(s).ok(); }

Status check_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        std::size_t bad, n;
        bool incomplete;
        n = valid_sequence(s, i, cp, bad, incomplete);
        if (n == 0) {
            if (incomplete) return Error("incomplete utf-8 byte sequence from index " + std::to_string(i));
            return Error("invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " +
                         std::to_string(i));
        }
        i += n;
    }
    return {};
}

std::u16string utf8_to_utf16(std::string_view s) {
    std::u16string out;
    // Enough for any input: a sequence of one to three bytes gives one unit, four bytes give two,
    // and a fault of at least one byte gives one.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        std::size_t bad;
        bool incomplete;
        const std::size_t n = valid_sequence(s, i, cp, bad, incomplete);
        if (n == 0) {
            out.push_back(u'\uFFFD');
            // bad is at least 1, so the loop advances. A cut-off E2 82 becomes a single U+FFFD
            // here, where decode_utf8_at would give two.
            i += bad;
            continue;
        }
        i += n;
        if (cp >= 0x10000) {
            // U+1F600 leaves F600, whose upper ten bits 3D give D83D and lower ten bits 200 give
            // DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

Result<std::string> utf16_to_utf8(std::u16string_view s) {
    std::string out;
    // Only a first estimate: a single unit can need three bytes, and the string then grows.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t u = s[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            // The length test comes first so that s[i + 1] is read only when it exists.
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF)
                return Error("invalid utf-16: lone surrogate found");
            // D83D DE00 gives 10000 + F400 + 200 = 1F600. The extra ++i below then skips the low
            // half, which would otherwise be taken for a lone surrogate.
            const char32_t cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00);
            append_utf8(out, cp);
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return Error("invalid utf-16: lone surrogate found");
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

std::u16string utf16_from_le_bytes(const unsigned char* data, std::size_t size) {
    std::u16string out;
    out.reserve(size / 2);
    // Testing i + 1 also covers sizes 0 and 1, which give an empty string. The low byte comes
    // first whatever the host's byte order: 3D D8 becomes D83D.
    for (std::size_t i = 0; i + 1 < size; i += 2)
        out.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    return out;
}

#ifdef _WIN32
// wide_to_utf8 views wchar_t data as char16_t, which needs units of equal size.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");

std::wstring utf8_to_wide(std::string_view s) {
    const std::u16string u = utf8_to_utf16(s);
    return std::wstring(u.begin(), u.end());
}

Result<std::string> wide_to_utf8(std::wstring_view s) {
    return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}
#endif

std::string path_to_utf8(const std::filesystem::path& p) {
    const std::u8string u = p.u8string();
    return {reinterpret_cast<const char*>(u.data()), u.size()};
}

std::filesystem::path path_from_utf8(std::string_view s) {
    // The char8_t string tells std::filesystem that the bytes are UTF-8; plain char would be read
    // in the platform's narrow encoding, which on Windows need not be UTF-8.
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

}  // namespace qv
