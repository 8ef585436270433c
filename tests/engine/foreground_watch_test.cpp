/*
 * Checks when a change of foreground window or keyboard focus drops a pending match. A table first
 * tests foreground_changed alone on pairs of states; the fixture then runs watch_foreground_window
 * against an in-memory desktop, with a recording pop-up and a hook-state record of its own. The
 * watch compares what the desktop reports with the process-wide foreground_state() left by the
 * call before, so the tests that expect a drop call it once for a baseline, place a match, change
 * something and call it again.
 */
#include <gtest/gtest.h>

#include "core/console.h"
#include "engine/foreground_watch.h"
#include "engine/hook.h"
#include "engine/hook_state.h"
#include "engine/password_detection.h"
#include "platform/fake/memory_desktop.h"
#include "fakes/recording_popup.h"
#include "support/store_fixture.h"

namespace qv {
namespace {

using platform::GuiThreadInfo;
using platform::WindowHandle;

// --- the change rule -------------------------------------------------------------------------------

constexpr WindowHandle kW = 0x10, kV = 0x20, kF = 0x11, kG = 0x12;

ForegroundState none() { return {}; }
ForegroundState fg(WindowHandle w) { return {true, w, false, 0}; }
// The second flag marks the focus as known; the overload above leaves it false, which lets the
// table tell a window without a focus from one whose focus is kF.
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

// The rule is not symmetric: from no window to kW is no change, while from kW to no window is one.
// AnotherWindow keeps kF on both sides, so the window alone must be enough to count as a change.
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

class ForegroundWatchTest : public testing::StoreTest {
protected:
    void SetUp() override {
        desk.set_foreground(w_);
        focus(w_, kF);
        focus(v_, kG);
        {
            auto s = foreground_state().lock();
            // This state is process-wide and outlives a test; without the reset the first watch
            // would compare with the windows of an earlier test.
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

    // The keyboard focus of the window's GUI thread.
    void focus(WindowHandle window, WindowHandle focus_window) {
        // The caret window stays empty, so tests vary the focus alone.
        desk.set_gui_thread_info(window, GuiThreadInfo{focus_window, platform::kNoWindow, {}});
    }

    // A typed buffer and a pending match, as the key handler leaves them.
    void pending_match() {
        auto s = lock_hook_state(state);
        ASSERT_TRUE(s.ok());
        (*s)->typed_buffer.clear();
        for (char c : std::string("omw")) (*s)->typed_buffer.append(c);
        (*s)->pending = PendingExpansion{"omw", SecretString(std::string("On my way!")), false};
    }
    // Needs both the match gone and the buffer empty; clearing just one of them does not count as
    // dropped.
    bool match_dropped() {
        auto s = lock_hook_state(state);
        return s.ok() && !(*s)->pending && (*s)->typed_buffer.empty();
    }

    // The order of these members matters: the desktop must exist before the windows are added to
    // it, and each scoped guard follows the object it installs, so it is destroyed first.
    platform::MemoryDesktop desk;
    platform::ScopedDesktop use_desk{desk};
    // Two applications' windows, each with a GUI thread of its own.
    const WindowHandle w_ = desk.add_window();
    const WindowHandle v_ = desk.add_window();
    testing::RecordingPopup popup_;
    ScopedPopup use_popup{popup_};
    // UI Automation fails to open here, so no answer in these tests can come from it.
    PasswordDetection detection{[] { return platform::UiaOpen(platform::UiaOpenFailure{}); }};
    ScopedPasswordDetection use_detection{detection};
    HookStateHandle state;
    std::optional<ScopedHookStateForTesting> installed;
};

TEST_F(ForegroundWatchTest, FirstWatchRecordsTheStateWithoutClearing) {
    // Placed before any watch, so the match meets an empty previous state; that call may only
    // store w_ and kF.
    pending_match();
    watch_foreground_window();
    EXPECT_FALSE(match_dropped());
    EXPECT_EQ(popup_.hides, 0);
    auto s = foreground_state().lock();
    ASSERT_TRUE(s.ok());
    EXPECT_EQ((*s)->foreground_window, w_);
    EXPECT_EQ((*s)->focus_window, kF);
}

TEST_F(ForegroundWatchTest, SwitchingToAnotherApplicationDropsTheMatchAndHidesThePopup) {
    watch_foreground_window();
    pending_match();
    desk.set_foreground(v_);
    watch_foreground_window();
    EXPECT_TRUE(match_dropped());
    EXPECT_EQ(popup_.hides, 1);
}

TEST_F(ForegroundWatchTest, MovingTheFocusToAnotherControlDropsTheMatch) {
    watch_foreground_window();
    pending_match();
    // The foreground window stays w_; only its focus goes from kF to kG.
    focus(w_, kG);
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

// Window and focus are the same in both watches, so the drop can only come from the pop-up's
// target differing from the window in front.
TEST_F(ForegroundWatchTest, PopupShownForAWindowNoLongerInFrontIsDropped) {
    watch_foreground_window();
    pending_match();
    popup_.target = v_;  // shown while v_ was in front; w_ is in front now
    watch_foreground_window();
    EXPECT_TRUE(match_dropped());
    EXPECT_EQ(popup_.hides, 1);
}

TEST_F(ForegroundWatchTest, PopupShownForTheWindowInFrontStays) {
    watch_foreground_window();
    pending_match();
    popup_.target = w_;
    watch_foreground_window();
    EXPECT_FALSE(match_dropped());
}

TEST_F(ForegroundWatchTest, ChangeDropsTheCachedPasswordAnswers) {
    watch_foreground_window();
    // Matches the window and focus that SetUp gave the desktop.
    FocusContext context{w_, kF};
    {
        (void)detection.cached_password_answer(0x99, context, std::nullopt);  // adopt the context
        // The lock ends with this block, before the watch has to empty the same cache. The answer
        // is planted with the current time, so its absence later is not a matter of age.
        auto cache = detection.password_field_cache().lock();
        ASSERT_TRUE(cache.ok());
        (*cache)->answers[0x99] = PasswordAnswer{clock().steady_now(), true};
    }
    desk.set_foreground(v_);
    watch_foreground_window();
    auto cache = detection.password_field_cache().lock();
    ASSERT_TRUE(cache.ok());
    EXPECT_TRUE((*cache)->answers.empty());
}

}  // namespace
}  // namespace qv
