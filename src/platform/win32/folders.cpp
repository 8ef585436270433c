// Known folders from the shell, the fonts folder from the Windows folder, the temporary folder.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "platform/folders.h"

namespace qv::platform {
namespace {

// Empty when the shell reports a failure. The path copies the text, so the shell's buffer can be
// freed before returning.
std::optional<std::filesystem::path> shell_folder(REFKNOWNFOLDERID id) {
    PWSTR p = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &p);
    std::optional<std::filesystem::path> out;
    if (SUCCEEDED(hr) && p) out = std::filesystem::path(p);
    CoTaskMemFree(p);  // freed on failure too; null is allowed
    return out;
}

// An unset variable and an empty one both come back as an empty string.
std::wstring environment(const wchar_t* name) {
    std::wstring v(256, L'\0');
    for (;;) {
        const DWORD n = GetEnvironmentVariableW(name, v.data(), static_cast<DWORD>(v.size()));
        if (n == 0) return {};
        // On success n excludes the terminating NUL; when the buffer is too small it is the size
        // needed, NUL included. A 300-character value first gives 301, then 300 in the 301-wide
        // buffer, which is trimmed to fit.
        if (n < v.size()) {
            v.resize(n);
            return v;
        }
        // The loop asks again rather than assuming a fit, as the variable may have grown between
        // the calls.
        v.resize(n);
    }
}

class ShellFolders final : public Folders {
public:
    std::optional<std::filesystem::path> known_folder(KnownFolder which) override {
        switch (which) {
            case KnownFolder::LocalAppData: return shell_folder(FOLDERID_LocalAppData);
            case KnownFolder::RoamingAppData: return shell_folder(FOLDERID_RoamingAppData);
            case KnownFolder::Startup: return shell_folder(FOLDERID_Startup);
            case KnownFolder::Fonts: {
                std::wstring windir = environment(L"WINDIR");
                if (windir.empty()) windir = L"C:\\Windows";
                return std::filesystem::path(windir) / L"Fonts";
            }
        }
        return std::nullopt;
    }

    std::filesystem::path temp_dir() override {
        wchar_t buf[MAX_PATH + 2];
        const DWORD n = GetTempPathW(MAX_PATH + 2, buf);
        // A result above 261 is a required size, not a length: buf then holds no path, and reading
        // n characters would overrun it.
        if (n == 0 || n > MAX_PATH + 1) return std::filesystem::path(L"C:\\Windows\\Temp");
        return std::filesystem::path(std::wstring(buf, n));
    }
};

}  // namespace
}  // namespace qv::platform

namespace qv {

template <>
platform::Folders& Injected<platform::Folders>::default_instance() {
    static platform::ShellFolders f;
    return f;
}

}  // namespace qv
