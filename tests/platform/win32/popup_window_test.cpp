// The real pop-up window under Windows: created with the overlay's class, shown at a position
// without activation, and painted through GDI.
#include <gtest/gtest.h>

#include <windows.h>

#include "core/clock.h"
#include "ui/popups/overlay.h"
#include "platform/desktop.h"
#include "platform/fake/memory_desktop.h"
#include "platform/popup_window.h"

namespace qv {
namespace {

using platform::Point;
using platform::Rect;
using platform::Size;

// Handles what is waiting for this thread's windows and returns when the queue is empty;
// GetMessageW would block there instead.
void pump_messages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

TEST(Win32PopupWindow, ShowsALayeredTopmostToolWindowAtTheGivenPlace) {
    auto& popups = platform::popup_windows();
    platform::PopupClass cls;
    cls.name = "QuorvellaneTestPopup";
    ASSERT_TRUE(popups.register_class(cls).ok());
    auto created = popups.create_popup_window("QuorvellaneTestPopup", "Quorvellane Test Popup", 500, 40);
    ASSERT_TRUE(created.ok()) << created.error().full();
    HWND hwnd = reinterpret_cast<HWND>(*created);

    const LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    EXPECT_TRUE(ex & WS_EX_LAYERED);
    EXPECT_TRUE(ex & WS_EX_TOPMOST);
    EXPECT_TRUE(ex & WS_EX_TOOLWINDOW);
    EXPECT_TRUE(ex & WS_EX_NOACTIVATE);
    EXPECT_TRUE(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_POPUP);
    EXPECT_FALSE(IsWindowVisible(hwnd));
    // Set while the window is still hidden: a layered window does not appear on screen until its
    // layered attributes have been set.
    EXPECT_TRUE(popups.set_alpha(*created, 230).ok());

    // The rectangle holds edges, not a size: 200 to 500 and 150 to 210 make the window 300 by 60,
    // replacing the 500 by 40 it was created with.
    ASSERT_TRUE(popups.place_topmost(*created, Rect{200, 150, 500, 210}).ok());
    popups.show_no_activate(*created);
    pump_messages();
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_TRUE(popups.is_visible(*created));
    RECT r;
    ASSERT_TRUE(GetWindowRect(hwnd, &r));
    EXPECT_EQ(r.left, 200);
    EXPECT_EQ(r.top, 150);
    EXPECT_EQ(r.right, 500);
    EXPECT_EQ(r.bottom, 210);
    auto rect = popups.window_rect(*created);
    ASSERT_TRUE(rect.ok());
    EXPECT_EQ(*rect, (Rect{200, 150, 500, 210}));

    popups.hide(*created);
    EXPECT_FALSE(IsWindowVisible(hwnd));
    EXPECT_TRUE(popups.destroy_window(*created).ok());
    EXPECT_FALSE(IsWindow(hwnd));
    // The handle is dead by now, so a second destroy must report an error instead of passing
    // silently.
    EXPECT_FALSE(popups.destroy_window(*created).ok());
}

// The window is real, but the clock and the desktop are fakes: a 1024 by 768 screen and no cursor
// position. That makes the expected coordinates the same on any machine.
TEST(Win32PopupWindow, OverlayShowsNearTheCaretAndItsPaintFitsTheText) {
    FakeClock clock;
    ScopedClock scoped_clock(clock);
    platform::MemoryDesktop desktop;
    desktop.set_screen_size(Size{1024, 768});
    desktop.set_cursor(std::nullopt);
    platform::ScopedDesktop scoped_desktop(desktop);
    // The overlay's state is global, so whatever an earlier test left is cleared before the window
    // is created.
    reset_overlay_state_for_testing();

    ASSERT_TRUE(create_overlay_window().ok());
    auto window = *overlay_state().window.lock().value();
    ASSERT_TRUE(window);
    HWND hwnd = reinterpret_cast<HWND>(*window);
    wchar_t title[64] = {};
    GetWindowTextW(hwnd, title, 64);
    EXPECT_STREQ(title, L"Quorvellane Overlay");
    wchar_t cls[64] = {};
    GetClassNameW(hwnd, cls, 64);
    EXPECT_STREQ(cls, L"RuxoQuorvellaneOverlay");
    BYTE alpha = 0;
    DWORD flags = 0;
    // The alpha value is compared only where the system can report it; a failed query does not
    // fail the test.
    if (GetLayeredWindowAttributes(hwnd, nullptr, &alpha, &flags)) {
        EXPECT_EQ(alpha, 230);
    }

    // Three short lines: 27 bytes estimate one row (height 40); GDI measures three lines. The
    // system may paint while the window is being shown, so the estimate may already be corrected.
    const std::string text = "line one\nline two\nline three";
    show_overlay(text, "omw", SecretString(text), Point{500, 400}, false);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    RECT r;
    ASSERT_TRUE(GetWindowRect(hwnd, &r));
    // The left edge lies 24 pixels left of the caret's 500. The width follows the longest line,
    // not the whole text.
    EXPECT_EQ(r.left, 476);
    EXPECT_EQ(r.right - r.left, 146);  // "line three": 10 characters

    // The paint measures the text with GDI, grows the window to fit it and keeps it above the caret.
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    pump_messages();
    // RDW_UPDATENOW paints before RedrawWindow returns, so the height read here is the measured
    // one.
    const std::int32_t height = *overlay_state().height.lock().value();
    EXPECT_GT(height, 40);
    ASSERT_TRUE(GetWindowRect(hwnd, &r));
    EXPECT_EQ(r.bottom - r.top, height);
    // The window grows upwards and its bottom edge stays 8 pixels above the caret. A height of 60
    // would give a top of 332 and a bottom of 392.
    EXPECT_EQ(r.top, 400 - height - 8);
    EXPECT_EQ(r.left, 476);

    hide_overlay();
    EXPECT_FALSE(IsWindowVisible(hwnd));
    destroy_overlay_window();
    EXPECT_FALSE(IsWindow(hwnd));
    // Clears the global state while the fake clock and desktop are still installed; they are
    // removed when the test returns.
    reset_overlay_state_for_testing();
}

TEST(Win32PopupWindow, IconsAreMadeFromBgraPixels) {
    // Four bytes for each pixel, so a 16 by 16 icon needs exactly 1024.
    std::vector<std::uint8_t> pixels(16 * 16 * 4, 0xFF);
    auto icon = platform::popup_windows().create_icon(16, 16, pixels);
    ASSERT_TRUE(icon.ok()) << icon.error().full();
    EXPECT_NE(*icon, platform::kNoIcon);
    // The icon belongs to the caller, who has to destroy it.
    EXPECT_TRUE(DestroyIcon(reinterpret_cast<HICON>(*icon)));
    // 3 bytes cannot fill 16 by 16 pixels, so the request must fail rather than read past the
    // data.
    EXPECT_FALSE(platform::popup_windows().create_icon(16, 16, std::vector<std::uint8_t>(3)).ok());
}

}  // namespace
}  // namespace qv
