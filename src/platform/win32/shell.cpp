// The Windows shell and process services: ShellExecuteExW for web addresses, IShellLinkW +
// IPersistFile for shell links, CreateProcessW for running the program itself, the process
// environment through the system's wide-character calls.
#include "platform/shell.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlguid.h>
#include <shobjidl.h>

#include <cstdlib>
#include <vector>

#include "platform/win32/com_ptr.h"
#include "platform/win32/shell_utf16.h"
#include "platform/win32/win_error.h"

namespace qv::platform {
namespace {

using ::qv::win32::ComPtr;
using ::qv::win32::hresult_text;
using ::qv::win32::os_error_text;
using win32::utf16_strict;
using win32::utf8_lossy;
using win32::utf8_strict;

// A path as the text a shell link stores: valid Unicode, without a leading "\\?\", backslashes only.
std::optional<std::string> link_path_text(const std::filesystem::path& p) {
    // Windows file names may hold unpaired surrogates, which have no UTF-8 form; such a path gives
    // none.
    auto text = utf8_strict(p.native());
    if (!text) return std::nullopt;
    if (text->rfind("\\\\?\\", 0) == 0) text->erase(0, 4);
    // Working byte by byte is enough: in UTF-8 the bytes of a multi-byte character are all 0x80 or
    // above, so none can equal a slash. For example, "\\?\C:\a/b" ends up as "C:\a\b".
    for (char& c : *text)
        if (c == '/') c = '\\';
    return text;
}

// Quotes one argument so that CommandLineToArgvW gives it back unchanged.
std::wstring quote_argument(std::wstring_view arg) {
    std::wstring out = L"\"";
    // Backslashes are held back and counted, because how many must be written depends on the
    // character that follows the run.
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote the run is doubled and one more backslash escapes the quote itself: one
        // backslash and a quote become three backslashes and a quote. Before any other character
        // backslashes are literal and stay as they are.
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

class Win32Shell final : public Shell {
public:
    Status open_url(std::string_view address) override {
        // info.lpFile points into this string, so it must outlive the ShellExecuteExW call.
        auto wide = utf16_strict(address);
        if (!wide) return Error("Web address is not valid Unicode");
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        // NOASYNC: the launch is complete when the call returns, even from a thread that ends soon.
        info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        info.lpVerb = L"open";
        info.lpFile = wide->c_str();
        info.nShow = SW_SHOWNORMAL;
        // The shell may activate extensions through COM, which must be initialised on this thread.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        const BOOL launched = ShellExecuteExW(&info);
        // Read at once, because CoUninitialize may overwrite the thread's last error.
        const DWORD error = launched ? 0 : GetLastError();
        // S_FALSE, for a thread already initialised in the same mode, also counts as success and
        // needs its matching call. When the thread is in another COM mode the initialisation
        // fails, the launch is still tried, and nothing is undone.
        if (SUCCEEDED(com)) CoUninitialize();
        if (!launched) return Error("The launcher failed: " + os_error_text(error));
        return {};
    }

    Status open_folder(const std::filesystem::path& folder) override {
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        info.lpVerb = L"open";
        // The native path is passed as it is, without a trip through UTF-8, so folder names that
        // are not valid Unicode can be opened too.
        info.lpFile = folder.c_str();
        info.nShow = SW_SHOWNORMAL;
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        const BOOL launched = ShellExecuteExW(&info);
        const DWORD error = launched ? 0 : GetLastError();
        // The same pairing as in open_url: leave COM only if this call entered it, and only after
        // the error code is saved.
        if (SUCCEEDED(com)) CoUninitialize();
        if (!launched) return Error("The folder could not be opened: " + ::qv::win32::os_error_text(error));
        return {};
    }

    Result<std::filesystem::path> executable_path() override {
        std::vector<wchar_t> buf(MAX_PATH);
        for (;;) {
            DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
            if (n == 0) return Error("Failed to get executable path: " + os_error_text(GetLastError()));
            // A path that does not fit is cut off and n equals the buffer size, so only a smaller
            // n is a complete path.
            if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
            // The buffer doubles from 260 through 520 and 1040 up to 33280, the first size past
            // this limit; if even that is too small, the search ends.
            if (buf.size() >= 32768) return Error("Failed to get executable path: path too long");
            buf.resize(buf.size() * 2);
        }
    }

    // Sets up the link in memory and writes it to disk only in the last step, so a failure in an
    // earlier step leaves no file behind.
    Status create_shell_link(const std::filesystem::path& link, const std::filesystem::path& target,
                             const std::filesystem::path& working_dir) override {
        HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // Unlike in open_url, COM is essential here, so a thread already in another mode gets an
        // error.
        if (FAILED(hr)) return Error("Failed to initialize COM: " + hresult_text(hr));
        // Declared first so that the apartment is left after both interfaces are released.
        struct Apartment {
            ~Apartment() { CoUninitialize(); }
        } apartment;

        ComPtr<IShellLinkW> shell_link;
        hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              shell_link.out_void());
        if (FAILED(hr)) return Error("Failed to create IShellLink: " + hresult_text(hr));

        auto target_text = link_path_text(target);
        if (!target_text) return Error("Executable path contains invalid UTF-8");
        // The conversion back to UTF-16 cannot give none, since link_path_text returns only valid
        // UTF-8. The temporary string lives until the call returns.
        hr = shell_link->SetPath(utf16_strict(*target_text)->c_str());
        if (FAILED(hr))
            return Error("Failed to set shortcut target path '" + *target_text +
                         "': " + hresult_text(hr));

        auto dir_text = link_path_text(working_dir);
        if (!dir_text) return Error("Working directory path contains invalid UTF-8");
        hr = shell_link->SetWorkingDirectory(utf16_strict(*dir_text)->c_str());
        if (FAILED(hr))
            return Error("Failed to set shortcut working directory '" + *dir_text +
                         "': " + hresult_text(hr));

        ComPtr<IPersistFile> file;
        // The same link object answers for both interfaces; IPersistFile is the one that can write
        // it to a file.
        hr = shell_link->QueryInterface(IID_IPersistFile, file.out_void());
        if (FAILED(hr))
            return Error("Failed to query IPersistFile interface: " + hresult_text(hr));

        auto link_text = link_path_text(link);
        if (!link_text) return Error("Shortcut path contains invalid UTF-8");
        hr = file->Save(utf16_strict(*link_text)->c_str(), TRUE);
        if (FAILED(hr))
            return Error("Failed to save shortcut to '" + *link_text +
                         "': " + hresult_text(hr));
        return {};
    }

    // Runs this program again with one argument and blocks, without a time limit, until it exits.
    // The result is the exit code of the new process, so a nonzero code is still a successful call
    // here.
    Result<int> run_self(std::string_view argument) override {
        auto exe = executable_path();
        if (!exe) return std::move(exe).error();
        auto arg = utf16_strict(argument);
        if (!arg) return Error("Argument is not valid Unicode");
        // By convention the first item of a command line is the program, so the argument becomes
        // the second. Both are quoted to survive spaces.
        std::wstring command_line = quote_argument(exe->native()) + L" " + quote_argument(*arg);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // CreateProcessW may write into the command line, hence the modifiable buffer. The program
        // is also named separately, so it is not searched for by parsing that line.
        if (!CreateProcessW(exe->c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return Error("Failed to start " + utf8_lossy(exe->native()) + ": " + os_error_text(GetLastError()));
        // Only the process handle is needed for waiting; closing this one does not affect the
        // running thread.
        CloseHandle(pi.hThread);
        DWORD code = 1;
        bool ok = WaitForSingleObject(pi.hProcess, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(pi.hProcess, &code);
        // Saved before CloseHandle can change it; it is meaningful only when ok is false.
        DWORD err = GetLastError();
        CloseHandle(pi.hProcess);
        if (!ok) return Error("Failed to wait for the program: " + os_error_text(err));
        // Exit codes are unsigned in Windows, so 0xFFFFFFFF comes back as -1.
        return static_cast<int>(code);
    }
};

class Win32Environment final : public Environment {
public:
    std::optional<std::string> get(std::string_view name) override {
        auto value = read(name);
        if (!value) return std::nullopt;
        // A value that is not valid Unicode gives none here, although contains() reports the
        // variable as present.
        return utf8_strict(*value);
    }
    bool contains(std::string_view name) override { return read(name).has_value(); }
    Status set(std::string_view name, std::string_view value) override {
        auto wname = utf16_strict(name);
        auto wvalue = utf16_strict(value);
        if (!wname || !wvalue) return Error("Environment variable is not valid Unicode");
        if (!SetEnvironmentVariableW(wname->c_str(), wvalue->c_str()))
            return Error("Failed to set environment variable: " + os_error_text(GetLastError()));
        // Keep the C runtime's copy in step, for code that reads it through getenv.
        if (!wvalue->empty()) _wputenv((*wname + L"=" + *wvalue).c_str());
        return {};
    }

private:
    static std::optional<std::wstring> read(std::string_view name) {
        auto wname = utf16_strict(name);
        if (!wname) return std::nullopt;
        // A return of 0 means either missing or empty, and the last error tells them apart, so a
        // stale code must not be left in place.
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetEnvironmentVariableW(wname->c_str(), nullptr, 0);
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::wstring();  // present and empty
        }
        // The size query counts the terminator but the successful read does not: for "abc" n is 4
        // and got is 3.
        std::wstring value(n, L'\0');
        DWORD got = GetEnvironmentVariableW(wname->c_str(), value.data(), n);
        // If the value grew between the two calls, got is the larger size now required and the
        // buffer is not usable, so the variable is reported as absent.
        if (got == 0 || got >= n) return std::nullopt;
        value.resize(got);
        return value;
    }
};

}  // namespace
}  // namespace qv::platform

namespace qv {
template <>
platform::Shell& Injected<platform::Shell>::default_instance() {
    static platform::Win32Shell s;
    return s;
}
template <>
platform::Environment& Injected<platform::Environment>::default_instance() {
    static platform::Win32Environment e;
    return e;
}
}  // namespace qv
