#include <gtest/gtest.h>

#include <algorithm>

#include "account/account_fixture.h"
#include "core/console.h"
#include "engine/hook_state.h"
#include "ui/headless_host.h"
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
    ScopedHookStateForTesting hook{init_hook_state(store.handle)};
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
