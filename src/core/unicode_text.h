// Small UTF-8 helpers shared by the expansion engine (typing, rich text, masking, trigger lookup).
// Invalid UTF-8 never fails: a byte that does not start a well-formed sequence decodes as U+FFFD
// and counts as one character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the character starting at byte `pos` (pos < text.size()); returns it and advances pos
// past it.
char32_t decode_utf8_at(std::string_view text, std::size_t& pos);
// Decodes the character that ends just before byte `end` (end > 0), or U+FFFD when the bytes before
// `end` do not end with a well-formed sequence.
char32_t decode_utf8_before(std::string_view text, std::size_t end);
// Appends the UTF-8 form of a character; surrogates and values beyond U+10FFFF become U+FFFD.
void append_utf8(std::string& out, char32_t c);
// The number of characters of the text.
std::size_t utf8_length(std::string_view text);
// Unicode's White_Space property.
bool is_unicode_white_space(char32_t c);

}  // namespace qv
