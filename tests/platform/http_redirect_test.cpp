// The redirect rules of the HTTP clients, for addresses a test may not connect to.
#include <gtest/gtest.h>

#include <string>

#include "platform/http_support.h"

namespace qv::platform {
namespace {

using http_detail::redirected_request;

// Builds a request with two headers that carry credentials and one that does not. Accept must
// survive a redirect anywhere, which shows that only the credentials are taken out and not the
// whole list.
HttpRequest get_with_credentials(std::string url) {
    HttpRequest r;
    r.url = std::move(url);
    r.headers = {{"Authorization", "Bearer t"}, {"Cookie", "c=1"}, {"Accept", "*/*"}};
    r.follow_redirects = true;
    return r;
}

// One row of the redirect table: the address asked for, the Location header received and the
// address that should be asked next.
struct Case {
    const char* name;
    std::string from;
    std::string location;
    std::string to;  // "" when refused
    // Read only for rows that are followed; refused rows set it to false without effect.
    bool keeps_credentials;
};

class HttpRedirectRules : public ::testing::TestWithParam<Case> {};

// Feeds one 302 answer to the rule function directly, with no connection made, so the table can
// use hosts that do not exist.
TEST_P(HttpRedirectRules, AllowOnlyHttpsOrLoopbackAndKeepCredentialsAtHome) {
    const auto& c = GetParam();
    const HttpRequest current = get_with_credentials(c.from);
    auto from = split_url(c.from);
    ASSERT_TRUE(from);
    auto next = redirected_request(current, *from, 302, c.location);
    if (c.to.empty()) {
        ASSERT_TRUE(std::holds_alternative<TransportError>(next)) << c.location;
        EXPECT_EQ(std::get<TransportError>(next).kind, TransportFailure::refused);
        return;
    }
    // The text after the stream operator is evaluated only when the assertion fails, so std::get
    // does not throw on a redirect that was followed.
    ASSERT_TRUE(std::holds_alternative<HttpRequest>(next)) << std::get<TransportError>(next).message;
    const HttpRequest& r = std::get<HttpRequest>(next);
    EXPECT_EQ(r.url, c.to);
    const HttpHeaders with = current.headers;
    const HttpHeaders without = {{"Accept", "*/*"}};
    // The list is compared as a whole, so losing Accept fails the row just as keeping a credential
    // would.
    EXPECT_EQ(r.headers, c.keeps_credentials ? with : without);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpRedirectRules,
    ::testing::Values(
        Case{"RelativePath", "https://a.example/x/y?q", "z", "https://a.example/x/z", true},
        Case{"AbsolutePath", "https://a.example/x/y", "/new?k=v", "https://a.example/new?k=v", true},
        Case{"QueryOnly", "https://a.example/x/y?q", "?r=1", "https://a.example/x/y?r=1", true},
        Case{"SchemeRelative", "https://a.example/x", "//b.example/p", "https://b.example/p", false},
        Case{"OtherHttpsHost", "https://a.example/x", "https://cdn.example/f.exe", "https://cdn.example/f.exe", false},
        Case{"OtherPort", "https://a.example/x", "https://a.example:8443/x", "https://a.example:8443/x", false},
        Case{"HttpsToHttp", "https://a.example/x", "http://a.example/x", "", false},
        Case{"HttpsToLoopbackHttp", "https://a.example/x", "http://127.0.0.1/x", "", false},
        Case{"LoopbackToLoopback", "http://127.0.0.1:1000/x", "http://localhost:2000/y", "http://localhost:2000/y", false},
        Case{"LoopbackToHttps", "http://127.0.0.1:1000/x", "https://a.example/y", "https://a.example/y", false},
        Case{"HttpToHttpElsewhere", "http://127.0.0.1:1000/x", "http://a.example/y", "", false},
        Case{"OtherScheme", "https://a.example/x", "file:///etc/passwd", "", false},
        Case{"JavascriptScheme", "https://a.example/x", "javascript:alert(1)", "", false},
        Case{"UserInfo", "https://a.example/x", "https://a.example@evil.example/", "", false},
        Case{"Blank", "https://a.example/x", "https://a.example/a b", "", false}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// One row of the body table: the status and method decide whether the body would be repeated, and
// the location decides whether that is allowed.
struct BodyCase {
    const char* name;
    int status;
    std::string method;
    std::string location;
    bool refused;         // the redirect is not followed
    std::string body;     // the body of the request that follows, when it is
};

class HttpRedirectBodies : public ::testing::TestWithParam<BodyCase> {};

// A request body (tokens, records) goes only where it was sent: a 307/308 that would repeat it at
// another origin is refused; one that stays home repeats it; 303 and a POST's 301/302 drop it.
TEST_P(HttpRedirectBodies, NeverCarryTheBodyToAnotherOrigin) {
    const auto& c = GetParam();
    HttpRequest current;
    current.method = c.method;
    current.url = "https://a.example/api/sso";
    current.body = R"({"token":"secret"})";
    current.follow_redirects = true;
    auto from = split_url(current.url);
    ASSERT_TRUE(from);
    auto next = redirected_request(current, *from, c.status, c.location);
    if (c.refused) {
        ASSERT_TRUE(std::holds_alternative<TransportError>(next));
        EXPECT_EQ(std::get<TransportError>(next).kind, TransportFailure::refused);
        // Error texts can end up in logs or on screen, so the refusal must not quote the body it
        // held back.
        EXPECT_EQ(std::get<TransportError>(next).message.find("secret"), std::string::npos);
        return;
    }
    ASSERT_TRUE(std::holds_alternative<HttpRequest>(next)) << std::get<TransportError>(next).message;
    EXPECT_EQ(std::get<HttpRequest>(next).body, c.body);
}

// 307 and 308 repeat the body, so another host or merely another port is refused, while "/other"
// stays at the same origin and keeps it. The 302 and 303 rows go to another host and are still
// followed, because the POST's body is dropped on the way.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpRedirectBodies,
    ::testing::Values(BodyCase{"Post307Elsewhere", 307, "POST", "https://b.example/x", true, ""},
                      BodyCase{"Patch308Elsewhere", 308, "PATCH", "https://a.example:8443/x", true, ""},
                      BodyCase{"Post307SameOrigin", 307, "POST", "/other", false, R"({"token":"secret"})"},
                      BodyCase{"Post302Elsewhere", 302, "POST", "https://b.example/x", false, ""},
                      BodyCase{"Post303Elsewhere", 303, "POST", "https://b.example/x", false, ""}),
    [](const ::testing::TestParamInfo<BodyCase>& p) { return std::string(p.param.name); });

// The refusal depends on there being a body and not on the status: this 307 also leads to another
// host, but has nothing to repeat.
TEST(HttpRedirectBodies, AGetWithoutBodyMayStillBeRedirectedElsewhere) {
    HttpRequest current = get_with_credentials("https://a.example/x");
    auto from = split_url(current.url);
    ASSERT_TRUE(from);
    EXPECT_TRUE(std::holds_alternative<HttpRequest>(redirected_request(current, *from, 307, "https://b.example/y")));
}

// A line break inside a value would end the header early and turn the rest, here "X: y", into a
// header of its own. The error names the header so the caller can find it, but leaves out the
// value, which may be a credential.
TEST(HttpRequestChecks, RefuseLineBreaksInValuesWithoutQuotingThem) {
    HttpRequest r;
    r.url = "https://a.example/";
    r.headers = {{"Authorization", "Bearer secret\r\nX: y"}};
    auto checked = http_detail::check_request(r);
    ASSERT_TRUE(std::holds_alternative<TransportError>(checked));
    const auto& e = std::get<TransportError>(checked);
    EXPECT_EQ(e.kind, TransportFailure::refused);
    EXPECT_NE(e.message.find("Authorization"), std::string::npos);
    EXPECT_EQ(e.message.find("secret"), std::string::npos);
}

// -1 stands for an unknown length and is distinct from 0, which is a valid empty body. Blanks
// around the number and the case of the header name do not matter. "12abc" must not be read as 12,
// since a wrong length is worse than none.
TEST(HttpRequestChecks, ReadContentLengthOnlyWhenItIsAPlainNumber) {
    EXPECT_EQ(http_detail::content_length({{"content-length", " 42 "}}), 42);
    EXPECT_EQ(http_detail::content_length({{"Content-Length", "0"}}), 0);
    EXPECT_EQ(http_detail::content_length({}), -1);
    EXPECT_EQ(http_detail::content_length({{"Content-Length", "-5"}}), -1);
    EXPECT_EQ(http_detail::content_length({{"Content-Length", "12abc"}}), -1);
    EXPECT_EQ(http_detail::content_length({{"Content-Length", ""}}), -1);
}

}  // namespace
}  // namespace qv::platform
