/*
 * Runs the sign-in window without a real screen and checks its titles, size, place, raises, toasts
 * and the way it closes. In the cases that open it, a script is handed to the headless host and
 * runs while open_sign_in_window is in its modal call. The script clicks widgets by label, writes
 * the handover files in the browser's place and moves the fake clock. What it samples goes into
 * locals captured by reference, and the checks after the call read those together with the host's
 * record of the run. The window registry outlives a case, so the base fixture resets it before and
 * after each one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include <imgui_internal.h>

#include "account/account_fixture.h"
#include "core/console.h"
#include "engine/hook_state.h"
#include "platform/fake/memory_desktop.h"
#include "platform/fake/memory_window_front.h"
#include "ui/headless_host.h"
#include "ui/popups/in_window_toasts.h"
#include "ui/window_registry.h"
#include "ui/windows/sign_in_window.h"

namespace qv {
namespace {

using testing::AccountHarness;
using ui::HeadlessHost;
using ui::HeadlessWindow;

struct SignInWindowUiTest : ::testing::Test, AccountHarness {
    void SetUp() override { reset_window_registry_for_testing(); }
    void TearDown() override { reset_window_registry_for_testing(); }
    // Compares whole labels, so "Sign" does not match "Sign In".
    bool drawn(HeadlessWindow& w, const char* label) {
        auto labels = w.widget_labels();
        return std::find(labels.begin(), labels.end(), label) != labels.end();
    }
    CapturingConsole console;
    // Declared after console, so it is built from a live object and destroyed before it; the
    // desktop and front pairs below follow the same order.
    ScopedConsole console_scope{console};
};

// The window as the tray opens it on a 1920 x 1080 screen, with the real raise function over an
// in-memory set of native windows.
struct SignInWindowHostTest : SignInWindowUiTest {
    static constexpr ui::ScreenSize kScreen{1920, 1080};
    // Runs the window through the script; the host's record of the run.
    HeadlessHost::Run open(HeadlessHost::Script script) {
        // The host has to exist before the window is opened and has to be installed through the
        // scope, as open_sign_in_window is not given it.
        HeadlessHost host(std::move(script), kScreen);
        ui::ScopedWindowHost use(host);
        EXPECT_TRUE(open_sign_in_window(*account, bring_sign_in_window_to_front).ok());
        EXPECT_EQ(host.runs().size(), 1u);
        // A function that returns a value cannot use ASSERT, so an empty record is replaced by a
        // default Run here instead of being indexed.
        return host.runs().empty() ? HeadlessHost::Run{} : host.runs()[0];
    }
    platform::MemoryDesktop desktop;  // 1920 x 1080, as the host's screen
    platform::ScopedDesktop use_desktop{desktop};
    platform::MemoryWindowFront front;
    platform::ScopedWindowFront use_front{front};
};

TEST_F(SignInWindowHostTest, TheTitleFollowsTheState) {
    validate_replies(user());
    std::vector<std::string> titles;
    auto run = open([&](HeadlessWindow& w) {
        w.frame();
        titles.push_back(w.title());
        // An ASSERT inside the lambda leaves only the script; the test body goes on, and the
        // comparison of titles below then fails as well.
        ASSERT_TRUE(w.click("Sign In"));
        w.frame();  // the first frame drawn in the new state
        titles.push_back(w.title());
        ASSERT_TRUE(w.click("Cancel"));
        w.frame();
        titles.push_back(w.title());
        ASSERT_TRUE(w.click("Sign In"));
        w.frame();
        ASSERT_TRUE(write_deep_link_file("qvell://auth?token=" + testing::kIdToken).ok());
        // The fake clock stands still between frames, so the time the window needs before it picks
        // up the file has to be added by hand.
        store.clock().advance(std::chrono::milliseconds(600));
        w.frames(3);
        titles.push_back(w.title());
    });
    EXPECT_EQ(titles, (std::vector<std::string>{"Sign In to Quorvellane", "Signing into Quorvellane",
                                                "Sign In to Quorvellane", "Signed into Quorvellane"}));
    // The run passes through five states: idle, signing in, idle, signing in, signed in. The
    // opening title is no change, which leaves four entries. The second "Signing into" is missing
    // from titles above because the script does not sample there.
    EXPECT_EQ(run.title_changes, (std::vector<std::string>{"Signing into Quorvellane", "Sign In to Quorvellane",
                                                           "Signing into Quorvellane", "Signed into Quorvellane"}))
        << "the native title is set only when it changes";
}

TEST_F(SignInWindowHostTest, ALongErrorGrowsTheWindowToShowItWholeAndKeepsItsBottom100AboveTheScreensEdge) {
    fail_open_url = true;  // the browser-start failure carries the whole sign-in address
    std::string error;
    // Both flags start as true, so the test fails if the loop below finds no window of that name.
    bool error_box_scrolls = true;
    bool panel_scrolls = true;
    auto run = open([&](HeadlessWindow& w) {
        w.frame();
        ASSERT_TRUE(w.click("Sign In"));
        w.frames(2);
        // Scroll state is not part of the widget labels, so it is read from ImGui's own window
        // list, which needs imgui_internal.h. ImGui builds a child window's name from its parent's
        // name and its own id, so the error box is found by a part of its name and the panel by
        // the whole.
        for (ImGuiWindow* window : w.context()->Windows) {
            const std::string_view name(window->Name);
            if (name.find("##error") != std::string_view::npos)
                error_box_scrolls = window->ScrollbarY || window->ScrollMax.y > 0;
            if (name == "##central_panel") panel_scrolls = window->ScrollbarY || window->ScrollMax.y > 0;
        }
        w.request_close();
        w.frame();
    });
    // The model's text, as the box shows it.
    ASSERT_GT(opened.size(), 0u);
    const std::size_t n = std::string("Failed to open browser: no browser. Please check your default browser "
                                      "settings or try opening this URL manually: ").size() + opened[0].size();
    // The box takes 70 points plus 20 for each begun 50 characters, and at least 90. With 400
    // characters that is 70 + 8 * 20 = 230, so the window is 240 + 230 = 470 high. Dividing by
    // 50.0 keeps the fraction that ceil rounds up.
    const int target = 240 + static_cast<int>(std::max(90.0, 70.0 + 20.0 * std::ceil(n / 50.0)));
    EXPECT_GT(target, 330) << "a long text: more than the smallest box";
    EXPECT_EQ(run.inner_size, (ui::InnerSize{500, target}));
    // The top moves up as the height grows. At a height of 470 it is 1080 - 470 - 100 = 510, so
    // the bottom stays at 980; the right edge is 20 from the screen's edge.
    EXPECT_EQ(run.outer_position, (ui::WindowPosition{1920 - 520, 1080 - target - 100}));
    EXPECT_FALSE(error_box_scrolls) << "the whole error text shows in its box";
    EXPECT_FALSE(panel_scrolls) << "the window holds the whole box";
}

TEST_F(SignInWindowHostTest, TheWindowIsRaisedWhenTheWaitIsASecondOldAndWhenTheBrowserComesBack) {
    // Only the second of the titles exists here, so a raise has to miss once before it hits.
    front.windows = {"Signing into Quorvellane"};
    // 99 is a count the run does not reach, so a script that stops early cannot pass the checks.
    std::size_t raised_before_a_second = 99, raised_at_a_second = 99;
    auto run = open([&](HeadlessWindow& w) {
        w.frame();
        ASSERT_TRUE(w.click("Sign In"));
        raised_before_a_second = front.raised.size();
        store.clock().advance(std::chrono::milliseconds(1050) - std::chrono::milliseconds(50));
        w.frame();  // the click's frames took no time on the fake clock: 1.0 s is not yet past
        store.clock().advance(std::chrono::milliseconds(50));
        w.frame();
        // Taken after the frames at 1000 ms and 1050 ms, so a raise in both of them would show as
        // 2.
        raised_at_a_second = front.raised.size();
        write_auth_error_file("The sign-in was cancelled in the browser.");
        store.clock().advance(std::chrono::milliseconds(600));
        w.frame();
        w.request_close();
        w.frame();
    });
    EXPECT_EQ(raised_before_a_second, 0u);
    EXPECT_EQ(raised_at_a_second, 1u);
    EXPECT_EQ(front.raised, (std::vector<std::string>{"Signing into Quorvellane", "Signing into Quorvellane"}))
        << "once at 1.0 to 1.1 s, once for the error handed over";
    // Stops the test before the two lookups below are indexed.
    ASSERT_GE(front.looked_up.size(), 2u);
    EXPECT_EQ(front.looked_up[0], "Sign In to Quorvellane") << "the titles are tried in order";
    EXPECT_EQ(front.looked_up[1], "Signing into Quorvellane");
    EXPECT_EQ(console.err_text().find("Could not find window by title"), std::string::npos);
}

TEST_F(SignInWindowHostTest, ARaiseWithNoWindowOfTheThreeTitlesSaysSo) {
    // Called directly, with no window opened and none listed in the fake, so each title is tried
    // and missed.
    bring_sign_in_window_to_front();
    EXPECT_EQ(front.looked_up, (std::vector<std::string>{"Sign In to Quorvellane", "Signing into Quorvellane",
                                                         "Signed into Quorvellane"}));
    EXPECT_TRUE(front.raised.empty());
    EXPECT_NE(console.err_text().find("AuthDialog: Could not find window by title"), std::string::npos);
}

TEST_F(SignInWindowHostTest, TheHeadingIsDrawnAt24Points) {
    std::optional<ui::WidgetRect> heading;
    open([&](HeadlessWindow& w) {
        w.frames(2);
        heading = w.widget_rect("Sign In to Quorvellane");
        w.request_close();
        w.frame();
    });
    ASSERT_TRUE(heading.has_value());
    // ImGui makes a line of text as high as its font size, so the height of the rect gives the
    // size of the font.
    EXPECT_NEAR(heading->max_y - heading->min_y, 24.0f, 0.5f);
}

TEST_F(SignInWindowUiTest, SignInWaitsForTheBrowserAndCancelReturnsToIdle) {
    HeadlessHost host([&](HeadlessWindow& w) {
        w.frame();
        ASSERT_TRUE(w.click("Sign In"));
        // The address is opened during the click itself, before the script asks for another frame.
        EXPECT_EQ(opened.size(), 1u);
        w.frames(2);
        EXPECT_TRUE(drawn(w, "Cancel"));
        ASSERT_TRUE(w.click("Cancel"));
        w.frame();
        EXPECT_TRUE(drawn(w, "Sign Up"));
    });
    ui::ScopedWindowHost use(host);
    ASSERT_TRUE(open_sign_in_window(*account).ok());
    ASSERT_EQ(host.runs().size(), 1u);
    EXPECT_EQ(host.runs()[0].options.title, "Sign In to Quorvellane");
    EXPECT_EQ(host.runs()[0].options.inner_size, (ui::InnerSize{500, 240}));
    // This host is given no screen size, and the expected place is worked out for 1280 x 1024: 340
    // is the window's height of 240 plus the gap of 100 below it.
    EXPECT_EQ(host.runs()[0].position, (ui::WindowPosition{1280 - 520, 1024 - 340}));
}

TEST_F(SignInWindowUiTest, ADeepLinkCompletesTheSignInAndTheWindowClosesTwoSecondsLater) {
    validate_replies(user());
    HeadlessHost host([&](HeadlessWindow& w) {
        w.frame();
        ASSERT_TRUE(w.click("Sign In"));
        ASSERT_TRUE(write_deep_link_file("qvell://auth?token=" + testing::kIdToken).ok());
        w.frames(3);
        // Checked before the clock moves, so the sign-in is stored at once and not when the window
        // closes.
        EXPECT_TRUE(stored());
        store.clock().advance(std::chrono::milliseconds(2100));
        w.frames(2);
    });
    ui::ScopedWindowHost use(host);
    ASSERT_TRUE(open_sign_in_window(*account).ok());
    // The script never asks for a close, so the window must have ended the run itself.
    EXPECT_TRUE(host.runs()[0].closed_by_window);
}

TEST_F(SignInWindowUiTest, AToastSentWhileTheWindowIsOpenIsDrawnInsideIt) {
    // The window runs modally on the main thread, so the main loop cannot show the toast meanwhile.
    reset_toast_channel_for_testing();
    reset_in_window_toasts_for_testing();
    create_toast_channel();
    const std::string text = "3 triggers restored from Ruxo cloud";
    std::optional<ui::WidgetRect> rect;
    bool still_drawn_after_four_seconds = true;
    HeadlessHost host([&](HeadlessWindow& w) {
        w.frame();
        // Joined at once, so the toast is waiting before the next frame is drawn.
        std::thread([&] { show_toast(text, false); }).join();  // e.g. a sync on its worker
        w.frame();
        rect = w.widget_rect(text);
        EXPECT_TRUE(drawn(w, "Sign In")) << "the window's own content is still drawn";
        store.clock().advance(std::chrono::seconds(4));
        w.frame();
        still_drawn_after_four_seconds = w.widget_rect(text).has_value();
        w.request_close();
        w.frame();
    });
    ui::ScopedWindowHost use(host);
    ASSERT_TRUE(open_sign_in_window(*account).ok());
    ASSERT_TRUE(rect.has_value()) << "the toast was not drawn in the sign-in window";
    // In the lower right corner, 12 points in from both edges of the 500 x 240 window.
    EXPECT_NEAR(rect->max_x, 488.0f, 1.0f);
    EXPECT_NEAR(rect->max_y, 228.0f, 1.0f);
    EXPECT_GT(rect->min_x, 0.0f);
    // The toast starts below the middle of the 240 high window.
    EXPECT_GT(rect->min_y, 120.0f);
    EXPECT_FALSE(still_drawn_after_four_seconds);
    EXPECT_TRUE(take_waiting_toasts().empty()) << "not shown a second time once the window has closed";
    // TearDown resets only the window registry, so the channel made here is taken down by the
    // test.
    reset_toast_channel_for_testing();
}

TEST_F(SignInWindowUiTest, StartsSignedInWhenAnUnexpiredSignInIsStoredAndClearsOldHandoverFiles) {
    store_sign_in(3600);
    write_auth_error_file("old");
    // Builds the starting state without opening a window, so no host is needed.
    auto app = prepare_sign_in_window(*account);
    ASSERT_TRUE(app.ok());
    EXPECT_EQ(app->state.kind, AuthDialogState::Kind::SignedIn);
    EXPECT_EQ(app->hardware_id, "hw-1234");
    // A file left from an earlier attempt would otherwise be there to be read as the answer to the
    // next one.
    EXPECT_FALSE(std::filesystem::exists(auth_error_handoff_path()));
}

}  // namespace
}  // namespace qv
