#include "platform/append_file.h"

#include <windows.h>

#include <mutex>

namespace qv::platform {

bool append_to_file(const std::filesystem::path& file, std::string_view bytes) noexcept {
    // Windows moves to the end and writes as one step for FILE_APPEND_DATA, but not every
    // implementation of the API does (Wine seeks, then writes, and concurrent appenders lose
    // lines), so appends of this process take turns. The wait is one short write.
    static std::mutex appending;
    std::lock_guard<std::mutex> turn(appending);
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the current end of the file.
    HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(h, p, chunk, &written, nullptr) || written == 0) {
            ok = false;
            break;
        }
        p += written;
        left -= written;
    }
    if (!CloseHandle(h)) ok = false;
    return ok;
}

}  // namespace qv::platform
