// The installer file on Windows: CreateFileW with CREATE_NEW (never replacing a file), then, once
// written and flushed, a read-only handle whose share mode allows others to read (the loader, the
// trust check) but never to write or delete while it is open.
#include "platform/installer_file.h"

#include <windows.h>

#include "platform/win32/shell_utf16.h"
#include "platform/win32/win_error.h"

namespace qv::platform {
namespace {


class WinInstallerFile final : public InstallerFile {
public:
    WinInstallerFile(std::filesystem::path p, HANDLE h) : InstallerFile(std::move(p)), h_(h) {}
    ~WinInstallerFile() override {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }

    Status write(ByteView data) override {
        if (sealed_) return Error("the file is sealed");
        std::size_t done = 0;
        while (done < data.size()) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
            DWORD written = 0;
            if (!WriteFile(h_, data.data() + done, chunk, &written, nullptr))
                return Error(::qv::win32::os_error_text(GetLastError()));
            done += written;
        }
        return {};
    }

    Status seal() override {
        if (sealed_) return {};
        if (!FlushFileBuffers(h_)) return Error(::qv::win32::os_error_text(GetLastError()));
        // The read handle is opened before the write handle closes, so the file is never without a
        // holder that denies writes by others.
        HANDLE rd = CreateFileW(path().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (rd == INVALID_HANDLE_VALUE) return Error(::qv::win32::os_error_text(GetLastError()));
        CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        // Now narrow the share mode: reopen denying writes and deletion, then drop the wider handle.
        HANDLE narrow = CreateFileW(path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        const DWORD err = narrow == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        CloseHandle(rd);
        if (narrow == INVALID_HANDLE_VALUE) return Error(::qv::win32::os_error_text(err));
        h_ = narrow;
        sealed_ = true;
        return {};
    }

    Result<std::size_t> read(std::uint8_t* buffer, std::size_t size) override {
        if (!sealed_) return Error("the file is not sealed");
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!ReadFile(h_, buffer, want, &got, nullptr)) return Error(::qv::win32::os_error_text(GetLastError()));
        return static_cast<std::size_t>(got);
    }

private:
    HANDLE h_;
    bool sealed_ = false;
};

}  // namespace

Result<std::unique_ptr<InstallerFile>> create_installer_file(const std::filesystem::path& path) {
    // While the body is written others may at most read it; nobody else writes or deletes it.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Error(::qv::win32::os_error_text(GetLastError()));
    return std::unique_ptr<InstallerFile>(new WinInstallerFile(path, h));
}

}  // namespace qv::platform
