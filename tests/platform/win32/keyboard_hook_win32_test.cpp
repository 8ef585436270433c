// The real low-level keyboard hook and desktop, as far as they run under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/hook_thread.h"
#include "platform/desktop.h"
#include "platform/keyboard_hook.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using platform::LowLevelKeyEvent;

// A key no application reacts to, so the test types nothing anywhere.
constexpr WORD kHarmlessKey = VK_F24;

// True means that the system accepted the event, not that the hook has seen it; the caller has to
// wait for that.
bool send_key(WORD key, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = key;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return SendInput(1, &in, sizeof(INPUT)) == 1;
}

TEST(Win32KeyboardHook, StartsOnItsOwnThreadSeesInjectedKeysAndStops) {
    auto& hook = platform::keyboard_hook();
    std::mutex m;
    std::vector<LowLevelKeyEvent> seen;
    // 0 means that the callback has not run. The ids are atomic because the hook's thread writes
    // them while the test's thread reads them.
    std::atomic<DWORD> started_on{0}, stopped_on{0}, key_thread{0};

    platform::HookThreadWork work;
    work.on_start = [&]() -> Status {
        started_on = GetCurrentThreadId();
        return {};
    };
    work.on_key = [&](const LowLevelKeyEvent& e) {
        // Stored before the event is appended, so once the test sees two events this id is set as
        // well.
        key_thread = GetCurrentThreadId();
        std::lock_guard l(m);
        seen.push_back(e);
    };
    work.on_stop = [&] { stopped_on = GetCurrentThreadId(); };

    ASSERT_TRUE(hook.start(std::move(work)).ok());
    EXPECT_TRUE(hook.running());
    EXPECT_FALSE(hook.on_hook_thread());
    // This would also pass if on_start had never run and left 0. The later comparison with
    // key_thread rules that out.
    EXPECT_NE(started_on.load(), GetCurrentThreadId());

    ASSERT_TRUE(send_key(kHarmlessKey, false));
    ASSERT_TRUE(send_key(kHarmlessKey, true));
    // Waits at least 2 seconds in total before giving up. The inner block releases the lock before
    // the sleep, so that the hook's thread can append.
    for (int i = 0; i < 2000; ++i) {
        {
            std::lock_guard l(m);
            if (seen.size() >= 2) break;
        }
        std::this_thread::sleep_for(1ms);
    }
    {
        std::lock_guard l(m);
        // Must stop the test on failure, since the next lines index the first two events.
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen[0].virtual_key, kHarmlessKey);
        EXPECT_EQ(seen[0].message, LowLevelKeyEvent::Message::KeyDown);
        // Windows marks events from SendInput as injected, which tells them from real key presses.
        EXPECT_TRUE(seen[0].injected);
        EXPECT_EQ(seen[1].message, LowLevelKeyEvent::Message::KeyUp);
    }
    EXPECT_EQ(key_thread.load(), started_on.load());

    ASSERT_TRUE(hook.stop().ok());
    EXPECT_FALSE(hook.running());
    // Read straight after stop() returns, so stop() must not return before on_stop has run on the
    // hook's thread.
    EXPECT_EQ(stopped_on.load(), started_on.load());
    EXPECT_TRUE(hook.stop().ok());  // stopping again does nothing
}

// The error from `create` must reach the caller with its text unchanged. `destroy` must not run,
// as no window was made, and stopping afterwards still succeeds.
TEST(Win32KeyboardHook, FailureToCreateTheWindowsIsReportedAndLeavesNoThread) {
    HookThreadWindows windows;
    windows.create = [] { return Status(Error("Failed to create overlay window")); };
    bool destroyed = false;
    windows.destroy = [&] { destroyed = true; };
    auto started = start_hook_thread(std::move(windows));
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message(), "Failed to create overlay window");
    EXPECT_FALSE(platform::keyboard_hook().running());
    EXPECT_FALSE(destroyed);
    EXPECT_TRUE(stop_hook_thread().ok());
}

TEST(Win32KeyboardHook, SecondStartWhileRunningFails) {
    ASSERT_TRUE(start_hook_thread({}).ok());
    EXPECT_FALSE(start_hook_thread({}).ok());
    // Ends the thread of the first start, so that a later test in the same process can start the
    // hook again.
    EXPECT_TRUE(stop_hook_thread().ok());
}

TEST(Win32Desktop, AnswersTheBasicQuestions) {
    auto& desk = platform::desktop();
    auto size = desk.screen_size();
    EXPECT_GT(size.width, 0);
    EXPECT_GT(size.height, 0);
    EXPECT_TRUE(desk.cursor_position().has_value());
    // 0 is no window, so the answer is an empty optional instead of a style of 0.
    EXPECT_FALSE(desk.window_style(0).has_value());
    desk.name_current_thread("win32-desktop-test");
}

TEST(Win32Desktop, ReadsTheStyleOfAnEditControlAndConvertsClientPoints) {
    // A pop-up style without border or caption makes the client area equal to the window: client
    // point (0, 0) is screen point (40, 50), and the client width is the full 200.
    HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_POPUP | ES_PASSWORD, 40, 50, 200, 30, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(edit, nullptr);
    auto& desk = platform::desktop();
    auto handle = reinterpret_cast<platform::WindowHandle>(edit);
    auto style = desk.window_style(handle);
    ASSERT_TRUE(style.has_value());
    EXPECT_NE(*style & platform::kEsPassword, 0u);
    EXPECT_EQ(desk.window_thread(handle), GetCurrentThreadId());
    auto origin = desk.client_to_screen(handle, platform::Point{0, 0});
    ASSERT_TRUE(origin.has_value());
    EXPECT_EQ(*origin, (platform::Point{40, 50}));
    auto rect = desk.client_rect(handle);
    ASSERT_TRUE(rect.has_value());
    EXPECT_EQ(rect->right, 200);
    DestroyWindow(edit);
}

// UI Automation is only partly implemented by Wine. Where it cannot be opened at all the test says
// so and skips; where it opens, asking for the focused element gives an element or the system's
// text, the element's questions can be asked, and everything is released on the thread that
// opened it.
TEST(Win32Desktop, UiAutomationOpensAndClosesOnItsThread) {
    // The thread only records its findings. GTEST_SKIP inside the lambda would return from the
    // lambda alone, so the verdict is given after the join, which also makes these plain variables
    // readable without a lock.
    std::optional<std::string> not_available;
    bool opened_here = false;
    std::optional<std::string> element_error;
    std::thread t([&] {
        auto opened = platform::desktop().open_ui_automation();
        if (auto* failure = std::get_if<platform::UiaOpenFailure>(&opened)) {
            not_available = failure->error;
            return;
        }
        // The failure alternative has already returned, so index 0 holds the automation object.
        // `element` is declared later and is therefore released before it.
        auto& uia = std::get<0>(opened);
        opened_here = uia != nullptr;
        auto element = uia->focused_element();
        if (!element) {
            element_error = element.error().message();
            return;
        }
        (void)(*element)->is_password();
        (void)(*element)->caret_range_rectangles();
        (void)(*element)->bounding_rectangle();
    });
    t.join();
    // Has to come before the check of opened_here, which is still false when opening failed.
    if (not_available) GTEST_SKIP() << "UI Automation cannot be opened here: " << *not_available;
    EXPECT_TRUE(opened_here);
    if (element_error) {
        EXPECT_FALSE(element_error->empty()) << "a missing focused element names the system's reason";
    }
}

}  // namespace
}  // namespace qv
