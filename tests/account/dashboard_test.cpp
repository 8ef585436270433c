#include <gtest/gtest.h>

#include "account/account_fixture.h"

namespace qv {
namespace {

using nlohmann::json;
using testing::AccountHarness;
using testing::kSsoPath;

struct DashboardTest : ::testing::Test, AccountHarness {
    void sso_replies(const std::string& redirect) {
        http.reply("POST", kSsoPath, 200, json{{"success", true}, {"data", {{"redirectUrl", redirect}}}}.dump());
    }
};

TEST_F(DashboardTest, OnlyHttpsAddressesOnTheSiteAreOpened) {
    const std::pair<const char*, const char*> cases[] = {
        {"/dashboard?s=1", "https://site.test/dashboard?s=1"},
        {"https://site.test/dashboard", "https://site.test/dashboard"},
        {"https://SITE.test/x", "https://SITE.test/x"},
        {"//evil.example/x", nullptr},
        {"/\\evil.example", nullptr},
        {"dashboard", nullptr},
        {"", nullptr},
        {"https://evil.example/", nullptr},
        {"https://site.test.evil.example/", nullptr},
        {"https://site.test:8443/", nullptr},
        {"http://site.test/x", nullptr},
        {"javascript:alert(1)", nullptr},
        {"https://site.test/x\" & calc", nullptr},
        // The HTTP client's own reader decides: what it refuses is never opened either.
        {"https://site.test/d\xC3\xA9", nullptr},
        {"/d\xC3\xA9?x=1", nullptr},
        {"https://site.test/d\x7F", nullptr},
        {"https://user@site.test/d", nullptr},
        {"https://site.test:443/d", "https://site.test:443/d"},
    };
    for (const auto& [in, want] : cases) {
        auto got = account->safe_dashboard_address(in);
        if (want) EXPECT_EQ(got, std::optional<std::string>(want)) << in;
        else EXPECT_FALSE(got) << in << " -> " << got.value_or("");
    }
}

TEST(DashboardAddress, PlainHttpIsAcceptedOnlyForALoopbackSite) {
    testing::ScriptedHttpClient http;
    for (const char* site : {"http://127.0.0.1:8080", "http://localhost:8080", "http://[::1]:8080"}) {
        AccountDeps deps;
        deps.http = &http;
        deps.endpoints = AccountEndpoints{site, "http://127.0.0.1:1"};
        AccountService a(std::move(deps));
        EXPECT_EQ(a.safe_dashboard_address("/d"), std::string(site) + "/d");
        EXPECT_EQ(a.safe_dashboard_address(std::string(site) + "/d"), std::string(site) + "/d");
        EXPECT_FALSE(a.safe_dashboard_address("http://example.com/d"));
    }
}

TEST_F(DashboardTest, SignedInUsersGetTheSsoAddressOthersThePlainPage) {
    store_sign_in(3600);
    sso_replies("/dashboard?sso=abc");
    account->open_dashboard(DashboardItem::AccountDashboard);
    ASSERT_EQ(http.requests_to(kSsoPath).size(), 1u);
    EXPECT_EQ(json::parse(http.requests_to(kSsoPath)[0].body)["redirectTo"], "/dashboard");
    EXPECT_EQ(opened, (std::vector<std::string>{"https://site.test/dashboard?sso=abc"}));

    {
        auto c = store.lock();
        ASSERT_TRUE(remove_sign_in(*c).ok());
    }
    opened.clear();
    account->open_dashboard(DashboardItem::CloudBackups);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://site.test/dashboard/apps/quorvellane?tab=backups"}));
}

TEST_F(DashboardTest, AnSsoAddressOffTheSiteFallsBackToThePlainPage) {
    store_sign_in(3600);
    sso_replies("https://evil.example/steal");
    account->open_dashboard(DashboardItem::AccountDashboard);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://site.test/dashboard"}));
}

TEST_F(DashboardTest, FailedExchangesFallBackByItem) {
    struct Case {
        DashboardItem item;
        int status;
        std::string body;
        std::vector<std::string> opened;
        std::vector<testing::ToastRecord> toasts;
    };
    const Case cases[] = {
        {DashboardItem::AccountDashboard, 403, R"({"code":"EMAIL_NOT_VERIFIED"})",
         {"https://site.test/auth?app=Quorvellane&hardware_id=hw-1234&version=" QV_APP_VERSION "&redirect_uri=qvell%3A%2F%2Fauth"},
         {{"Email must be verified to use this app. Please check your inbox (and spam) for the verification link.", true}}},
        {DashboardItem::AccountDashboard, 500, "x", {"https://site.test/dashboard"}, {}},
        {DashboardItem::CloudBackups, 500, "x", {"https://site.test/dashboard/apps/quorvellane?tab=backups"}, {}},
        {DashboardItem::CloudTriggers, 500, "x", {}, {{"Failed to authenticate for cloud triggers. Please try again.", true}}},
    };
    store_sign_in(3600);
    for (const auto& c : cases) {
        http.clear_script();
        http.reply("POST", kSsoPath, c.status, c.body);
        opened.clear();
        toasts.clear();
        account->open_dashboard(c.item);
        EXPECT_EQ(opened, c.opened) << c.body;
        EXPECT_EQ(toasts, c.toasts);
    }
}

}  // namespace
}  // namespace qv
