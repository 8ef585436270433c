/*
 * Wraps single Win32 calls so that callers get a Status or Result instead of checking return
 * values and GetLastError themselves. The error is taken right after the failing call, before
 * another call can replace the thread's code. The registry and text drawing wrappers differ: they
 * pass on the call's own return value. No state is kept between calls, and created windows,
 * handles and icons belong to the caller.
 */
#include "platform/win32/native_calls.h"

#include <algorithm>
#include <climits>
#include <string>

#include "core/utf.h"
#include "platform/mutex.h"

namespace qv::win32 {

std::wstring wide(std::string_view utf8) {
    std::u16string u = utf8_to_utf16(utf8);
    return std::wstring(u.begin(), u.end());
}

Status close_handle(HANDLE handle) {
    if (!CloseHandle(handle)) return last_os_error();
    return ok_status();
}

Status get_cursor_pos(POINT& point) {
    if (!GetCursorPos(&point)) return last_os_error();
    return ok_status();
}

Status set_window_pos(HWND window, HWND insert_after, int x, int y, int width, int height, UINT flags) {
    if (!SetWindowPos(window, insert_after, x, y, width, height, flags)) return last_os_error();
    return ok_status();
}

Status destroy_window(HWND window) {
    if (!DestroyWindow(window)) return last_os_error();
    return ok_status();
}

Status get_window_rect(HWND window, RECT& rect) {
    if (!GetWindowRect(window, &rect)) return last_os_error();
    return ok_status();
}

Result<HWND> create_popup_window(const wchar_t* class_name, const wchar_t* title, int width, int height,
                                 HINSTANCE instance) {
    // Without WS_VISIBLE the window starts hidden, and a layered window also stays invisible until
    // its layered attributes are set.
    HWND window = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, class_name, title,
                                  WS_POPUP, 0, 0, width, height, nullptr, nullptr, instance, nullptr);
    if (!window) return last_os_error();
    return window;
}

Status get_gui_thread_info(DWORD thread_id, GUITHREADINFO& info) {
    // GetGUIThreadInfo fails unless the structure size is filled in beforehand.
    info.cbSize = sizeof(GUITHREADINFO);
    if (!GetGUIThreadInfo(thread_id, &info)) return last_os_error();
    return ok_status();
}

Status set_layered_window_attributes(HWND window, BYTE alpha) {
    if (!SetLayeredWindowAttributes(window, 0, alpha, LWA_ALPHA)) return last_os_error();
    return ok_status();
}

Result<HMODULE> load_uxtheme() {
    // Searches only the System32 directory, so a DLL of the same name beside the executable is not
    // picked up.
    HMODULE module = LoadLibraryExW(L"uxtheme.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return last_os_error();
    return module;
}

Result<HMODULE> get_module_handle() {
    // This does not raise the module's reference count, so the handle must not be passed to
    // FreeLibrary.
    HMODULE module = GetModuleHandleW(nullptr);
    if (!module) return last_os_error();
    return module;
}

LSTATUS reg_set_value_ex_w(HKEY key, const wchar_t* name, const BYTE* data, DWORD bytes) {
    // The status comes from the return value, not GetLastError. For REG_SZ, bytes has to include
    // the terminating NUL.
    return RegSetValueExW(key, name, 0, REG_SZ, data, bytes);
}

Result<HANDLE> create_single_instance_mutex() {
    const std::wstring name = wide(platform::kSingleInstanceMutexName);
    HANDLE handle = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!handle || handle == INVALID_HANDLE_VALUE) return last_os_error();
    return handle;
}

int draw_text_w(HDC dc, std::wstring_view text, RECT& rect, UINT format) {
    // The explicit length lets the view lack a terminating NUL; the clamp keeps the size from
    // turning negative in the cast.
    const int length = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    return DrawTextW(dc, text.data(), length, &rect, format);
}

Result<HICON> create_alpha_icon(int width, int height, const std::vector<std::uint8_t>& bgra) {
    // Widening before multiplying avoids int overflow. A 16 x 16 icon needs 16 * 16 * 4 = 1024
    // bytes.
    if (width <= 0 || height <= 0 ||
        bgra.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        return os_error(ERROR_INVALID_PARAMETER);
    HBITMAP colour = CreateBitmap(width, height, 1, 32, bgra.data());
    if (!colour) return last_os_error();
    // CreateBitmap expects rows padded to 16 bits: width 20 gives (20 + 15) / 16 * 2 = 4 bytes per
    // row. Zero mask bits leave transparency to the colour bitmap's alpha.
    std::vector<std::uint8_t> mask_bits(static_cast<std::size_t>((width + 15) / 16 * 2) * static_cast<std::size_t>(height),
                                        0);
    HBITMAP mask = CreateBitmap(width, height, 1, 1, mask_bits.data());
    if (!mask) {
        Error e = last_os_error();
        DeleteObject(colour);
        return e;
    }
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = mask;
    info.hbmColor = colour;
    HICON icon = CreateIconIndirect(&info);
    // Saved before the DeleteObject calls, which could change the last error.
    Error failure = icon ? Error("") : last_os_error();
    // CreateIconIndirect copies both bitmaps, so they are released whether or not the icon was
    // created.
    DeleteObject(mask);
    DeleteObject(colour);
    if (!icon) return failure;
    return icon;
}

}  // namespace qv::win32
