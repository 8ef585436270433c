#include <gtest/gtest.h>

#include "account/account_fixture.h"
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

struct StartupSignInTest : ::testing::Test, AccountHarness {};

TEST_F(StartupSignInTest, AStartWithoutNetworkKeepsAnExpiredSignIn) {
    store_sign_in(-600);
    http.fail("POST", kSecureTokenPath, platform::TransportFailure::connect);
    http.fail("POST", kValidatePath, platform::TransportFailure::connect);
    account->evaluate_startup_auth_state();
    account->auto_sign_in_at_startup();
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->id_token.str(), testing::kIdToken);
}

TEST_F(StartupSignInTest, OnlyARefusalOfTheRefreshEndsTheSignInAtStartUp) {
    const std::pair<std::string, bool> cases[] = {
        {R"({"error":{"message":"INVALID_REFRESH_TOKEN"}})", false},
        {R"({"error":{"message":"USER_DISABLED"}})", false},
        {R"({"error":{"message":"USER_NOT_FOUND"}})", false},
        {R"({"error":{"message":"TOO_MANY_ATTEMPTS_TRY_LATER"}})", true},
    };
    for (const auto& [body, kept] : cases) {
        store_sign_in(-600);
        http.clear_script();
        http.reply("POST", kSecureTokenPath, 400, body);
        account->auto_sign_in_at_startup();
        EXPECT_EQ(stored().has_value(), kept) << body;
    }
}

TEST_F(StartupSignInTest, ARefreshedExpiredSignInReportsLaunchAndStartsTheFirstSync) {
    store_sign_in(-600);
    secure_token_replies();
    validate_replies(user());
    http.reply("POST", kUsagePath, 200, "{}");
    account->auto_sign_in_at_startup();
    EXPECT_EQ(stored()->id_token.str(), kNewIdToken);
    auto events = http.requests_to(kUsagePath);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(json::parse(events[0].body)["eventType"], "launch");
    EXPECT_EQ(events[0].headers[0].second, "Bearer " + kNewIdToken);
    EXPECT_EQ(sync.spawned, (std::vector<std::pair<std::string, bool>>{{"user-1", false}}));
}

TEST_F(StartupSignInTest, AValidSignInStartsTheSyncWithoutLaunchEventAndAcquiresAMissingRefreshToken) {
    store_sign_in(3600, "");
    http.reply("POST", testing::kRefreshTokenPath, 200, R"({"data":{"refreshToken":"later-rt"}})");
    account->auto_sign_in_at_startup();
    EXPECT_TRUE(http.requests_to(kUsagePath).empty());
    EXPECT_EQ(stored()->refresh_token.str(), "later-rt");
    EXPECT_EQ(sync.spawned.size(), 1u);
}

TEST_F(StartupSignInTest, AnOverAgeSessionOrAMissingRefreshTokenIsDeleted) {
    store_sign_in(3600, kRefreshToken, kSessionLifetimeSeconds + 1);
    account->auto_sign_in_at_startup();
    EXPECT_FALSE(stored());
    store_sign_in(-1, "");
    account->auto_sign_in_at_startup();
    EXPECT_FALSE(stored());
    EXPECT_TRUE(sync.spawned.empty());
}

TEST_F(StartupSignInTest, TheEarlyEvaluationRemovesARejectedSignIn) {
    store_sign_in(3600);
    http.reply("POST", kUsagePath, 200, "{}");
    http.reply("POST", kValidatePath, 401, R"({"code":"TOKEN_EXPIRED"})");
    store_sign_in(3600, "");
    account->evaluate_startup_auth_state();
    EXPECT_FALSE(stored()) << "expired at the service without a refresh token";
}

}  // namespace
}  // namespace qv
