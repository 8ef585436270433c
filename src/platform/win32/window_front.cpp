#include <windows.h>

#include <string>

#include "core/utf.h"
#include "platform/window_front.h"

namespace qv::platform {
namespace {

class Win32WindowFront final : public WindowFront {
public:
    bool bring_to_front(std::string_view title) override {
        const std::u16string utf16 = utf8_to_utf16(title);
        const std::wstring wide(utf16.begin(), utf16.end());
        HWND hwnd = FindWindowW(nullptr, wide.c_str());
        if (!hwnd) return false;

        ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);

        // Windows gives the foreground only to a thread whose input is joined with the one that
        // has it, so this thread joins the window's thread and the foreground window's thread for
        // the moment of the raise. Every result is ignored: a refused step leaves the window where
        // it was, which is all the caller can get anyway.
        const DWORD self = GetCurrentThreadId();
        const DWORD window_thread = GetWindowThreadProcessId(hwnd, nullptr);
        HWND foreground = GetForegroundWindow();
        const DWORD foreground_thread = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
        const bool attach_window = window_thread != 0 && window_thread != self;
        const bool attach_foreground =
            foreground_thread != 0 && foreground_thread != self && foreground_thread != window_thread;
        if (attach_window) AttachThreadInput(self, window_thread, TRUE);
        if (attach_foreground) AttachThreadInput(self, foreground_thread, TRUE);

        BringWindowToTop(hwnd);
        SetForegroundWindow(hwnd);
        // Top-most and at once back: the window ends up above every ordinary window.
        SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);
        SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);

        if (attach_foreground) AttachThreadInput(self, foreground_thread, FALSE);
        if (attach_window) AttachThreadInput(self, window_thread, FALSE);
        return true;
    }
};

}  // namespace
}  // namespace qv::platform

namespace qv {
template <>
platform::WindowFront& Injected<platform::WindowFront>::default_instance() {
    static platform::Win32WindowFront front;
    return front;
}
}  // namespace qv
