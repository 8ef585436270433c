#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "net/service_urls.h"

namespace qv {
namespace {

using ::testing::HasSubstr;

EnvironmentLookup env(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        if (auto it = values.find(std::string(name)); it != values.end()) return it->second;
        return std::nullopt;
    };
}

TEST(ServiceUrls, UseHttpsDefaultsWhenNothingIsSet) {
    auto urls = read_service_urls(env({}));
    ASSERT_TRUE(urls) << urls.error().full();
    EXPECT_EQ(urls->site, "https://quorvellane.com");
    EXPECT_EQ(urls->api(), "https://quorvellane.com/api/v1");
    EXPECT_EQ(urls->securetoken, "https://securetoken.googleapis.com");
    EXPECT_EQ(urls->firestore, "https://firestore.googleapis.com");
}

TEST(ServiceUrls, TakeEachVariableOnItsOwn) {
    auto urls = read_service_urls(env({{"QUORVELLANE_SITE_URL", "http://127.0.0.1:8123"},
                                       {"QUORVELLANE_SECURETOKEN_URL", "http://localhost:9001"},
                                       {"QUORVELLANE_FIRESTORE_URL", ""}}));
    ASSERT_TRUE(urls) << urls.error().full();
    EXPECT_EQ(urls->site, "http://127.0.0.1:8123");
    EXPECT_EQ(urls->api(), "http://127.0.0.1:8123/api/v1");
    EXPECT_EQ(urls->securetoken, "http://localhost:9001");
    EXPECT_EQ(urls->firestore, "https://firestore.googleapis.com") << "an empty variable counts as unset";
}

struct AddressCase {
    std::string value;
    std::string normal_form;  // "" when refused
    std::string reason;       // part of the error when refused
};

class ServiceUrlsAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ServiceUrlsAddress, IsSchemeAndHostHttpsOrLoopbackHttp) {
    const auto& c = GetParam();
    auto checked = check_base_address("QUORVELLANE_SITE_URL", c.value);
    if (c.normal_form.empty()) {
        ASSERT_FALSE(checked) << c.value;
        EXPECT_THAT(checked.error().message(), HasSubstr("QUORVELLANE_SITE_URL"));
        EXPECT_THAT(checked.error().message(), HasSubstr(c.reason));
    } else {
        ASSERT_TRUE(checked) << checked.error().full();
        EXPECT_EQ(*checked, c.normal_form);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServiceUrlsAddress,
    ::testing::Values(
        AddressCase{"https://staging.quorvellane.com", "https://staging.quorvellane.com", ""},
        AddressCase{"HTTPS://Staging.Quorvellane.com:8443", "https://staging.quorvellane.com:8443", ""},
        AddressCase{"http://127.0.0.1:5000", "http://127.0.0.1:5000", ""},
        AddressCase{"http://[::1]:5000", "http://[::1]:5000", ""},
        AddressCase{"http://LOCALHOST", "http://localhost", ""},
        AddressCase{"http://quorvellane.com", "", "must use https"},
        AddressCase{"http://127.0.0.2:5000", "", "must use https"},
        AddressCase{"http://localhost.evil.example", "", "must use https"},
        AddressCase{"https://quorvellane.com/", "", "without a path"},
        AddressCase{"https://quorvellane.com/api", "", "without a path"},
        AddressCase{"https://quorvellane.com?x=1", "", "without a path"},
        AddressCase{"https://quorvellane.com#top", "", "without a path"},
        AddressCase{"ftp://quorvellane.com", "", "https"},
        AddressCase{"quorvellane.com", "", "not a valid address"},
        AddressCase{"https://user:secret@quorvellane.com", "", "not a valid address"}));

TEST(ServiceUrls, NeverQuoteAPasswordInTheError) {
    auto checked = check_base_address("QUORVELLANE_SITE_URL", "https://user:hunter2@quorvellane.com");
    ASSERT_FALSE(checked);
    EXPECT_THAT(checked.error().full(), ::testing::Not(HasSubstr("hunter2")));
}

TEST(ServiceUrls, RefuseTheFirstBadVariableByName) {
    auto urls = read_service_urls(env({{"QUORVELLANE_SITE_URL", "https://ok.example"},
                                       {"QUORVELLANE_SECURETOKEN_URL", "https://ok.example"},
                                       {"QUORVELLANE_FIRESTORE_URL", "http://firestore.example"}}));
    ASSERT_FALSE(urls);
    EXPECT_THAT(urls.error().message(), HasSubstr("QUORVELLANE_FIRESTORE_URL must use https"));
    EXPECT_THAT(urls.error().message(), HasSubstr("http://firestore.example"));
}

TEST(ServiceUrls, IgnoreAVariableSetAfterTheProcessStarted) {
    // Loading ".env" during start-up sets variables like this; the addresses must not follow.
    // Nothing else in the tests asks for the process-wide addresses, so this is the first call.
    const char* inherited = std::getenv("QUORVELLANE_SITE_URL");
    const std::string original = inherited ? inherited : "";
#ifdef _WIN32
    _putenv_s("QUORVELLANE_SITE_URL", "https://changed-later.example");
#else
    setenv("QUORVELLANE_SITE_URL", "https://changed-later.example", 1);
#endif
    const Result<ServiceUrls>& urls = service_urls();
#ifdef _WIN32
    _putenv_s("QUORVELLANE_SITE_URL", original.c_str());
#else
    if (inherited) setenv("QUORVELLANE_SITE_URL", original.c_str(), 1); else unsetenv("QUORVELLANE_SITE_URL");
#endif
    ASSERT_TRUE(urls) << urls.error().full();
    EXPECT_EQ(urls->site, original.empty() ? std::string(kDefaultSiteUrl) : original);
    EXPECT_EQ(&urls, &service_urls()) << "read once";
}

}  // namespace
}  // namespace qv
