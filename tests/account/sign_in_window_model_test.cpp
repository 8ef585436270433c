#include <gtest/gtest.h>

#include "account/account_fixture.h"
#include "account/sign_in_window_model.h"
#include "core/console.h"
#include "engine/hook_state.h"

namespace qv {
namespace {

using nlohmann::json;
using testing::AccountHarness;
using testing::kIdToken;
using Kind = AuthDialogState::Kind;
using namespace std::chrono_literals;

struct RecordingWindow final : SignInWindowCommands {
    void bring_to_front() override { ++raised; }
    void set_title(const std::string& t) override { titles.push_back(t); }
    void close() override { ++closes; }
    int raised = 0, closes = 0;
    std::vector<std::string> titles;
};

struct SignInWindowTest : ::testing::Test, AccountHarness {
    SignInWindowTest() {
        AuthDialogApp app;
        app.hardware_id = "hw 1";
        app.version = "1.0.75";
        model = std::make_unique<SignInWindowModel>(*account, window, app);
    }
    // Runs frames for `d`, one every 16 ms.
    void run_for(std::chrono::milliseconds d) {
        for (auto t = 0ms; t < d; t += 16ms) {
            store.clock().advance(16ms);
            model->frame();
        }
    }
    const AuthDialogApp& app() { return model->app(); }

    CapturingConsole console;
    ScopedConsole console_scope{console};
    RecordingWindow window;
    std::unique_ptr<SignInWindowModel> model;
};

TEST_F(SignInWindowTest, SignInOpensTheSignInPageAndWaits) {
    model->sign_in_pressed();
    EXPECT_EQ(opened, (std::vector<std::string>{
                          "https://site.test/auth?app=Quorvellane&hardware_id=hw+1&version=1.0.75&redirect_uri=qvell%3A%2F%2Fauth"}));
    EXPECT_EQ(app().state.kind, Kind::WaitingForBrowser);
    EXPECT_TRUE(app().waiting);
    EXPECT_TRUE(gate.pending());
    EXPECT_EQ(model->title(), "Signing into Quorvellane");
    EXPECT_FALSE(model->waiting_line());
    run_for(30'000ms);
    EXPECT_EQ(model->waiting_line(), "Waiting for 30 seconds... (90 seconds remaining)");
    EXPECT_GE(window.raised, 1) << "raised once the first second has passed";
}

TEST_F(SignInWindowTest, ABrowserThatCannotBeOpenedLeavesTheWindowIdleWithTheAddress) {
    fail_open_url = true;
    model->sign_in_pressed();
    EXPECT_EQ(app().state.kind, Kind::Idle);
    EXPECT_FALSE(app().waiting);
    ASSERT_TRUE(app().error_message);
    EXPECT_EQ(app().error_message->rfind("Failed to open browser: ", 0), 0u);
    EXPECT_NE(app().error_message->find("https://site.test/auth?"), std::string::npos);
    EXPECT_FALSE(gate.pending());
}

TEST_F(SignInWindowTest, TheWaitTimesOutAfterOneHundredTwentySeconds) {
    model->sign_in_pressed();
    run_for(120'000ms);
    EXPECT_EQ(app().state.kind, Kind::WaitingForBrowser);
    run_for(100ms);
    EXPECT_EQ(app().state.kind, Kind::Idle);
    EXPECT_EQ(app().error_message, "Authentication timed out. Please try again.");
    EXPECT_EQ(window.titles.back(), "Sign In to Quorvellane");
}

TEST_F(SignInWindowTest, PollsHappenEveryHalfSecondAndFindAStoredSignIn) {
    model->sign_in_pressed();
    model->frame();
    const auto first_poll = app().last_poll_at;
    ASSERT_TRUE(first_poll);
    store.clock().advance(500ms);
    model->frame();
    EXPECT_EQ(app().last_poll_at, first_poll) << "exactly 500 ms is not yet a new poll";
    store_sign_in(3600);
    store.clock().advance(1ms);
    model->frame();
    EXPECT_EQ(app().state.kind, Kind::SignedIn);
    EXPECT_EQ(app().state.email, "ann@example.com");
    EXPECT_FALSE(app().waiting);
    EXPECT_FALSE(model->close_if_due());
    store.clock().advance(2001ms);
    EXPECT_TRUE(model->close_if_due());
    EXPECT_EQ(window.closes, 1);
}

TEST_F(SignInWindowTest, ATokenLinkIsProcessedInTheNextFrameAndSignsIn) {
    validate_replies(user());
    model->sign_in_pressed();
    ASSERT_TRUE(write_deep_link_file("qvell://auth?token=" + kIdToken + "&refresh_token=rt").ok());
    model->frame();
    EXPECT_TRUE(app().pending_tokens.has_value()) << "found in this frame's poll";
    EXPECT_FALSE(stored());
    EXPECT_FALSE(std::filesystem::exists(deep_link_handoff_path()));
    model->frame();
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->refresh_token.str(), "rt");
    EXPECT_EQ(app().state.kind, Kind::SignedIn);
    EXPECT_EQ(app().state.uid, "user-1");
    EXPECT_TRUE(app().signed_in_at);
    EXPECT_EQ(sync.pulls, (std::vector<std::string>{"user-1"}));
    EXPECT_EQ(menu_rebuilds, 1);
    auto events = http.requests_to(testing::kUsagePath);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(json::parse(events[0].body)["eventType"], "sign_in");
    auto hs = lock_hook_state(hook_state);
    ASSERT_TRUE(hs.ok());
    EXPECT_TRUE((**hs).enabled);
}

TEST_F(SignInWindowTest, EverySignInStartsAFullSyncWhateverTheEnabledFlagAndThePull) {
    // The pull adds cloud triggers only to an empty store; the full sync merges both sides. It must
    // start also when expansion was already on, or a device with triggers of its own sees the
    // cloud's ones only at the next scheduled sync.
    struct Case {
        const char* name;
        bool enabled_before;
        bool pull_fails;
        bool enabled_after;
    };
    const Case cases[] = {
        {"expansion on, pull works", true, false, true},
        {"expansion off, pull works", false, false, true},
        {"expansion on, pull fails", true, true, true},
        {"expansion off, pull fails: stays off", false, true, false},
    };
    for (const auto& c : cases) {
        {
            auto hs = lock_hook_state(hook_state);
            ASSERT_TRUE(hs.ok());
            (**hs).enabled = c.enabled_before;
            (**hs).config.enabled = c.enabled_before;
        }
        {
            auto conn = store.lock();
            ASSERT_TRUE(remove_sign_in(*conn).ok());
        }
        sync.background_syncs = 0;
        sync.fail_pull = c.pull_fails;
        validate_replies(user());
        model->sign_in_pressed();
        ASSERT_TRUE(write_deep_link_file("qvell://auth?token=" + kIdToken + "&refresh_token=rt").ok());
        model->frame();
        model->frame();
        ASSERT_EQ(app().state.kind, Kind::SignedIn) << c.name;
        EXPECT_EQ(sync.background_syncs, 1) << c.name;
        auto hs = lock_hook_state(hook_state);
        ASSERT_TRUE(hs.ok());
        EXPECT_EQ((**hs).enabled, c.enabled_after) << c.name;
    }
}

TEST_F(SignInWindowTest, CancelKeepsPendingTokensForTheNextFrame) {
    validate_replies(user());
    model->sign_in_pressed();
    ASSERT_TRUE(write_deep_link_file("qvell://auth?token=" + kIdToken).ok());
    model->frame();
    model->cancel_pressed();
    EXPECT_EQ(app().state.kind, Kind::Idle);
    model->frame();
    EXPECT_TRUE(stored());
    EXPECT_EQ(app().state.kind, Kind::SignedIn);
}

TEST_F(SignInWindowTest, FailedTokenProcessingShowsTheErrorAndStaysIdle) {
    validate_replies(user("user-1", "", true));
    model->sign_in_pressed();
    ASSERT_TRUE(write_deep_link_file("qvell://auth?token=" + kIdToken).ok());
    model->frame();
    model->frame();
    EXPECT_FALSE(stored());
    EXPECT_EQ(app().state.kind, Kind::Idle);
    EXPECT_EQ(app().error_message,
              "Authentication failed: Account configuration error: no email address found. Please contact support.");
}

TEST_F(SignInWindowTest, OnePollHandlesAStoredTokenThenAnErrorFileThenADeepLink) {
    model->sign_in_pressed();
    store_sign_in(3600);
    write_auth_error_file("Access denied");
    ASSERT_TRUE(write_deep_link_file("qvell://auth?error_code=Email_Not_Verified").ok());
    model->frame();
    EXPECT_EQ(app().state.kind, Kind::EmailNotVerified);
    EXPECT_FALSE(app().error_message) << "the e-mail view never shows the error box";
    EXPECT_FALSE(std::filesystem::exists(auth_error_handoff_path()));
    EXPECT_EQ(model->target_height(), 320.0f);
    model->ok_pressed();
    EXPECT_EQ(app().state.kind, Kind::Idle);
}

TEST_F(SignInWindowTest, ErrorLinksAndUnreadableLinksEndTheWaitWithTheirText) {
    const std::pair<std::string, std::string> cases[] = {
        {"qvell://auth?error_code=DENIED&error_message=Access+denied", "Access denied"},
        {"qvell://other?token=x", "Failed to parse authentication URL: Invalid URL host: expected 'auth'"},
    };
    for (const auto& [l, text] : cases) {
        model->sign_in_pressed();
        ASSERT_TRUE(write_deep_link_file(l).ok());
        model->frame();
        EXPECT_EQ(app().state.kind, Kind::Idle) << l;
        EXPECT_EQ(app().error_message, text);
        EXPECT_FALSE(app().waiting);
    }
}

TEST_F(SignInWindowTest, ADeepLinkFileNotStartingWithTheSchemeIsDeletedAndIgnored) {
    model->sign_in_pressed();
    ASSERT_TRUE(write_deep_link_file("  qvell://auth?error_code=X").ok());
    model->frame();
    EXPECT_FALSE(std::filesystem::exists(deep_link_handoff_path()));
    EXPECT_EQ(app().state.kind, Kind::WaitingForBrowser);
}

TEST_F(SignInWindowTest, TheDeepLinkIsNeverPrintedOnlyItsLength) {
    model->sign_in_pressed();
    ASSERT_TRUE(write_deep_link_file("qvell://auth?token=" + kIdToken).ok());
    model->frame();
    EXPECT_EQ(console.err_text().find(kIdToken.substr(0, 12)), std::string::npos) << console.err_text();
}

TEST_F(SignInWindowTest, WindowHeightFollowsStateAndErrorLength) {
    EXPECT_EQ(model->target_height(), 240.0f);
    model->app_for_testing().error_message = std::string(120, 'x');
    EXPECT_EQ(model->target_height(), 240.0f + 130.0f);
    model->app_for_testing().error_message = std::string(10, 'x');
    EXPECT_EQ(model->target_height(), 240.0f + 90.0f);
    model->app_for_testing().error_message.reset();
    model->sign_in_pressed();
    EXPECT_EQ(model->target_height(), 280.0f);
}

TEST_F(SignInWindowTest, AWindowOpenedSignedInNeverClosesByItself) {
    AuthDialogApp app;
    app.state = AuthDialogState{Kind::SignedIn, "ann@example.com", "user-1"};
    SignInWindowModel m(*account, window, app);
    store.clock().advance(10s);
    m.frame();
    EXPECT_FALSE(m.close_if_due());
}

}  // namespace
}  // namespace qv
