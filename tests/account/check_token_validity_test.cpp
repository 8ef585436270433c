#include <gtest/gtest.h>

#include "account/account_fixture.h"
#include "core/console.h"
#include "log/logging.h"
#include "account/sign_in_rules.h"

namespace qv {
namespace {

using nlohmann::json;
using testing::AccountHarness;
using testing::kNewIdToken;
using testing::kRefreshToken;
using testing::kSecureTokenPath;
using testing::kUsagePath;
using testing::kValidatePath;
using testing::ToastRecord;

struct CheckTest : ::testing::Test, AccountHarness {
    void validate_401(const char* code) { http.reply("POST", kValidatePath, 401, json{{"code", code}}.dump()); }
    std::vector<std::string> forced_reasons() {
        std::vector<std::string> out;
        for (const auto& r : http.requests_to(kUsagePath)) {
            auto b = json::parse(r.body);
            if (b["eventType"] == "forced_sign_out") out.push_back(b["metadata"]["reason"]);
        }
        return out;
    }
};

TEST_F(CheckTest, NoStoredSignInIsAnErrorWithoutNetwork) {
    auto r = account->check_token_validity();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "No authentication token found");
    EXPECT_TRUE(http.requests().empty());
}

TEST_F(CheckTest, ValidationOutcomesOfAnUnexpiredToken) {
    const ToastRecord kSignedOut{"Your session has been signed out. Please sign in again.", false};
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool result;
        bool kept;
        std::vector<ToastRecord> toasts;
        std::vector<std::string> reasons;
    };
    const Case cases[] = {
        {"valid", 200, json{{"data", user()}}.dump(), true, true, {}, {}},
        {"revoked", 401, R"({"code":"TOKEN_REVOKED"})", false, false, {kSignedOut}, {"revoked"}},
        {"invalid", 401, R"({"code":"INVALID_TOKEN"})", false, false,
         {{"Your session is invalid. Please sign in again.", false}}, {"invalid"}},
        {"disabled", 401, R"({"code":"USER_DISABLED"})", false, false,
         {{"Your account has been disabled. Please contact support.", true}}, {}},
        {"email", 403, R"({"code":"EMAIL_NOT_VERIFIED"})", false, false,
         {{"Email must be verified to use this app. Please check your inbox (and spam) for the verification link.", true}},
         {"email_not_verified"}},
        {"service error", 503, "", true, true, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_sign_in(3600);
        http.clear_script();
        http.clear_requests();
        http.reply("POST", kUsagePath, 200, "{}");
        toasts.clear();
        menu_rebuilds = 0;
        http.reply("POST", kValidatePath, c.status, c.body);
        auto r = account->check_token_validity();
        ASSERT_TRUE(r.ok()) << r.error().full();
        EXPECT_EQ(*r, c.result);
        EXPECT_EQ(stored().has_value(), c.kept);
        EXPECT_EQ(toasts, c.toasts);
        EXPECT_EQ(forced_reasons(), c.reasons);
        EXPECT_EQ(menu_rebuilds, c.kept ? 0 : 1);
    }
    store_sign_in(3600);
    http.clear_script();
    http.reply("POST", kValidatePath, 200, json{{"data", user()}}.dump());
    ASSERT_TRUE(account->check_token_validity().ok());
    EXPECT_EQ(stored()->last_validation_at, now()) << "a valid answer stamps the sign-in";
}

TEST_F(CheckTest, ALocallyExpiredTokenIsRefreshedFirstAndKeptThroughNetworkTrouble) {
    store_sign_in(-10);
    http.fail("POST", kSecureTokenPath, platform::TransportFailure::timeout, "operation timed out");
    auto r = account->check_token_validity();
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(*r);
    EXPECT_TRUE(http.requests_to(kValidatePath).empty());
    EXPECT_EQ(stored()->id_token.str(), testing::kIdToken);

    http.clear_script();
    secure_token_replies();
    validate_replies(user());
    r = account->check_token_validity();
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(*r);
    EXPECT_EQ(stored()->id_token.str(), kNewIdToken);
}

TEST_F(CheckTest, AnInvalidRefreshTokenBeforeValidationEndsTheSignInQuietly) {
    store_sign_in(-10);
    http.reply("POST", kSecureTokenPath, 400, R"({"error":"invalid_grant DISABLED"})");
    auto r = account->check_token_validity();
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r);
    EXPECT_FALSE(stored());
    EXPECT_TRUE(toasts.empty());
}

TEST_F(CheckTest, AnOverAgeSessionIsValidatedWithoutARefresh) {
    store_sign_in(-10, kRefreshToken, kSessionLifetimeSeconds + 5);
    http.reply("POST", kValidatePath, 503, "");
    auto r = account->check_token_validity();
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(*r);
    EXPECT_TRUE(http.requests_to(kSecureTokenPath).empty());
}

TEST_F(CheckTest, ServiceSideExpiryRefreshesAndRevalidates) {
    struct Case {
        const char* name;
        std::string refresh;
        std::function<void(testing::ScriptedHttpClient&)> after_expired;
        bool result;
        bool kept;
        std::string stored_id;  // when kept
        std::vector<ToastRecord> toasts;
    };
    const auto refreshed_then = [](int status, std::string body) {
        return [status, body](testing::ScriptedHttpClient& h) {
            h.reply("POST", kSecureTokenPath, 200,
                    json{{"id_token", kNewIdToken}, {"refresh_token", kRefreshToken}, {"expires_in", "3600"}, {"token_type", "B"}}.dump());
            // The old token is expired; the new one is first looked up by the refresh (its user),
            // then validated with the scripted answer.
            auto new_token_calls = std::make_shared<int>(0);
            h.on("POST", kValidatePath, [status, body, new_token_calls](const platform::HttpRequest& req) -> platform::HttpOutcome {
                platform::HttpResponse r;
                if (req.headers[0].second == "Bearer " + testing::kIdToken) {
                    r.status = 401;
                    r.body = R"({"code":"TOKEN_EXPIRED"})";
                } else if (++*new_token_calls == 1 || body == "USER") {
                    r.status = 200;
                    r.body = json{{"data", AccountHarness::user()}}.dump();
                } else {
                    r.status = status;
                    r.body = body;
                }
                return r;
            });
        };
    };
    const Case cases[] = {
        {"no refresh token", "", [](auto& h) { h.reply("POST", kValidatePath, 401, R"({"code":"TOKEN_EXPIRED"})"); }, false,
         true, testing::kIdToken, {{"Your session expired. Please sign in again to enable automatic token refresh.", false}}},
        {"refreshed and valid", kRefreshToken, refreshed_then(200, "USER"), true, true, kNewIdToken, {}},
        {"refreshed but expired again", kRefreshToken, refreshed_then(401, R"({"code":"TOKEN_EXPIRED"})"), false, true,
         testing::kIdToken, {}},
        {"refreshed, validation outage keeps the new token", kRefreshToken, refreshed_then(503, ""), true, true, kNewIdToken, {}},
        {"refreshed but revoked", kRefreshToken, refreshed_then(401, R"({"code":"TOKEN_REVOKED"})"), false, false, "",
         {{"Your session has been signed out. Please sign in again.", false}}},
        {"refresh says disabled and invalid grant", kRefreshToken,
         [](auto& h) {
             h.reply("POST", kValidatePath, 401, R"({"code":"TOKEN_EXPIRED"})");
             h.reply("POST", kSecureTokenPath, 400, R"({"error":"invalid_grant:account_disabled"})");
         },
         false, false, "", {{"Your account has been disabled. Please contact support.", true}}},
        {"refresh offline", kRefreshToken,
         [](auto& h) {
             h.reply("POST", kValidatePath, 401, R"({"code":"TOKEN_EXPIRED"})");
             h.fail("POST", kSecureTokenPath, platform::TransportFailure::connect);
         },
         true, true, testing::kIdToken, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_sign_in(3600, c.refresh);
        http.clear_script();
        http.reply("POST", kUsagePath, 200, "{}");
        toasts.clear();
        c.after_expired(http);
        auto r = account->check_token_validity();
        ASSERT_TRUE(r.ok()) << r.error().full();
        EXPECT_EQ(*r, c.result);
        ASSERT_EQ(stored().has_value(), c.kept);
        if (c.kept) {
            EXPECT_EQ(stored()->id_token.str(), c.stored_id);
        }
        EXPECT_EQ(toasts, c.toasts);
    }
}

TEST_F(CheckTest, ARevokedTokenThatExpiredLocallySendsNoEvent) {
    store_sign_in(-10, "");
    http.reply("POST", kUsagePath, 200, "{}");
    validate_401("TOKEN_REVOKED");
    auto r = account->check_token_validity();
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r);
    EXPECT_TRUE(forced_reasons().empty());
    EXPECT_FALSE(stored());
}

TEST_F(CheckTest, NoAnswerFromTheValidationIsAnErrorThatKeepsTheSignIn) {
    store_sign_in(3600);
    http.fail("POST", kValidatePath, platform::TransportFailure::connect);
    auto r = account->check_token_validity();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(stored());
    EXPECT_EQ(account->periodic_sign_in_check(), SignInCheckOutcome::NoAnswer);
    EXPECT_TRUE(stored());
}

TEST_F(CheckTest, ThePeriodicCheckSignsOutARefusedSignInWithItsToast) {
    store_sign_in(3600);
    http.reply("POST", kUsagePath, 200, "{}");
    validate_401("TOKEN_REVOKED");
    CapturingConsole console;
    ScopedConsole scoped(console);
    set_debug_logging_enabled(true);
    const auto outcome = account->periodic_sign_in_check();
    set_debug_logging_enabled(false);
    EXPECT_NE(console.err_text().find("s] Forced sign-out: Periodic token validation failed - token is invalid/revoked\n"),
              std::string::npos)
        << console.err_text();
    EXPECT_EQ(outcome, SignInCheckOutcome::SignedOut);
    EXPECT_FALSE(stored());
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back().message, "Your session has been signed out. Please sign in again.");
}

TEST_F(CheckTest, ThePeriodicCheckEndsASignInThatTheCheckLeftStoredButCouldNotKeep) {
    store_sign_in(3600, "");
    http.reply("POST", kValidatePath, 401, R"({"code":"TOKEN_EXPIRED"})");
    EXPECT_EQ(account->periodic_sign_in_check(), SignInCheckOutcome::SignedOut);
    EXPECT_FALSE(stored());
    EXPECT_EQ(menu_rebuilds, 1);
}

TEST(SignInCheckSchedule, FirstCheckAtOnceThenEveryFifteenMinutesWithBackOffAfterNoAnswer) {
    FakeClock c;
    ScopedClock sc(c);
    SignInCheckSchedule s;
    EXPECT_TRUE(s.due());
    s.started();
    EXPECT_FALSE(s.due()) << "never two at once";
    s.finished(SignInCheckOutcome::Kept);
    c.advance(std::chrono::seconds(899));
    EXPECT_FALSE(s.due());
    c.advance(std::chrono::seconds(1));
    EXPECT_TRUE(s.due());

    const int waits[] = {60, 120, 240, 480, 900, 900};
    for (int w : waits) {
        s.started();
        s.finished(SignInCheckOutcome::NoAnswer);
        c.advance(std::chrono::seconds(w - 1));
        EXPECT_FALSE(s.due()) << w;
        c.advance(std::chrono::seconds(1));
        EXPECT_TRUE(s.due()) << w;
    }
    s.started();
    s.finished(SignInCheckOutcome::SignedOut);
    EXPECT_EQ(s.consecutive_failures(), 0);
    c.advance(std::chrono::seconds(60));
    EXPECT_FALSE(s.due());
}

TEST(SignInCheckOutcome, ReadsTheCheckResult) {
    EXPECT_EQ(classify_sign_in_check(Result<bool>(true)), SignInCheckOutcome::Kept);
    EXPECT_EQ(classify_sign_in_check(Result<bool>(false)), SignInCheckOutcome::SignedOut);
    EXPECT_EQ(classify_sign_in_check(Result<bool>(Error("x"))), SignInCheckOutcome::NoAnswer);
}

}  // namespace
}  // namespace qv
