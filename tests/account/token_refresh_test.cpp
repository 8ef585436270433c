#include <gtest/gtest.h>

#include "account/account_fixture.h"
#include "account/sign_in_rules.h"

namespace qv {
namespace {

using nlohmann::json;
using testing::AccountHarness;
using testing::kIdToken;
using testing::kNewIdToken;
using testing::kRefreshToken;
using testing::kSecureTokenPath;
using testing::kValidatePath;

struct TokenRefreshTest : ::testing::Test, AccountHarness {};

TEST_F(TokenRefreshTest, RefreshPostsTheFormToTheSecureTokenServiceAndBuildsTheNewSignIn) {
    store_sign_in(-10, kRefreshToken, 5000);
    secure_token_replies();
    validate_replies(user());
    auto t = account->refresh_id_token(SecretString(kRefreshToken));
    ASSERT_TRUE(t.ok()) << t.error().full();
    auto reqs = http.requests_to(kSecureTokenPath);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].url, "https://securetoken.test/v1/token?key=test-api-key");
    EXPECT_EQ(reqs[0].headers, (platform::HttpHeaders{{"User-Agent", std::string(kUserAgent)},
                                                      {"Content-Type", "application/x-www-form-urlencoded"}}));
    EXPECT_EQ(reqs[0].body, "grant_type=refresh_token&refresh_token=" + kRefreshToken);
    EXPECT_EQ(http.requests_to(kValidatePath)[0].headers[0].second, "Bearer " + kNewIdToken);
    EXPECT_EQ(t->id_token.str(), kNewIdToken);
    EXPECT_EQ(t->expires_at, now() + 3600);
    EXPECT_EQ(t->last_refresh_at, now());
    EXPECT_EQ(t->created_at, now() - 5000) << "the stored session start is kept";
    EXPECT_EQ(t->email, "ann@example.com");
}

TEST_F(TokenRefreshTest, RefreshClassifiesEveryRefusal) {
    struct Case {
        int status;
        std::string body;
        std::string error;
        bool removes;
    };
    const Case cases[] = {
        {400, R"({"error":{"message":"TOKEN_EXPIRED","status":"INVALID_ARGUMENT"}})",
         "Refresh token is invalid or revoked. User must re-authenticate.", false},
        {400, R"({"error":{"message":"INVALID_REFRESH_TOKEN"}})", "Refresh token is invalid or expired. User must re-authenticate.", false},
        {400, R"({"error":{"message":"USER_DISABLED"}})", "USER_DISABLED: User account is disabled. Please contact support.", false},
        {400, R"({"error":"invalid_grant","error_description":"bad"})", "Refresh token is invalid or expired. User must re-authenticate.", false},
        {429, R"({"error":{"message":"TOO_MANY_ATTEMPTS_TRY_LATER","status":"RESOURCE_EXHAUSTED"}})",
         "Token refresh failed: TOO_MANY_ATTEMPTS_TRY_LATER (status: RESOURCE_EXHAUSTED) (TOO_MANY_ATTEMPTS_TRY_LATER)", false},
        {502, "<html>bad gateway</html>", "Token refresh failed with status 502 Bad Gateway (reply of 24 bytes)", false},
        // The service's words reach the text only where they are plainly a code.
        {400, R"({"error":{"message":"API key not valid: AIzaSyD-9tSrke72PouQMnMX-a7eZSW0jkFMBWY","status":"INVALID_ARGUMENT"}})",
         "Token refresh failed: code of 58 bytes (status: INVALID_ARGUMENT) (code of 58 bytes)", false},
        {400, R"({"error":"server_error","error_description":"refresh_token=1//0g-secret"})",
         "Token refresh failed: description of 26 bytes (server_error)", false},
        {400, "user_disabled (raw)", "USER_DISABLED: User account is disabled. Please contact support.", false},
        {400, R"({"error":{"message":"USER_NOT_FOUND"}})",
         "Refresh token is invalid or corrupted (USER_NOT_FOUND). User must re-authenticate.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        store_sign_in(100);
        toasts.clear();
        menu_rebuilds = 0;
        http.clear_script();
        http.reply("POST", kSecureTokenPath, c.status, c.body);
        auto t = account->refresh_id_token(SecretString(kRefreshToken));
        ASSERT_FALSE(t.ok());
        EXPECT_EQ(t.error().message(), c.error);
        EXPECT_EQ(stored().has_value(), !c.removes);
        if (c.removes) {
            EXPECT_EQ(toasts, (std::vector<testing::ToastRecord>{{"Your session token is invalid. Please sign in again.", false}}));
            EXPECT_EQ(menu_rebuilds, 1);
        } else {
            EXPECT_TRUE(toasts.empty());
        }
    }
}

TEST_F(TokenRefreshTest, RefreshRefusesBeforeSendingWithoutATokenOrAKey) {
    auto empty = account->refresh_id_token(SecretString());
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().message(), "Refresh token is empty");
    for (auto key : {std::optional<std::string>(), std::optional<std::string>(""),
                     std::optional<std::string>("YOUR_FIREBASE_API_KEY_HERE")}) {
        api_key = key;
        auto r = account->refresh_id_token(SecretString(kRefreshToken));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "Firebase API key not configured");
        EXPECT_NE(r.error().full().find("FIREBASE_API_KEY="), std::string::npos);
    }
    EXPECT_TRUE(http.requests().empty());
}

TEST_F(TokenRefreshTest, AnOutageAfterASuccessfulExchangeKeepsTheNewTokenWithTheStoredUser) {
    store_sign_in(-10);
    secure_token_replies();
    http.fail("POST", kValidatePath, platform::TransportFailure::timeout);
    auto t = account->refresh_id_token(SecretString(kRefreshToken));
    ASSERT_TRUE(t.ok()) << t.error().full();
    EXPECT_EQ(t->uid, "user-1");
    EXPECT_EQ(t->id_token.str(), kNewIdToken);
}

TEST_F(TokenRefreshTest, EnsureValidTokenRefreshesBelowThreeHundredSecondsOnly) {
    secure_token_replies();
    validate_replies(user());
    store_sign_in(300);
    auto same = account->ensure_valid_token();
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(same->id_token.str(), kIdToken);
    EXPECT_TRUE(http.requests().empty());

    store_sign_in(299);
    auto fresh = account->ensure_valid_token();
    ASSERT_TRUE(fresh.ok()) << fresh.error().full();
    EXPECT_EQ(fresh->id_token.str(), kNewIdToken);
    EXPECT_EQ(stored()->id_token.str(), kNewIdToken);
}

TEST_F(TokenRefreshTest, EnsureValidTokenOutcomesByCase) {
    struct Case {
        const char* name;
        std::int64_t expires_in;
        std::string refresh;
        std::int64_t created_ago;
        std::function<void(testing::ScriptedHttpClient&)> script;
        std::string error;      // empty: success
        bool kept;
        std::vector<testing::ToastRecord> toasts;
    };
    const Case cases[] = {
        {"session over", 3600, kRefreshToken, kSessionLifetimeSeconds + 1, [](auto&) {},
         "Session expired after 30 days. Please sign in again.", false, {}},
        {"no refresh token", 100, "", 10, [](auto&) {},
         "Token is expiring but no refresh token available. User must re-authenticate.", true, {}},
        {"network", -40, kRefreshToken, 10,
         [](auto& h) { h.fail("POST", kSecureTokenPath, platform::TransportFailure::connect); },
         "Failed to send token refresh request", true, {}},
        {"rejected", -40, kRefreshToken, 10,
         [](auto& h) { h.reply("POST", kSecureTokenPath, 400, R"({"error":{"message":"INVALID_REFRESH_TOKEN"}})"); },
         "Refresh token is invalid or revoked. User must re-authenticate.", false,
         {{"Your session has expired. Please sign in again.", false}}},
        {"disabled", -40, kRefreshToken, 10,
         [](auto& h) { h.reply("POST", kSecureTokenPath, 400, R"({"error":{"message":"USER_DISABLED"}})"); },
         "USER_DISABLED: User account is disabled. Please contact support.", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto conn = store.lock();
            ASSERT_TRUE(remove_sign_in(*conn).ok());
        }
        store_sign_in(c.expires_in, c.refresh, c.created_ago);
        http.clear_script();
        toasts.clear();
        c.script(http);
        auto r = account->ensure_valid_token();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.error);
        EXPECT_EQ(stored().has_value(), c.kept);
        EXPECT_EQ(toasts, c.toasts);
    }
}

TEST_F(TokenRefreshTest, ProactiveRefreshKeepsOrEndsTheSignInByCase) {
    struct Case {
        const char* name;
        std::int64_t expires_in;
        std::string refresh;
        std::function<void(testing::ScriptedHttpClient&)> script;
        bool usable;
        bool kept;
        std::vector<testing::ToastRecord> toasts;
        std::size_t refresh_calls;
    };
    const auto refuse = [](auto& h) { h.reply("POST", kSecureTokenPath, 400, R"({"error":{"message":"INVALID_REFRESH_TOKEN"}})"); };
    const auto offline = [](auto& h) { h.fail("POST", kSecureTokenPath, platform::TransportFailure::connect); };
    const Case cases[] = {
        {"300 s left: nothing to do", 300, kRefreshToken, [](auto&) {}, true, true, {}, 0},
        {"120 s left, refresh fails", 120, kRefreshToken, refuse, true, true, {}, 1},
        {"expired, refused twice", -10, kRefreshToken, refuse, false, false,
         {{"Your session has expired. Please sign in again.", false}}, 2},
        {"expired, offline: kept for later", -10, kRefreshToken, offline, true, true, {}, 2},
        {"expired, disabled", -10, kRefreshToken,
         [](auto& h) { h.reply("POST", kSecureTokenPath, 400, R"({"error":{"message":"USER_DISABLED"}})"); }, false, false,
         {{"Your account has been disabled. Please contact support.", true}}, 2},
        {"expired, no refresh token", -10, "", [](auto&) {}, false, false,
         {{"Your session has expired. Please sign in again to stay logged in across app restarts.", false}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_sign_in(c.expires_in, c.refresh);
        http.clear_script();
        http.clear_requests();
        toasts.clear();
        c.script(http);
        EXPECT_EQ(account->proactive_token_refresh(), c.usable);
        EXPECT_EQ(stored().has_value(), c.kept);
        EXPECT_EQ(toasts, c.toasts);
        EXPECT_EQ(http.requests_to(kSecureTokenPath).size(), c.refresh_calls);
    }
}

TEST_F(TokenRefreshTest, AcquireMissingRefreshTokenStoresItAndKeepsEverythingElse) {
    store_sign_in(3600, "", 500);
    const auto before = *stored();
    http.reply("POST", testing::kRefreshTokenPath, 200, R"({"success":true,"data":{"refreshToken":"fetched-rt"}})");
    ASSERT_TRUE(account->acquire_missing_refresh_token().ok());
    auto after = *stored();
    EXPECT_EQ(after.refresh_token.str(), "fetched-rt");
    EXPECT_EQ(after.created_at, before.created_at);
    EXPECT_EQ(after.expires_at, before.expires_at);

    http.clear_requests();
    ASSERT_TRUE(account->acquire_missing_refresh_token().ok());
    EXPECT_TRUE(http.requests().empty()) << "a sign-in with a refresh token asks nothing";

    store_sign_in(-1, "");
    auto expired = account->acquire_missing_refresh_token();
    ASSERT_FALSE(expired.ok());
    EXPECT_EQ(expired.error().message(), "ID token is expired - cannot acquire refresh token");
}

// The user signs out (or another user signs in) while a refresh is on the network: the late result
// must not bring the old sign-in back.
TEST_F(TokenRefreshTest, ARefreshThatFinishesAfterASignOutStoresNothing) {
    store_sign_in(-10);
    http.on("POST", kSecureTokenPath, [this](const platform::HttpRequest&) -> platform::HttpOutcome {
        auto c = store.lock();
        EXPECT_TRUE(reset_store_for_sign_out(*c).ok());
        platform::HttpResponse r;
        r.status = 200;
        r.body = json{{"id_token", kNewIdToken}, {"refresh_token", kRefreshToken}, {"expires_in", "3600"}, {"token_type", "B"}}.dump();
        return r;
    });
    validate_replies(user());
    auto r = account->ensure_valid_token();
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(stored().has_value());
}

TEST_F(TokenRefreshTest, ARefreshThatFinishesAfterAnotherUserSignedInLeavesTheNewSignIn) {
    store_sign_in(-10);
    http.on("POST", kSecureTokenPath, [this](const platform::HttpRequest&) -> platform::HttpOutcome {
        store_sign_in(3600, "other-rt", 0, "user-2", "other-id-token");
        platform::HttpResponse r;
        r.status = 200;
        r.body = json{{"id_token", kNewIdToken}, {"refresh_token", kRefreshToken}, {"expires_in", "3600"}, {"token_type", "B"}}.dump();
        return r;
    });
    validate_replies(user());
    EXPECT_TRUE(account->proactive_token_refresh());
    EXPECT_EQ(stored()->uid, "user-2");
    EXPECT_EQ(stored()->id_token.str(), "other-id-token");
}

}  // namespace
}  // namespace qv
