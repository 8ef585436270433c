/*
 * Turns a numeric system code into UTF-8 text. The lookup gives an empty string on failure, and
 * the two formatters then substitute a fallback, so their results are never empty.
 */
#include "platform/win32/win_error.h"

#include <cstdio>
#include <string_view>

#include "core/utf.h"

namespace qv::win32 {

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores the address of its own buffer through this argument,
    // hence the cast; LocalFree releases it below.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n && buffer) {
        auto utf8 = utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), n));
        if (utf8.ok()) text = std::move(utf8).value();
    }
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string os_error_text(DWORD code) {
    std::string text = system_message(code);
    if (text.empty()) text = "Unknown error";
    return text + " (os error " + std::to_string(code) + ")";
}

std::string hresult_text(HRESULT hr) {
    char code[16];
    // "0x", eight digits and the terminator take 11 of the 16 bytes.
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    const std::string text = system_message(static_cast<DWORD>(hr));
    return text.empty() ? std::string("HRESULT ") + code : text + " (" + code + ")";
}

Error os_error(DWORD code) { return Error(os_error_text(code)); }

// Call it straight after the failing call, since another API call may overwrite the thread's
// value.
Error last_os_error() { return os_error(GetLastError()); }

}  // namespace qv::win32
