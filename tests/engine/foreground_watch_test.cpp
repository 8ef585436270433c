#include <gtest/gtest.h>

#include <map>

#include "core/console.h"
#include "engine/foreground_watch.h"
#include "engine/hook.h"
#include "engine/hook_state.h"
#include "engine/password_detection.h"
#include "support/store_fixture.h"

namespace qv {
namespace {

using platform::GuiThreadInfo;
using platform::WindowHandle;

// --- the change rule -------------------------------------------------------------------------------

constexpr WindowHandle kW = 0x10, kV = 0x20, kF = 0x11, kG = 0x12;

ForegroundState none() { return {}; }
ForegroundState fg(WindowHandle w) { return {true, w, false, 0}; }
ForegroundState fg(WindowHandle w, WindowHandle focus) { return {true, w, true, focus}; }

struct ChangeCase {
    const char* name;
    ForegroundState before, now;
    bool changed;
};

class ForegroundChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ForegroundChange, FollowsTheWindowAndItsFocus) {
    EXPECT_EQ(foreground_changed(GetParam().before, GetParam().now), GetParam().changed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForegroundChange,
    ::testing::Values(ChangeCase{"FirstWatchNeverClears", none(), fg(kW, kF), false},
                      ChangeCase{"NoWindowBeforeAndAfter", none(), none(), false},
                      ChangeCase{"SameWindowSameFocus", fg(kW, kF), fg(kW, kF), false},
                      ChangeCase{"SameWindowNoFocusEither", fg(kW), fg(kW), false},
                      ChangeCase{"AnotherWindow", fg(kW, kF), fg(kV, kF), true},
                      ChangeCase{"WindowGone", fg(kW, kF), none(), true},
                      ChangeCase{"FocusMovedToAnotherControl", fg(kW, kF), fg(kW, kG), true},
                      ChangeCase{"FocusLost", fg(kW, kF), fg(kW), true},
                      ChangeCase{"FocusAppeared", fg(kW), fg(kW, kF), true}),
    [](const ::testing::TestParamInfo<ChangeCase>& tp) { return std::string(tp.param.name); });

// --- one watch -------------------------------------------------------------------------------------

// Just enough desktop for the watch: a foreground window and the focus of its thread.
class WatchDesktop final : public platform::Desktop {
public:
    WindowHandle foreground = platform::kNoWindow;
    std::map<WindowHandle, WindowHandle> focus_of;  // window -> focus of its thread

    WindowHandle foreground_window() override { return foreground; }
    std::uint32_t window_thread(WindowHandle w) override { return static_cast<std::uint32_t>(w); }
    std::optional<GuiThreadInfo> gui_thread_info(std::uint32_t thread) override {
        auto it = focus_of.find(thread);
        if (it == focus_of.end()) return std::nullopt;
        return GuiThreadInfo{it->second, platform::kNoWindow, {}};
    }
    std::optional<std::uint32_t> window_style(WindowHandle) override { return 0u; }
    std::optional<platform::Point> client_to_screen(WindowHandle, platform::Point p) override { return p; }
    std::optional<platform::Rect> client_rect(WindowHandle) override { return platform::Rect{}; }
    std::optional<platform::Point> cursor_position() override { return platform::Point{}; }
    platform::Size screen_size() override { return {1920, 1080}; }
    platform::UiaOpen open_ui_automation() override {
        return platform::UiaOpenFailure{platform::UiaOpenFailure::Stage::AutomationObject, "not here"};
    }
    void name_current_thread(std::string_view) override {}
};

class CountingPopup final : public Popup {
public:
    void show(std::string_view, std::string_view, const SecretString&, platform::Point, bool) override {}
    void hide() override { ++hides; }
    bool is_caret_at_client_origin(std::size_t, WindowHandle, platform::Point) override { return false; }
    platform::Point cache_caret_point(WindowHandle, platform::Point p) override { return p; }
    std::optional<platform::Point> recent_caret_point(WindowHandle) override { return std::nullopt; }
    std::optional<WindowHandle> target_window() override { return target; }
    int hides = 0;
    std::optional<WindowHandle> target;
};

class ForegroundWatchTest : public testing::StoreTest {
protected:
    void SetUp() override {
        desk.foreground = kW;
        desk.focus_of[kW] = kF;
        desk.focus_of[kV] = kG;
        {
            auto s = foreground_state().lock();
            ASSERT_TRUE(s.ok());
            **s = ForegroundState{};
        }
        state = init_hook_state(store.handle);
        installed.emplace(state);
    }
    void TearDown() override {
        auto s = foreground_state().lock();
        if (s.ok()) **s = ForegroundState{};
    }

    // A typed buffer and a pending match, as the key handler leaves them.
    void pending_match() {
        auto s = lock_hook_state(state);
        ASSERT_TRUE(s.ok());
        (*s)->typed_buffer.clear();
        for (char c : std::string("omw")) (*s)->typed_buffer.append(c);
        (*s)->pending = PendingExpansion{"omw", SecretString(std::string("On my way!")), false};
    }
    bool match_dropped() {
        auto s = lock_hook_state(state);
        return s.ok() && !(*s)->pending && (*s)->typed_buffer.empty();
    }

    WatchDesktop desk;
    platform::ScopedDesktop use_desk{desk};
    CountingPopup popup_;
    ScopedPopup use_popup{popup_};
    PasswordDetection detection{[] { return platform::UiaOpen(platform::UiaOpenFailure{}); }};
    ScopedPasswordDetection use_detection{detection};
    HookStateHandle state;
    std::optional<ScopedHookStateForTesting> installed;
};

TEST_F(ForegroundWatchTest, FirstWatchRecordsTheStateWithoutClearing) {
    pending_match();
    watch_foreground_window();
    EXPECT_FALSE(match_dropped());
    EXPECT_EQ(popup_.hides, 0);
    auto s = foreground_state().lock();
    ASSERT_TRUE(s.ok());
    EXPECT_EQ((*s)->foreground_window, kW);
    EXPECT_EQ((*s)->focus_window, kF);
}

TEST_F(ForegroundWatchTest, SwitchingToAnotherApplicationDropsTheMatchAndHidesThePopup) {
    watch_foreground_window();
    pending_match();
    desk.foreground = kV;
    watch_foreground_window();
    EXPECT_TRUE(match_dropped());
    EXPECT_EQ(popup_.hides, 1);
}

TEST_F(ForegroundWatchTest, MovingTheFocusToAnotherControlDropsTheMatch) {
    watch_foreground_window();
    pending_match();
    desk.focus_of[kW] = kG;
    watch_foreground_window();
    EXPECT_TRUE(match_dropped());
}

TEST_F(ForegroundWatchTest, NothingChangedKeepsTheMatch) {
    watch_foreground_window();
    pending_match();
    watch_foreground_window();
    EXPECT_FALSE(match_dropped());
    EXPECT_EQ(popup_.hides, 0);
}

TEST_F(ForegroundWatchTest, PopupShownForAWindowNoLongerInFrontIsDropped) {
    watch_foreground_window();
    pending_match();
    popup_.target = kV;  // shown while kV was in front; kW is in front now
    watch_foreground_window();
    EXPECT_TRUE(match_dropped());
    EXPECT_EQ(popup_.hides, 1);
}

TEST_F(ForegroundWatchTest, PopupShownForTheWindowInFrontStays) {
    watch_foreground_window();
    pending_match();
    popup_.target = kW;
    watch_foreground_window();
    EXPECT_FALSE(match_dropped());
}

TEST_F(ForegroundWatchTest, ChangeDropsTheCachedPasswordAnswers) {
    watch_foreground_window();
    FocusContext context{kW, kF};
    {
        (void)detection.cached_password_answer(0x99, context, std::nullopt);  // adopt the context
        auto cache = detection.password_field_cache().lock();
        ASSERT_TRUE(cache.ok());
        (*cache)->answers[0x99] = PasswordAnswer{clock().steady_now(), true};
    }
    desk.foreground = kV;
    watch_foreground_window();
    auto cache = detection.password_field_cache().lock();
    ASSERT_TRUE(cache.ok());
    EXPECT_TRUE((*cache)->answers.empty());
}

}  // namespace
}  // namespace qv
