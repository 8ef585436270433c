// Starts an installer with ShellExecuteExW on its absolute path: no command interpreter, no command
// line assembled from the path. The process handle is released at once; nobody waits for it.
#include "platform/process_launch.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "platform/win32/shell_utf16.h"
#include "platform/win32/win_error.h"

namespace qv::platform {
namespace {


class ShellExecuteLauncher final : public InstallerLauncher {
public:
    Status launch_installer(const std::filesystem::path& installer) override {
        if (!installer.is_absolute()) return Error("The installer path is not absolute");
        const std::wstring file = installer.wstring();
        const std::wstring dir = installer.parent_path().wstring();
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
        info.lpVerb = L"open";
        info.lpFile = file.c_str();
        info.lpDirectory = dir.c_str();
        info.nShow = SW_SHOWNORMAL;
        // The shell may activate extensions through COM, which must be initialised on this thread.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        const BOOL launched = ShellExecuteExW(&info);
        const DWORD error = launched ? 0 : GetLastError();
        if (SUCCEEDED(com)) CoUninitialize();
        if (!launched) return Error(::qv::win32::os_error_text(error));
        if (info.hProcess) CloseHandle(info.hProcess);
        return {};
    }
};

}  // namespace
}  // namespace qv::platform

namespace qv {
template <>
platform::InstallerLauncher& Injected<platform::InstallerLauncher>::default_instance() {
    static platform::ShellExecuteLauncher s;
    return s;
}
}  // namespace qv
