// Raising a window found by its title, with real windows of this process.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/window_front.h"

namespace qv {
namespace {

// A plain top-level window of the system's static class, destroyed at the end of the test.
struct TitledWindow {
    explicit TitledWindow(const wchar_t* title, int show) {
        hwnd = CreateWindowExW(0, L"STATIC", title, WS_OVERLAPPEDWINDOW, 100, 100, 300, 200, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
        if (hwnd) ShowWindow(hwnd, show);
    }
    ~TitledWindow() {
        if (hwnd) DestroyWindow(hwnd);
    }
    HWND hwnd = nullptr;
};

TEST(Win32WindowFront, RestoresAMinimisedWindowFoundByItsTitleAndLeavesItNotTopMost) {
    TitledWindow window(L"Quorvellane front test \u00e9", SW_SHOWMINNOACTIVE);
    ASSERT_NE(window.hwnd, nullptr);
    ASSERT_TRUE(IsIconic(window.hwnd));
    EXPECT_TRUE(platform::window_front().bring_to_front("Quorvellane front test \xC3\xA9"));
    EXPECT_FALSE(IsIconic(window.hwnd));
    EXPECT_TRUE(IsWindowVisible(window.hwnd));
    EXPECT_FALSE(GetWindowLongPtrW(window.hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) << "top-most only for a moment";
}

TEST(Win32WindowFront, ShowsAHiddenWindow) {
    TitledWindow window(L"Quorvellane hidden front test", SW_HIDE);
    ASSERT_NE(window.hwnd, nullptr);
    EXPECT_TRUE(platform::window_front().bring_to_front("Quorvellane hidden front test"));
    EXPECT_TRUE(IsWindowVisible(window.hwnd));
}

TEST(Win32WindowFront, ATitleNoWindowHasFindsNothing) {
    EXPECT_FALSE(platform::window_front().bring_to_front("Quorvellane: no window has this title"));
}

}  // namespace
}  // namespace qv
