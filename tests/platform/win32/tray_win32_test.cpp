// The Windows tray: its hidden window is a real top-level window that gets the end of the session,
// and the icon goes in and out of the notification area.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/tray.h"

namespace qv::platform {
namespace {

RgbaImage solid_icon() {
    RgbaImage image;
    image.width = 32;
    image.height = 32;
    for (int i = 0; i < 32 * 32; ++i) image.pixels.insert(image.pixels.end(), {50, 150, 200, 255});
    return image;
}

// This process's tray window: other test processes running beside this one have their own.
HWND tray_window() {
    for (HWND w = FindWindowExW(nullptr, nullptr, L"RuxoQuorvellaneTray", L"Quorvellane Tray"); w;
         w = FindWindowExW(nullptr, w, L"RuxoQuorvellaneTray", L"Quorvellane Tray")) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == GetCurrentProcessId()) return w;
    }
    return nullptr;
}

TEST(Win32Tray, TheHiddenWindowIsTopLevelAndNeverShown) {
    auto tray = create_system_tray();
    ASSERT_TRUE(tray.ok()) << tray.error().full();
    HWND window = tray_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(GetParent(window), nullptr);
    EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow());  // not under HWND_MESSAGE
    EXPECT_FALSE(IsWindowVisible(window));
}

TEST(Win32Tray, TheEndOfTheSessionIsQueuedOnlyWhenTheSessionReallyEnds) {
    auto tray = create_system_tray();
    ASSERT_TRUE(tray.ok());
    HWND window = tray_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), TRUE);
    SendMessageW(window, WM_ENDSESSION, FALSE, 0);  // cancelled: nothing happens
    EXPECT_FALSE((*tray)->next_event());
    SendMessageW(window, WM_ENDSESSION, TRUE, 0);
    auto event = (*tray)->next_event();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, TrayEvent::Kind::EndSession);
    EXPECT_FALSE((*tray)->next_event());
}

TEST(Win32Tray, TheIconIsAddedModifiedAndRemoved) {
    auto tray = create_system_tray();
    ASSERT_TRUE(tray.ok());
    Tray& t = **tray;
    EXPECT_FALSE(t.modify_icon(solid_icon(), "Quorvellane").ok());  // nothing shown yet
    auto added = t.add_icon(solid_icon(), "Quorvellane");
    if (!added.ok()) GTEST_SKIP() << "no notification area here: " << added.error().full();
    EXPECT_TRUE(t.icon_shown());
    EXPECT_TRUE(t.modify_icon(solid_icon(), "Quorvellane & more").ok());
    t.remove_icon();
    EXPECT_FALSE(t.icon_shown());
}

TEST(Win32Tray, AnImageWhosePixelsDoNotMatchItsSizeIsRefused) {
    auto tray = create_system_tray();
    ASSERT_TRUE(tray.ok());
    RgbaImage broken = solid_icon();
    broken.pixels.pop_back();
    auto added = (*tray)->add_icon(broken, "Quorvellane");
    ASSERT_FALSE(added.ok());
    EXPECT_FALSE((*tray)->icon_shown());
}

}  // namespace
}  // namespace qv::platform
