#include <gtest/gtest.h>

#include <string>

#include "net/url.h"

namespace qv::net {
namespace {

struct EncodeCase {
    std::string in;
    std::string path_segment;
    std::string query_value;
    std::string form;
};

class UrlEncoding : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(UrlEncoding, EscapesEverythingButTheSafeCharacters) {
    const auto& c = GetParam();
    EXPECT_EQ(percent_encode_path_segment(c.in), c.path_segment);
    EXPECT_EQ(percent_encode_query_value(c.in), c.query_value);
    EXPECT_EQ(form_encode(c.in), c.form);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlEncoding,
    ::testing::Values(EncodeCase{"", "", "", ""},
                      EncodeCase{"AZaz09-._~", "AZaz09-._~", "AZaz09-._~", "AZaz09-._%7E"},
                      EncodeCase{"a b", "a%20b", "a%20b", "a+b"},
                      EncodeCase{"a/b?c#d", "a%2Fb%3Fc%23d", "a%2Fb%3Fc%23d", "a%2Fb%3Fc%23d"},
                      EncodeCase{"k=v&x=y+z", "k%3Dv%26x%3Dy%2Bz", "k%3Dv%26x%3Dy%2Bz", "k%3Dv%26x%3Dy%2Bz"},
                      EncodeCase{"100%", "100%25", "100%25", "100%25"},
                      EncodeCase{"*", "%2A", "%2A", "*"},
                      EncodeCase{"caf\xC3\xA9", "caf%C3%A9", "caf%C3%A9", "caf%C3%A9"},
                      EncodeCase{"..", "..", "..", ".."},
                      EncodeCase{std::string("\0\r\n", 3), "%00%0D%0A", "%00%0D%0A", "%00%0D%0A"}));

TEST(UrlQuery, JoinsPairsInOrderEncodingNamesAndValues) {
    EXPECT_EQ(build_query({}), "");
    EXPECT_EQ(build_query({{"redirect_uri", "qvell://auth"}, {"app", "quorvellane"}, {"mode", "sign in"}}),
              "redirect_uri=qvell%3A%2F%2Fauth&app=quorvellane&mode=sign%20in");
    EXPECT_EQ(build_query({{"a&b", "c=d"}, {"empty", ""}}), "a%26b=c%3Dd&empty=");
}

TEST(UrlQuery, BuildsAFormBodyWithPlusForBlanks) {
    EXPECT_EQ(build_form({{"grant_type", "refresh_token"}, {"refresh_token", "AMf-v/B+x y="}}),
              "grant_type=refresh_token&refresh_token=AMf-v%2FB%2Bx+y%3D");
}

struct ParseCase {
    const char* name;
    std::string address;
    std::string scheme, host;
    int port;
    bool port_given;
    std::string path, query;
};

class UrlParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UrlParse, SplitsAnAbsoluteAddress) {
    const auto& c = GetParam();
    auto url = parse_url(c.address);
    ASSERT_TRUE(url) << url.error().full();
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->port_given, c.port_given);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->query, c.query);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlParse,
    ::testing::Values(
        ParseCase{"HostOnly", "https://quorvellane.com", "https", "quorvellane.com", 443, false, "", ""},
        ParseCase{"UpperCaseSchemeAndHost", "HTTPS://Quorvellane.COM/Dashboard", "https", "quorvellane.com", 443, false, "/Dashboard", ""},
        ParseCase{"PortPathQuery", "http://127.0.0.1:8080/api/v1/x?a=1&b=2", "http", "127.0.0.1", 8080, true, "/api/v1/x", "a=1&b=2"},
        ParseCase{"FragmentDropped", "https://h.example/p?q=1#frag", "https", "h.example", 443, false, "/p", "q=1"},
        ParseCase{"QueryWithoutPath", "https://h.example?x=%2F", "https", "h.example", 443, false, "", "x=%2F"},
        ParseCase{"Ipv6Loopback", "http://[::1]:9000/", "http", "::1", 9000, true, "/", ""},
        ParseCase{"DeepLink", "qvell://auth?token=abc&refresh_token=def", "qvell", "auth", 0, false, "", "token=abc&refresh_token=def"},
        ParseCase{"HttpDefaultPort", "http://localhost/x", "http", "localhost", 80, false, "/x", ""}),
    [](const ::testing::TestParamInfo<ParseCase>& p) { return std::string(p.param.name); });

class UrlParseRefuses : public ::testing::TestWithParam<std::string> {};

TEST_P(UrlParseRefuses, AnAddressTwoReadersCouldDisagreeOn) { EXPECT_FALSE(parse_url(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Table, UrlParseRefuses,
                         ::testing::Values("", "quorvellane.com", "/dashboard", "//quorvellane.com/x", "https:/x.example",
                                           "https://", "https://:443/", "https://quorvellane.com@evil.example/",
                                           "https://user:pw@h.example", "https://h.example\\@evil.example/",
                                           "https://h.example:0/", "https://h.example:65536/", "https://h.example:8a/",
                                           "https://h.example:/", "https://h ex.example/", "https://h.example/a b",
                                           "https://h.example/\r\nx", "https://h\xC3\xA9.example/", "https://[::1/",
                                           "https://[evil.example]/", "1https://h.example/"));

TEST(UrlParse, RebuildsOriginAndTarget) {
    auto url = parse_url("HTTP://[::1]:8080/a/b?c=d#e");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->origin(), "http://[::1]:8080");
    EXPECT_EQ(url->target(), "/a/b?c=d");
    auto bare = parse_url("https://h.example");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->origin(), "https://h.example");
    EXPECT_EQ(bare->target(), "/");
}

TEST(UrlLoopback, KnowsTheThreeLoopbackNamesOnly) {
    for (const char* h : {"127.0.0.1", "::1", "localhost", "LocalHost"}) EXPECT_TRUE(is_loopback_host(h)) << h;
    for (const char* h : {"127.0.0.1.evil.example", "localhost.example", "quorvellane.com", "0.0.0.0", "", "[::1]"})
        EXPECT_FALSE(is_loopback_host(h)) << h;
}

}  // namespace
}  // namespace qv::net
