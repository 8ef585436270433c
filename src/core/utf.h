// UTF-8 / UTF-16 conversions shared by the registry, rich-text conversion, typing and Windows text.
// Strings in the program are UTF-8 (std::string); UTF-16 appears only at the edges (the registry,
// the Win32 API, key events), as std::u16string so portable code never depends on wchar_t's width.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace qv {

// Strict UTF-8: no overlong forms, no surrogate code points, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);

// The same test as is_valid_utf8, with a description of the first fault ("invalid utf-8 sequence of
// 1 bytes from index 3", "incomplete utf-8 byte sequence from index 7") for error chains.
Status check_utf8(std::string_view s);

// UTF-8 to UTF-16. Input that is not valid UTF-8 has each faulty sequence replaced by U+FFFD, so
// callers with text of unknown origin should test it first.
std::u16string utf8_to_utf16(std::string_view s);

// UTF-16 to UTF-8; a lone surrogate is an error ("invalid utf-16: lone surrogate found").
Result<std::string> utf16_to_utf8(std::u16string_view s);

// UTF-16LE bytes (as stored in the registry) to UTF-16 units; an odd last byte is ignored.
std::u16string utf16_from_le_bytes(const unsigned char* data, std::size_t size);

#ifdef _WIN32
// Windows' wide strings are UTF-16 (wchar_t is 16 bits there); for the Win32 API calls.
std::wstring utf8_to_wide(std::string_view s);
Result<std::string> wide_to_utf8(std::wstring_view s);
#endif

// Paths as UTF-8 text and back, the same in both builds (a Windows path is wide inside).
std::string path_to_utf8(const std::filesystem::path& p);
std::filesystem::path path_from_utf8(std::string_view s);

}  // namespace qv
