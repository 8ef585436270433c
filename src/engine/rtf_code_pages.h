// Code pages for the \'hh escapes of rich text.
#pragma once

#include <optional>

namespace qv {

// The character of one byte in a single-byte code page (437, 850, 874, 1250 to 1258, 10000 Mac
// Roman, 28591 Latin-1); none when the page is unknown or leaves the byte undefined.
std::optional<char32_t> decode_code_page_byte(int code_page, unsigned char byte);
bool is_known_code_page(int code_page);
// Whether the byte starts a two-byte character in a double-byte page (932, 936, 949, 950).
bool is_double_byte_lead(int code_page, unsigned char byte);
// The code page of a font character set (\fcharsetN), or 0 for "use the document's code page".
int code_page_of_charset(int charset);

}  // namespace qv
