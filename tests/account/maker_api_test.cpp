/*
 * Pins down the client for the account service: what each call sends, and how replies, refusals
 * and transport failures become results or error texts. Tests script a reply for a path on the
 * fake HTTP client, make one call on the MakerApi that uses it, and compare the outcome; tables
 * clear the script before every row so that no reply carries over. Fetching user info and
 * validating a token use the same path but differ in outcome: the first turns every refusal into
 * an error, the second sorts refusals into kinds. Error texts give the length of unrecognised
 * replies in place of their content.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/maker_api.h"
#include "fakes/scripted_http_client.h"

namespace qv {
namespace {

using nlohmann::json;
using testing::ScriptedHttpClient;
using Kind = TokenValidation::Kind;

constexpr const char* kSite = "https://site.test";

struct MakerApiTest : ::testing::Test {
    ScriptedHttpClient http;
    // Takes http by reference in its constructor call, so http has to be declared first and
    // destroyed last.
    MakerApi api{http, AccountEndpoints{kSite, "https://securetoken.test"}};
};

// A complete user object, spliced into a "data" member wherever a successful validation is needed.
const std::string kUserData = R"({"uid":"u1","email":"ann@example.com","email_verified":true,"expires_at":"2025-01-15T10:30:00Z"})";

// The list is compared as it stands, so the order of the entries counts as well as their content.
// Pass false for the single sign-on call, which carries the token in its body and sends no
// Authorization header.
platform::HttpHeaders api_headers(bool bearer) {
    platform::HttpHeaders h;
    if (bearer) h.emplace_back("Authorization", "Bearer tok-123");
    h.emplace_back("Content-Type", "application/json");
    h.emplace_back("Origin", "https://site.test");
    h.emplace_back("Referer", "https://site.test/");
    h.emplace_back("User-Agent", "Quorvellane/" QV_APP_VERSION " (Windows Desktop App)");
    return h;
}

TEST_F(MakerApiTest, EveryCallSendsItsMethodPathHeadersInOrderBodyAndTimeOuts) {
    // Scripted once but requested twice, since fetch_user_info and validate_token share this path.
    http.reply("POST", "/api/v1/auth/tokens/validate", 200, R"({"data":)" + kUserData + "}");
    http.reply("POST", "/api/v1/auth/get-refresh-token", 200, R"({"data":{"refreshToken":"r"}})");
    http.reply("POST", "/api/v1/apps/track-usage", 200, "{}");
    http.reply("POST", "/api/v1/auth/sso", 200, R"({"success":true,"data":{"redirectUrl":"/x"}})");
    ASSERT_TRUE(api.fetch_user_info("tok-123").ok());
    ASSERT_TRUE(api.validate_token("tok-123").ok());
    ASSERT_TRUE(api.fetch_refresh_token("tok-123").ok());
    ASSERT_TRUE(api.track_usage("tok-123", "sign_in", std::nullopt).ok());
    ASSERT_TRUE(api.request_sso_url("tok-123", "/dashboard").ok());

    struct Expect {
        const char* url;
        bool bearer;
        std::string body;
        int total_ms;
    };
    // In the order of the calls above. An empty body means that nothing at all may be sent.
    const Expect expected[] = {
        {"https://site.test/api/v1/auth/tokens/validate", true, "", 30'000},
        {"https://site.test/api/v1/auth/tokens/validate", true, "", 30'000},
        {"https://site.test/api/v1/auth/get-refresh-token", true, "", 10'000},
        {"https://site.test/api/v1/apps/track-usage", true,
         R"({"appId":"Quorvellane","eventType":"sign_in","version":")" QV_APP_VERSION R"("})", 10'000},
        {"https://site.test/api/v1/auth/sso", false, R"({"redirectTo":"/dashboard","token":"tok-123"})", 30'000},
    };
    auto reqs = http.requests();
    // Stops before the loop, which would otherwise index past the end of the expected list.
    ASSERT_EQ(reqs.size(), std::size(expected));
    for (std::size_t i = 0; i < reqs.size(); ++i) {
        SCOPED_TRACE(expected[i].url);
        EXPECT_EQ(reqs[i].method, "POST");
        EXPECT_EQ(reqs[i].url, expected[i].url);
        EXPECT_EQ(reqs[i].headers, api_headers(expected[i].bearer));
        // Compared as parsed JSON, so the order of members is free here; the usage event test
        // fixes it for its own body.
        if (!expected[i].body.empty()) EXPECT_EQ(json::parse(reqs[i].body), json::parse(expected[i].body));
        else EXPECT_EQ(reqs[i].body, "");
        EXPECT_EQ(reqs[i].total_timeout.count(), expected[i].total_ms);
        // Only the total limit has a fixed value per call; for connecting it is enough that there
        // is a limit.
        EXPECT_GT(reqs[i].connect_timeout.count(), 0);
    }
}

TEST_F(MakerApiTest, UsageEventBodyKeepsMemberOrderAndCarriesMetadataOnlyWhenGiven) {
    http.reply("POST", "/api/v1/apps/track-usage", 200, "{}");
    // The nested braces make an object, {"reason":"revoked"}, not an array.
    ASSERT_TRUE(api.track_usage("t", "forced_sign_out", json{{"reason", "revoked"}}).ok());
    // Compared as text: the members stand in alphabetical order, which puts metadata between
    // eventType and version. The second row of the test above shows the same body without metadata
    // when none is given.
    EXPECT_EQ(http.requests()[0].body,
              R"({"appId":"Quorvellane","eventType":"forced_sign_out","metadata":{"reason":"revoked"},"version":")" QV_APP_VERSION
              R"("})");
}

TEST_F(MakerApiTest, ValidateTokenSortsEveryReplyIntoItsOutcome) {
    struct Case {
        int status;
        std::string body;
        Kind kind;
        std::string description;
    };
    // A code inside "details" wins over the one at the top: TOKEN_REVOKED outside with
    // TOKEN_EXPIRED inside counts as Expired. Codes are matched exactly, so the lower-case
    // token_revoked is just a service error. A 401 with an unknown code quotes the message and the
    // code, one without any code gives only the size of the reply, such as 8 bytes for "not json".
    // In the last row the message holds a bearer token, so its length is reported in place of its
    // text.
    const Case cases[] = {
        {401, R"({"code":"TOKEN_EXPIRED"})", Kind::Expired, ""},
        {401, R"({"details":{"code":"TOKEN_EXPIRED"}})", Kind::Expired, ""},
        {401, R"({"code":"TOKEN_REVOKED","details":{"code":"TOKEN_EXPIRED"}})", Kind::Expired, ""},
        {401, R"({"code":"TOKEN_REVOKED"})", Kind::Revoked, ""},
        {401, R"({"code":"INVALID_TOKEN"})", Kind::Invalid, ""},
        {401, R"({"code":"USER_DISABLED"})", Kind::Disabled, ""},
        {401, R"({"code":"token_revoked","message":"m"})", Kind::ServiceError, "m (token_revoked)"},
        {401, R"({"code":"OTHER"})", Kind::ServiceError, "Unknown error (OTHER)"},
        {401, "not json", Kind::ServiceError, "Unauthorized (reply of 8 bytes)"},
        {401, R"({"message":"no code"})", Kind::ServiceError, "Unauthorized (reply of 21 bytes)"},
        {403, R"({"code":"EMAIL_NOT_VERIFIED"})", Kind::EmailNotVerified, ""},
        {403, R"({"details":{"code":"EMAIL_NOT_VERIFIED"}})", Kind::EmailNotVerified, ""},
        {403, R"({"code":"NOPE"})", Kind::ServiceError, "Forbidden (reply of 15 bytes)"},
        {503, "<html>down</html>", Kind::ServiceError, "Authentication service unavailable"},
        {500, R"({"message":"boom"})", Kind::ServiceError,
         "Validation failed with status 500 Internal Server Error (reply of 18 bytes)"},
        {401, R"({"code":"OTHER","message":"Bearer eyJhbGciOiJSUzI1NiIsImtpZCI6IjEyMyJ9.eyJzdWIiOiJ1MSJ9.c2ln"})", Kind::ServiceError,
         "message of 65 bytes (OTHER)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        http.clear_script();
        http.reply("POST", "/api/v1/auth/tokens/validate", c.status, c.body);
        auto v = api.validate_token("t");
        // Every refusal here is a successful call with a kind; an error would mean that no usable
        // answer came back.
        ASSERT_TRUE(v.ok()) << v.error().full();
        EXPECT_EQ(v->kind, c.kind);
        EXPECT_EQ(v->description, c.description);
    }
}

TEST_F(MakerApiTest, ValidateTokenTurnsUnreadableSuccessRepliesIntoErrorsNeverValid) {
    // All of these come with status 200. The middle row is valid JSON without "data"; in the last,
    // "data" is there but holds no uid, and the error gives the 26 bytes of the whole reply.
    const std::pair<std::string, std::string> cases[] = {
        {"not json", "Failed to parse validation response as JSON"},
        {R"({"success":true})", "Missing 'data' field in validation response"},
        {R"({"data":{"email":"a@b.c"}})", "Failed to parse user info from validation response (reply of 26 bytes)"},
    };
    for (const auto& [body, text] : cases) {
        http.clear_script();
        http.reply("POST", "/api/v1/auth/tokens/validate", 200, body);
        auto v = api.validate_token("t");
        ASSERT_FALSE(v.ok()) << body;
        EXPECT_EQ(v.error().message(), text);
    }
    // The counterpart: a complete user object under the same status is accepted, which shows that
    // the rows above fail because of their bodies.
    http.clear_script();
    http.reply("POST", "/api/v1/auth/tokens/validate", 200, R"({"data":)" + kUserData + "}");
    auto v = api.validate_token("t");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->kind, Kind::Valid);
    EXPECT_EQ(v->user->uid, "u1");
}

// A reply nested far past any real one is unreadable, not a crash of the thread that reads it.
TEST_F(MakerApiTest, ADeeplyNestedReplyIsUnreadable) {
    // The brackets are balanced, so this is well-formed JSON of about 400,000 bytes and only its
    // depth can be the reason for refusing it. The caller sees the same error as for text that is
    // not JSON.
    const std::string deep = R"({"data":)" + std::string(200'000, '[') + std::string(200'000, ']') + "}";
    http.reply("POST", "/api/v1/auth/tokens/validate", 200, deep);
    auto v = api.validate_token("t");
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().message(), "Failed to parse validation response as JSON");
    // The other reader of this path must apply the same limit.
    auto info = api.fetch_user_info("t");
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().message(), "Failed to parse validation response as JSON");
}

TEST_F(MakerApiTest, FetchUserInfoFailsOnEveryRefusalWithTheCodeAndMessage) {
    struct Case {
        int status;
        std::string body;
        std::string error;
    };
    // The short form "EMAIL_NOT_VERIFIED: ..." needs both status 403 and that code; the same code
    // under 400 gets the general form. Gaps are filled with "Unknown error" for the message and
    // "UNKNOWN" for the code. As with validate_token, the inner code wins: A outside and B inside
    // reports B. The last row is valid JSON under status 200, but an array has no "data" member.
    const Case cases[] = {
        {403, R"({"code":"EMAIL_NOT_VERIFIED","message":"verify"})", "EMAIL_NOT_VERIFIED: verify"},
        {403, R"({"code":"EMAIL_NOT_VERIFIED","message":"EMAIL_UNVERIFIED"})", "EMAIL_NOT_VERIFIED: EMAIL_UNVERIFIED"},
        {403, R"({"details":{"code":"EMAIL_NOT_VERIFIED"}})", "EMAIL_NOT_VERIFIED: Unknown error"},
        {400, R"({"code":"EMAIL_NOT_VERIFIED","message":"verify"})",
         "Token validation failed: verify (code: EMAIL_NOT_VERIFIED)"},
        {500, "{}", "Token validation failed: Unknown error (code: UNKNOWN)"},
        {401, R"({"code":"A","details":{"code":"B"},"message":"m"})", "Token validation failed: m (code: B)"},
        {500, "oops", "Token validation failed with status 500 Internal Server Error (reply of 4 bytes)"},
        {200, "[]", "Missing 'data' field in validation response"},
    };
    for (const auto& c : cases) {
        http.clear_script();
        http.reply("POST", "/api/v1/auth/tokens/validate", c.status, c.body);
        auto r = api.fetch_user_info("t");
        ASSERT_FALSE(r.ok()) << c.body;
        EXPECT_EQ(r.error().message(), c.error);
    }
}

TEST_F(MakerApiTest, TransportFailuresAreErrorsThatCallersCanTellFromRefusals) {
    // Each kind of failure is paired with a word that the full error text must contain.
    const std::pair<platform::TransportFailure, const char*> kinds[] = {
        {platform::TransportFailure::connect, "connection"},
        {platform::TransportFailure::timeout, "timeout"},
        {platform::TransportFailure::tls, "TLS"},
    };
    for (const auto& [kind, word] : kinds) {
        http.clear_script();
        http.fail("POST", "/api/v1/auth/tokens/validate", kind, "detail");
        auto v = api.validate_token("t");
        ASSERT_FALSE(v.ok());
        // The outer message is the same for every kind; the word that tells them apart is found
        // only in full().
        EXPECT_EQ(v.error().message(), "Failed to send validation request");
        EXPECT_TRUE(is_network_failure(v.error()));
        EXPECT_NE(v.error().full().find(word), std::string::npos) << v.error().full();
    }
    http.clear_script();
    // The service did answer here, if only with a 500, so this must not be taken for a network
    // failure. That lets a caller treat an unreachable service differently from a refusal.
    http.reply("POST", "/api/v1/auth/tokens/validate", 500, "{}");
    auto r = api.fetch_user_info("t");
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(is_network_failure(r.error()));
}

TEST_F(MakerApiTest, FetchRefreshTokenReadsOnlyDataRefreshToken) {
    struct Case {
        int status;
        std::string body;
        bool ok;
        std::string text;  // the token, or the start of the error
    };
    // The "success" member is not consulted: false next to a refreshToken still yields rt-1. The
    // snake_case name is refused, not accepted as a second spelling.
    const Case cases[] = {
        {200, R"({"success":false,"data":{"refreshToken":"rt-1"}})", true, "rt-1"},
        {200, R"({"data":{"refresh_token":"rt-1"}})", false,
         "API response does not follow standard format. Expected 'data.refreshToken' (camelCase) field."},
        {200, "nope", false, "Failed to parse refresh token response as JSON"},
        {500, "server exploded", false, "API returned error: status 500 Internal Server Error (reply of 15 bytes)"},
    };
    for (const auto& c : cases) {
        http.clear_script();
        http.reply("POST", "/api/v1/auth/get-refresh-token", c.status, c.body);
        auto r = api.fetch_refresh_token("t");
        ASSERT_EQ(r.ok(), c.ok) << c.body;
        // The error is checked by its beginning only, because a description of the reply's layout
        // may follow the fixed text.
        if (c.ok) EXPECT_EQ(r->str(), c.text);
        else EXPECT_EQ(r.error().message().rfind(c.text, 0), 0u) << r.error().message();
    }
    http.clear_script();
    // The wrong member name leads to the error that describes the layout, with a value that is
    // easy to search for.
    http.reply("POST", "/api/v1/auth/get-refresh-token", 200, R"({"data":{"refresh_token":"secret-value-xyz"}})");
    auto r = api.fetch_refresh_token("t");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full().find("secret-value-xyz"), std::string::npos) << "the layout names members, never values";
}

TEST_F(MakerApiTest, UsageTrackingSucceedsWhateverTheServiceAnswersAndFailsOnlyWithoutAReply) {
    // A server error, an empty body, a refusal and a "success" of the wrong type all count as
    // delivered: the reply is not judged. The first pair names its type so that the braced ones
    // after it can convert to it.
    for (auto [status, body] : {std::pair{500, "boom"}, {200, ""}, {200, R"({"success":false})"}, {200, R"({"success":"true"})"}}) {
        http.clear_script();
        http.reply("POST", "/api/v1/apps/track-usage", status, body);
        EXPECT_TRUE(api.track_usage("t", "launch", std::nullopt).ok()) << body;
    }
    // With the script empty the request gets no reply, which is the one failure reported here.
    http.clear_script();
    auto st = api.track_usage("t", "launch", std::nullopt);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "Failed to send usage tracking request");
}

TEST_F(MakerApiTest, SsoRepliesMapToAddressesOrTheirErrors) {
    struct Case {
        int status;
        std::string body;
        bool ok;
        std::string text;
    };
    // A relative address is joined to the site, a complete one is kept. "success" must be a real
    // boolean: the string "true" counts as missing. Refusals fall back to "SSO failed" and
    // "UNKNOWN", and an absent request id stays empty. Texts from the service are quoted only when
    // they look harmless: "token=abc" becomes "message of 9 bytes" and the id "r.9/x" becomes "(5
    // bytes)". Status 403 with EMAIL_NOT_VERIFIED has its own form, which the same code under 400
    // does not get.
    const Case cases[] = {
        {200, R"({"success":true,"data":{"redirectUrl":"/dashboard?s=1"}})", true, "https://site.test/dashboard?s=1"},
        {200, R"({"success":true,"data":{"redirectUrl":"https://site.test/x"}})", true, "https://site.test/x"},
        {200, R"({"success":true,"data":{"redirectUrl":"HTTPS://site.test/x"}})", true, "https://site.testHTTPS://site.test/x"},
        {200, R"({"success":"true","data":{"redirectUrl":"/x"}})", false, "Missing 'success' field in SSO response"},
        {200, R"({"success":false})", false, "SSO failed: SSO failed (code: UNKNOWN, requestId: )"},
        {200, R"({"success":false,"error":"e","details":{"code":"C"},"meta":{"requestId":"r9"}})", false,
         "SSO failed: e (code: C, requestId: r9)"},
        {200, R"({"success":false,"message":"token=abc","meta":{"requestId":"r.9/x"}})", false,
         "SSO failed: message of 9 bytes (code: UNKNOWN, requestId: (5 bytes))"},
        {200, R"({"success":true})", false, "SSO response missing 'data' field"},
        {200, R"({"success":true,"data":{}})", false, "SSO response missing redirectUrl"},
        {200, "x", false, "Failed to parse SSO response JSON"},
        {403, R"({"code":"EMAIL_NOT_VERIFIED"})", false, "EMAIL_NOT_VERIFIED: SSO failed"},
        {400, R"({"code":"EMAIL_NOT_VERIFIED","message":"m"})", false, "SSO failed: m"},
        {500, "plain text", false, "SSO failed with status 500 Internal Server Error (reply of 10 bytes)"},
    };
    for (const auto& c : cases) {
        http.clear_script();
        http.reply("POST", "/api/v1/auth/sso", c.status, c.body);
        auto r = api.request_sso_url("t", "/dashboard");
        // Must stop on a mismatch, since the next line reads either the value or the error
        // depending on c.ok.
        ASSERT_EQ(r.ok(), c.ok) << c.body;
        EXPECT_EQ(c.ok ? *r : r.error().message(), c.text);
    }
}

TEST(ReasonPhrase, StatusTextCarriesTheStandardPhrase) {
    EXPECT_EQ(status_text(502), "502 Bad Gateway");
    EXPECT_EQ(status_text(500), "500 Internal Server Error");
    // 299 has no standard phrase, so the number stands alone without a trailing space.
    EXPECT_EQ(status_text(299), "299");
}

}  // namespace
}  // namespace qv
