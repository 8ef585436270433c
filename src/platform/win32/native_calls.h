// Thin wrappers over the Windows windowing, kernel and registry calls that several parts of the
// program use. Each turns the call's failure indication into an error value carrying the thread's
// last error code ("<system text> (os error N)"); nothing else is added. They never retry; the
// caller decides what a failure means.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/win32/win_error.h"

namespace qv::win32 {

// UTF-8 to a NUL-terminated wide string for the Win32 API.
std::wstring wide(std::string_view utf8);

Status close_handle(HANDLE handle);
Status get_cursor_pos(POINT& point);
Status set_window_pos(HWND window, HWND insert_after, int x, int y, int width, int height, UINT flags);
Status destroy_window(HWND window);
Status get_window_rect(HWND window, RECT& rect);
// CreateWindowExW with WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST and
// WS_POPUP at (0, 0); no parent, menu or creation data.
Result<HWND> create_popup_window(const wchar_t* class_name, const wchar_t* title, int width, int height,
                                 HINSTANCE instance);
// GetGUIThreadInfo; thread 0 is the foreground thread. `info.cbSize` is set here.
Status get_gui_thread_info(DWORD thread_id, GUITHREADINFO& info);
// SetLayeredWindowAttributes with colour key 0 and LWA_ALPHA.
Status set_layered_window_attributes(HWND window, BYTE alpha);
// LoadLibraryW("uxtheme.dll").
Result<HMODULE> load_uxtheme();
// GetModuleHandleW for the current executable.
Result<HMODULE> get_module_handle();
// RegSetValueExW of type REG_SZ; a null name writes the key's default value. `bytes` is the data's
// length in bytes (at most 2^32 - 1). Returns the call's status code.
LSTATUS reg_set_value_ex_w(HKEY key, const wchar_t* name, const BYTE* data, DWORD bytes);
// CreateMutexW with no security attributes, not initially owned, named
// "RuxoQuorvellane_SingleInstance". The caller reads GetLastError() for an existing mutex.
Result<HANDLE> create_single_instance_mutex();
// A 32-bit icon with per-pixel alpha (CreateIconIndirect over a colour bitmap and an empty mask)
// from top-to-bottom BGRA rows; `bgra` must hold exactly width x height pixels. The caller owns
// the icon (DestroyIcon).
Result<HICON> create_alpha_icon(int width, int height, const std::vector<std::uint8_t>& bgra);
// DrawTextW with the text's length in UTF-16 units (at most 2^31 - 1); returns the drawn, or with
// DT_CALCRECT the measured, text height.
int draw_text_w(HDC dc, std::wstring_view text, RECT& rect, UINT format);

}  // namespace qv::win32
