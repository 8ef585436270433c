#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "account/account_fixture.h"
#include "core/console.h"
#include "engine/hook_state.h"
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
    bool drawn(HeadlessWindow& w, const char* label) {
        auto labels = w.widget_labels();
        return std::find(labels.begin(), labels.end(), label) != labels.end();
    }
    CapturingConsole console;
    ScopedConsole console_scope{console};
};

TEST_F(SignInWindowUiTest, SignInWaitsForTheBrowserAndCancelReturnsToIdle) {
    HeadlessHost host([&](HeadlessWindow& w) {
        w.frame();
        ASSERT_TRUE(w.click("Sign In"));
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
    EXPECT_EQ(host.runs()[0].position, (ui::WindowPosition{1280 - 520, 1024 - 340}));
}

TEST_F(SignInWindowUiTest, ADeepLinkCompletesTheSignInAndTheWindowClosesTwoSecondsLater) {
    validate_replies(user());
    HeadlessHost host([&](HeadlessWindow& w) {
        w.frame();
        ASSERT_TRUE(w.click("Sign In"));
        ASSERT_TRUE(write_deep_link_file("qvell://auth?token=" + testing::kIdToken).ok());
        w.frames(3);
        EXPECT_TRUE(stored());
        store.clock().advance(std::chrono::milliseconds(2100));
        w.frames(2);
    });
    ui::ScopedWindowHost use(host);
    ASSERT_TRUE(open_sign_in_window(*account).ok());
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
    EXPECT_GT(rect->min_y, 120.0f);
    EXPECT_FALSE(still_drawn_after_four_seconds);
    EXPECT_TRUE(take_waiting_toasts().empty()) << "not shown a second time once the window has closed";
    reset_toast_channel_for_testing();
}

TEST_F(SignInWindowUiTest, StartsSignedInWhenAnUnexpiredSignInIsStoredAndClearsOldHandoverFiles) {
    store_sign_in(3600);
    write_auth_error_file("old");
    auto app = prepare_sign_in_window(*account);
    ASSERT_TRUE(app.ok());
    EXPECT_EQ(app->state.kind, AuthDialogState::Kind::SignedIn);
    EXPECT_EQ(app->hardware_id, "hw-1234");
    EXPECT_FALSE(std::filesystem::exists(auth_error_handoff_path()));
}

}  // namespace
}  // namespace qv
