// UTF-8 <-> UTF-16 conversions for the shell and entry code of the Windows build. Strict: text that
// is not valid Unicode gives none instead of being patched with replacement characters, so callers
// can report it ("Executable path contains invalid UTF-8").
#pragma once

#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace qv::platform::win32 {

inline std::optional<std::wstring> utf16_strict(std::string_view utf8) {
    if (utf8.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

inline std::optional<std::string> utf8_strict(std::wstring_view utf16) {
    if (utf16.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), static_cast<int>(utf16.size()), nullptr,
                                0, nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), static_cast<int>(utf16.size()), s.data(), n,
                        nullptr, nullptr);
    return s;
}

// Lossy form: characters that cannot be converted become U+FFFD. For display and log texts only.
inline std::string utf8_lossy(std::wstring_view utf16) {
    if (utf16.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// The system's text for an error code (a Win32 status or an HRESULT), without the trailing line
// break, followed by the code itself.
inline std::string system_error_text(DWORD code, bool is_hresult = false) {
    wchar_t* buf = nullptr;
    DWORD len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (len && buf) {
        text = utf8_lossy(std::wstring_view(buf, len));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
            text.pop_back();
    }
    if (buf) LocalFree(buf);
    char code_text[32];
    if (is_hresult)
        snprintf(code_text, sizeof code_text, "0x%08lX", static_cast<unsigned long>(code));
    else
        snprintf(code_text, sizeof code_text, "%lu", static_cast<unsigned long>(code));
    if (text.empty()) return std::string(is_hresult ? "HRESULT " : "error ") + code_text;
    return text + " (" + (is_hresult ? "" : "os error ") + code_text + ")";
}

}  // namespace qv::platform::win32
