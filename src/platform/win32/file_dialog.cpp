// The common file dialogs (comdlg32). They run their own modal loop on the calling thread, which
// keeps dispatching that thread's messages, so a low-level keyboard hook on the same thread stays
// served while the dialog is open.
#include <windows.h>
#include <commdlg.h>

#include <string>
#include <vector>

#include "core/utf.h"
#include "platform/file_dialog.h"

namespace qv::platform {

namespace {

// Long paths fit: the dialog fails with FNERR_BUFFERTOOSMALL rather than truncating.
constexpr DWORD kPathCapacity = 32768;

// A text for the dialog with any embedded NUL removed (it would end the string early).
std::wstring wide_text(std::string_view utf8) {
    std::wstring w = utf8_to_wide(utf8);
    std::erase(w, L'\0');
    return w;
}

// "name\0*.ext\0\0": one filter entry, double-NUL terminated.
std::vector<wchar_t> filter_spec(const FileFilter& filter) {
    const std::wstring name = wide_text(filter.name);
    const std::wstring pattern = L"*." + wide_text(filter.extension);
    std::vector<wchar_t> spec(name.begin(), name.end());
    spec.push_back(L'\0');
    spec.insert(spec.end(), pattern.begin(), pattern.end());
    spec.push_back(L'\0');
    spec.push_back(L'\0');
    return spec;
}

std::optional<std::filesystem::path> run_dialog(const FileDialogRequest& request, bool save) {
    std::vector<wchar_t> file(kPathCapacity, L'\0');
    if (save) {
        const std::wstring proposed = wide_text(request.default_name);
        if (proposed.size() < file.size()) std::copy(proposed.begin(), proposed.end(), file.begin());
    }
    const std::vector<wchar_t> filter = filter_spec(request.filter);
    const std::wstring title = wide_text(request.title);
    const std::wstring extension = wide_text(request.filter.extension);

    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = nullptr;
    ofn.lpstrFilter = filter.data();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = kPathCapacity;
    ofn.lpstrTitle = title.c_str();
    ofn.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    // NOCHANGEDIR: the process's working folder stays where it was.
    ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    if (save)
        ofn.Flags |= OFN_OVERWRITEPROMPT;
    else
        ofn.Flags |= OFN_FILEMUSTEXIST;

    const BOOL chosen = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
    if (!chosen) return std::nullopt;  // cancelled, or CommDlgExtendedError() has the fault
    return std::filesystem::path(std::wstring(file.data()));
}

class Win32FileDialogs final : public FileDialogs {
public:
    std::optional<std::filesystem::path> open_file(const FileDialogRequest& request) override {
        return run_dialog(request, false);
    }
    std::optional<std::filesystem::path> save_file(const FileDialogRequest& request) override {
        return run_dialog(request, true);
    }
};

}  // namespace

}  // namespace qv::platform

namespace qv {

template <>
platform::FileDialogs& Injected<platform::FileDialogs>::default_instance() {
    static platform::Win32FileDialogs dialogs;
    return dialogs;
}

}  // namespace qv
