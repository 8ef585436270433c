// The platform HTTP client (libcurl natively, WinHTTP under Wine) against the in-process fake
// server on 127.0.0.1.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_http_server.h"
#include "platform/http_client.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using platform::HttpHeaders;
using platform::HttpOutcome;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::TransportError;
using platform::TransportFailure;
using testing::FakeHttpFault;
using testing::FakeHttpReply;
using testing::FakeHttpRequest;
using testing::FakeHttpServer;

// Returns a reference to the platform's client, so the tests that send share its state and own no
// client. What differs between tests is set on each HttpRequest instead.
platform::HttpClient& client() { return platform::system_http_client(); }

// The explicit limits turn a stuck exchange into a reported timeout instead of a hung test run.
// Tests about time-outs overwrite one or both fields afterwards; the remaining fields keep the
// defaults of HttpRequest.
HttpRequest request(std::string method, std::string url) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.connect_timeout = 5s;
    r.total_timeout = 10s;
    return r;
}

// Unwraps the reply side of an outcome. ADD_FAILURE is used because the fatal gtest macros need a
// function returning void; the test therefore goes on with a default reply, and the expectations
// after it may fail as well. The first message is the one to read.
HttpResponse response_of(const HttpOutcome& outcome) {
    if (const auto* error = std::get_if<TransportError>(&outcome)) {
        ADD_FAILURE() << "expected a reply, got a transport failure: " << error->message;
        return {};
    }
    return std::get<HttpResponse>(outcome);
}

// Mirror image of response_of: an unexpected HTTP reply marks the test as failed and yields a
// default TransportError. Checking with get_if first keeps std::get from throwing on the wrong
// alternative.
TransportError failure_of(const HttpOutcome& outcome) {
    if (const auto* r = std::get_if<HttpResponse>(&outcome)) {
        ADD_FAILURE() << "expected a transport failure, got HTTP status " << r->status;
        return {};
    }
    return std::get<TransportError>(outcome);
}

// Lets the message checks ignore case, so wording that differs only in capitals still matches. The
// cast to unsigned char matters because std::toupper is undefined for negative values, which a
// plain char can hold.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The recorded headers whose names are among `names`, in the order received.
HttpHeaders only(const HttpHeaders& headers, const std::vector<std::string>& names) {
    HttpHeaders out;
    // Names are compared exactly, case included, and repeated headers are all kept. A header sent
    // twice, or with its name recased, therefore shows up as a difference to the caller of this
    // helper.
    for (const auto& h : headers)
        if (std::find(names.begin(), names.end(), h.first) != names.end()) out.push_back(h);
    return out;
}

// --- Methods, bodies, headers

struct MethodCase {
    const char* name;
    std::string method;
    std::string body;
};

class HttpClientMethods : public ::testing::TestWithParam<MethodCase> {};

TEST_P(HttpClientMethods, ReachTheServerWithTheirBody) {
    FakeHttpServer server;
    // The echo proves the exchange in both directions: PostJson must come back as "POST {"a":1}",
    // while GetWithoutBody gives "GET " with the trailing blank that the expectation below builds
    // too.
    server.set_handler([](const FakeHttpRequest& r) { return FakeHttpReply::text(200, r.method + " " + r.body); });
    const auto& c = GetParam();
    HttpRequest r = request(c.method, server.url("/api/v1/thing?x=1"));
    r.body = c.body;
    const HttpResponse reply = response_of(client().send(r));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, c.method + " " + c.body);
    const FakeHttpRequest seen = server.last_request();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.path, "/api/v1/thing");
    EXPECT_EQ(seen.query, "x=1");
    EXPECT_EQ(seen.body, c.body);
    // A missing Content-Length counts as "0", so a request without a body may either omit the
    // header or send zero. With a body the exact size is required: {"a":1} must announce 7.
    const std::string length = seen.has_header("Content-Length") ? seen.header("Content-Length") : "0";
    EXPECT_EQ(length, std::to_string(c.body.size()));
}

// The last argument turns each case's name into the test's suffix. gtest accepts only unique names
// made of letters, digits and underscores there, so a new case needs a name of that form.
INSTANTIATE_TEST_SUITE_P(
    All, HttpClientMethods,
    ::testing::Values(MethodCase{"GetWithoutBody", "GET", ""}, MethodCase{"PostJson", "POST", R"({"a":1})"},
                      MethodCase{"PostEmpty", "POST", ""}, MethodCase{"PatchJson", "PATCH", R"({"fields":{}})"},
                      MethodCase{"PutText", "PUT", "plain text"}, MethodCase{"DeleteWithoutBody", "DELETE", ""},
                      MethodCase{"PostForm", "POST", "grant_type=refresh_token&refresh_token=abc%2Bdef"}),
    [](const ::testing::TestParamInfo<MethodCase>& p) { return std::string(p.param.name); });

TEST(HttpClient, SendsTheCallersHeadersInOrderWithExactValues) {
    FakeHttpServer server;
    HttpRequest r = request("POST", server.url("/api/v1/auth/tokens/validate"));
    // X-Empty is the delicate entry: libcurl reads a header given as "Name:" with nothing behind
    // it as an order to leave that header out, so an empty value needs its special form to reach
    // the server.
    r.headers = {{"Authorization", "Bearer eyJ.abc_def-ghi"},
                 {"Content-Type", "application/json"},
                 {"Origin", "https://site.example"},
                 {"Referer", "https://site.example/"},
                 {"User-Agent", "Quorvellane/1.0.75 (Windows Desktop App)"},
                 {"X-Empty", ""}};
    (void)response_of(client().send(r));
    const FakeHttpRequest seen = server.last_request();
    // The filter removes headers the client adds for itself, such as Host. What remains is
    // compared as a sequence, so a changed order, a duplicate or an altered value fails the test.
    EXPECT_EQ(only(seen.headers, {"Authorization", "Content-Type", "Origin", "Referer", "User-Agent", "X-Empty"}),
              r.headers);
}

// Dot segments are not folded away: a path goes out exactly as the caller built it, so that what
// the caller checked is what the server receives.
TEST(HttpClient, SendsThePathAsWrittenDotsIncluded) {
    FakeHttpServer server;
    // libcurl folds dot segments by default, so sending them unchanged has to be asked for. The
    // list covers segments in the middle and at the end, names that merely contain dots, and
    // percent-encoded dots, which must not be decoded either.
    for (const std::string target : {"/c/.../x..y", "/c/./d", "/c/../d", "/c/d/.", "/c/d/..", "/c/%2E%2E/d"}) {
        (void)response_of(client().send(request("DELETE", server.url(target))));
        EXPECT_EQ(server.last_request().target, target);
    }
}

TEST(HttpClient, AddsNoContentTypeOrExpectOfItsOwn) {
    FakeHttpServer server;
    HttpRequest r = request("POST", server.url("/upload"));
    // Left to itself, libcurl labels a POST body as form data and may announce a large one with
    // "Expect: 100-continue". The body is big and no header is set, so either addition would show
    // in the recorded request.
    r.body = std::string(200'000, 'x');
    (void)response_of(client().send(r));
    const FakeHttpRequest seen = server.last_request();
    EXPECT_FALSE(seen.has_header("Content-Type"));
    EXPECT_FALSE(seen.has_header("Expect"));
    EXPECT_EQ(seen.body.size(), 200'000u);
}

TEST(HttpClient, KeepsRepliesHeadersInOrderAndFindsThemByAnyCase) {
    FakeHttpServer server;
    // Set-Cookie is added twice with another header in between. Joining the two values or keeping
    // just the last would lose a cookie, which is why headers_named has to return both, in the
    // order sent.
    server.set_handler([](const FakeHttpRequest&) {
        FakeHttpReply reply = FakeHttpReply::json(200, R"({"success":true})");
        reply.headers.emplace_back("Set-Cookie", "session=one; Path=/; HttpOnly");
        reply.headers.emplace_back("X-Request-Id", "req-7");
        reply.headers.emplace_back("Set-Cookie", "theme=dark");
        return reply;
    });
    const HttpResponse reply = response_of(client().send(request("GET", server.url("/"))));
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.header("X-REQUEST-ID"), "req-7");
    EXPECT_THAT(reply.headers_named("set-cookie"), ::testing::ElementsAre("session=one; Path=/; HttpOnly", "theme=dark"));
    // An absent header reads as an empty string, so header() alone can't tell "not sent" from
    // "sent empty".
    EXPECT_EQ(reply.header("X-Absent"), "");
    EXPECT_EQ(reply.body, R"({"success":true})");
}

TEST(HttpClient, CarriesALargeBodyBothWays) {
    FakeHttpServer server;
    server.set_handler([](const FakeHttpRequest& r) { return FakeHttpReply::text(200, r.body + r.body); });
    std::string big;
    // The repeating alphabet makes a lost, doubled or swapped piece visible, which a body of one
    // repeated letter would not. The handler doubles it, so 300,000 bytes go out and 600,000 come
    // back, still below the default reply limit.
    for (int i = 0; i < 300'000; ++i) big += static_cast<char>('a' + i % 26);
    HttpRequest r = request("POST", server.url("/echo"));
    r.body = big;
    const HttpResponse reply = response_of(client().send(r));
    EXPECT_EQ(reply.body.size(), big.size() * 2);
    EXPECT_EQ(reply.body, big + big);
}

// --- HTTP statuses are replies, never transport failures

class HttpClientStatuses : public ::testing::TestWithParam<int> {};

TEST_P(HttpClientStatuses, AreHandedBackWithTheirBody) {
    const int status = GetParam();
    FakeHttpServer server;
    // HTTP allows no body with a 204, so that case expects an empty one. The others carry their
    // own status, for example {"success":false,"code":"X","status":404}, which shows that error
    // bodies reach the caller whole.
    const std::string body = status == 204 ? "" : R"({"success":false,"code":"X","status":)" + std::to_string(status) + "}";
    server.set_handler([&](const FakeHttpRequest&) { return FakeHttpReply::json(status, body); });
    const HttpResponse reply = response_of(client().send(request("POST", server.url("/api/v1/x"))));
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.body, body);
}

INSTANTIATE_TEST_SUITE_P(All, HttpClientStatuses,
                         ::testing::Values(200, 201, 204, 400, 401, 403, 404, 409, 429, 500, 502, 503));

// --- Transport failures

TEST(HttpClient, ReportsARefusedConnectionAsConnectFailure) {
    // Nothing is expected to listen on the chosen port, so the attempt fails at connecting and not
    // through a time-out. No fake server is started here, as it would only add a port that does
    // answer.
    const TransportError e = failure_of(client().send(request("GET", "http://127.0.0.1:" + std::to_string(testing::unused_local_port()) + "/")));
    EXPECT_EQ(e.kind, TransportFailure::connect);
    EXPECT_THAT(upper(e.message), ::testing::HasSubstr("CONNECTION"));
}

TEST(HttpClient, GivesUpOnAConnectionThatIsNeverAnsweredAfterTheConnectTimeout) {
    testing::StalledListener listener;
    // The test needs a connection attempt that stays unanswered. Where the system completes it
    // anyway, the connect time-out can't be provoked, so the test is skipped instead of failing
    // for a reason outside the client.
    if (!listener.stalled()) GTEST_SKIP() << "this system answers connections beyond a full backlog";
    HttpRequest r = request("GET", listener.base_url() + "/");
    r.connect_timeout = 300ms;
    r.total_timeout = 20s;
    const auto start = std::chrono::steady_clock::now();
    const TransportError e = failure_of(client().send(r));
    EXPECT_EQ(e.kind, TransportFailure::timeout);
    EXPECT_THAT(upper(e.message), ::testing::HasSubstr("TIMEOUT"));
    // Both time-outs are reported with the same kind, so only the elapsed time tells them apart.
    // The bound of 15 s leaves a slow machine ample room over 300 ms, yet stays under the 20 s
    // total.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << "the connect time-out, not the total one, ended it";
}

TEST(HttpClient, EndsARequestToAServerThatNeverAnswersAtTheTotalTimeout) {
    FakeHttpServer server;
    server.set_fault(FakeHttpFault::hang);
    HttpRequest r = request("POST", server.url("/api/v1/auth/sso"));
    r.body = "{}";
    // The connection itself succeeds here, so the connect limit of 5 s has no part in the result;
    // the total limit must also cover the wait for the first byte of the reply.
    r.total_timeout = 500ms;
    const TransportError e = failure_of(client().send(r));
    EXPECT_EQ(e.kind, TransportFailure::timeout);
    EXPECT_THAT(upper(e.message), ::testing::HasSubstr("TIMEOUT"));
    // Exactly one request shows that it did reach the server and that the client did not quietly
    // send the POST again after the time-out. A timed-out request may thus already have been acted
    // on by the server.
    EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpClient, EndsATrickledReplyAtTheTotalTimeoutThoughBytesKeepComing) {
    FakeHttpServer server;
    server.set_fault(FakeHttpFault::trickle);
    // With only 30 ms between pieces, a limit on silence would keep being reset. The test passes
    // only if total_timeout measures the whole exchange from its start, however steadily data
    // arrives.
    server.set_trickle(30ms);
    server.set_handler([](const FakeHttpRequest&) { return FakeHttpReply::text(200, std::string(2000, 'z')); });
    HttpRequest r = request("GET", server.url("/slow"));
    r.total_timeout = 800ms;
    const TransportError e = failure_of(client().send(r));
    EXPECT_EQ(e.kind, TransportFailure::timeout);
}

TEST(HttpClient, ReadsATrickledReplyThatEndsInTime) {
    FakeHttpServer server;
    server.set_fault(FakeHttpFault::trickle);
    // Counterpart to the test before: with short pauses the small reply ends well within the 10 s
    // set by request(), so slow delivery alone is not an error and the pieces are joined in order.
    server.set_trickle(5ms, 16);
    server.set_handler([](const FakeHttpRequest&) { return FakeHttpReply::text(200, "slow but complete"); });
    const HttpResponse reply = response_of(client().send(request("GET", server.url("/slow"))));
    EXPECT_EQ(reply.body, "slow but complete");
}

TEST(HttpClient, ReportsAReplyThatIsNotHttpAsProtocolFailure) {
    FakeHttpServer server;
    // Connecting works and bytes do arrive, but they can't be read as an HTTP reply. The failure
    // must therefore be protocol and not connect.
    server.set_fault(FakeHttpFault::garbage);
    const TransportError e = failure_of(client().send(request("GET", server.url("/"))));
    EXPECT_EQ(e.kind, TransportFailure::protocol);
}

TEST(HttpClient, ReportsABodyCutOffBeforeItsContentLengthAsProtocolFailure) {
    FakeHttpServer server;
    server.set_fault(FakeHttpFault::close_mid_body);
    // The announced length is what reveals the cut: fewer than 4000 bytes arrive before the
    // connection closes. Without that check a truncated body would look like a complete reply with
    // status 200.
    server.set_handler([](const FakeHttpRequest&) { return FakeHttpReply::json(200, std::string(4000, '7')); });
    const TransportError e = failure_of(client().send(request("GET", server.url("/"))));
    EXPECT_EQ(e.kind, TransportFailure::protocol);

    std::string got;
    // The streaming path needs its own check, because pieces handed to the sink before the cut
    // can't be taken back. A caller must treat what it has collected as partial until the outcome
    // turns out to be an HttpResponse.
    const TransportError streamed = failure_of(client().send_streaming(
        request("GET", server.url("/")), [&](std::string_view piece, std::int64_t, std::int64_t) {
            got.append(piece);
            return true;
        }));
    EXPECT_EQ(streamed.kind, TransportFailure::protocol);
    EXPECT_LT(got.size(), 4000u);
}

// --- Requests refused before sending

struct RefusedCase {
    const char* name;
    std::string method;
    std::string url_suffix;  // appended to the server's base address; "!" replaces the whole address
    HttpHeaders headers;
};

class HttpClientRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(HttpClientRefuses, WithoutConnecting) {
    FakeHttpServer server;
    const auto& c = GetParam();
    const std::string url = c.url_suffix.rfind("!", 0) == 0 ? c.url_suffix.substr(1) : server.url(c.url_suffix);
    HttpRequest r = request(c.method, url);
    r.headers = c.headers;
    const TransportError e = failure_of(client().send(r));
    EXPECT_EQ(e.kind, TransportFailure::refused);
    for (const auto& h : c.headers) {
        // Header values may be credentials and error messages tend to end up in logs, so a refusal
        // must not quote the value. Very short values such as "v" are left out because they could
        // occur in any wording by chance.
        if (h.second.size() > 3) {
            EXPECT_THAT(e.message, ::testing::Not(::testing::HasSubstr(h.second)));
        }
    }
    // Counting connections is stricter than counting requests: it shows that the check ran before
    // a socket was opened, not merely before the request was written.
    EXPECT_EQ(server.connection_count(), 0u);
}

// A line break in a value would end the header and let the rest pass as a new one, here
// X-Injected; a blank in the method would shift the parts of the request line. NulInValue passes
// the length 5 explicitly, since a string built from the bare literal would stop at the NUL and
// hold just "ab", a valid value.
INSTANTIATE_TEST_SUITE_P(
    All, HttpClientRefuses,
    ::testing::Values(
        RefusedCase{"CrLfInValue", "GET", "/", {{"Authorization", "Bearer tok\r\nX-Injected: 1"}}},
        RefusedCase{"LfInValue", "GET", "/", {{"Cookie", "a=1\nb=2"}}},
        RefusedCase{"CrInValue", "GET", "/", {{"X-Id", "abc\rdef"}}},
        RefusedCase{"NulInValue", "GET", "/", {{"X-Id", std::string("ab\0cd", 5)}}},
        RefusedCase{"ColonInName", "GET", "/", {{"X-Bad:Name", "v"}}},
        RefusedCase{"BlankInName", "GET", "/", {{"X Bad", "v"}}},
        RefusedCase{"EmptyName", "GET", "/", {{"", "v"}}},
        RefusedCase{"BlankInMethod", "GET /x", "/", {}},
        RefusedCase{"NotHttpScheme", "GET", "!ftp://127.0.0.1/file", {}},
        RefusedCase{"NotAbsolute", "GET", "!/relative/path", {}},
        RefusedCase{"BlankInAddress", "GET", "/a b", {}}),
    [](const ::testing::TestParamInfo<RefusedCase>& p) { return std::string(p.param.name); });

// --- Redirects

TEST(HttpClient, HandsBackARedirectUnlessAskedToFollowIt) {
    FakeHttpServer server;
    server.set_handler([](const FakeHttpRequest& r) {
        if (r.path == "/old") {
            FakeHttpReply reply = FakeHttpReply::text(302, "moved");
            reply.headers.emplace_back("Location", "/new");
            return reply;
        }
        return FakeHttpReply::text(200, "new place");
    });
    // Following is off unless requested. The 302 comes back with its Location intact, and the
    // count of one shows that no second request was made behind the caller's back.
    const HttpResponse kept = response_of(client().send(request("GET", server.url("/old"))));
    EXPECT_EQ(kept.status, 302);
    EXPECT_EQ(kept.header("Location"), "/new");
    EXPECT_EQ(server.request_count(), 1u);

    HttpRequest follow = request("GET", server.url("/old"));
    // The server's Location is the relative "/new", so the client must resolve it against the
    // address just requested before it can go on.
    follow.follow_redirects = true;
    const HttpResponse followed = response_of(client().send(follow));
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "new place");
    EXPECT_EQ(server.last_request().path, "/new");
}

// One row per redirect status: 301, 302 and 303 turn the POST into a GET without a body, while 307
// and 308 repeat method and body unchanged.
struct RedirectCase {
    const char* name;
    int status;
    std::string expected_method;
    bool keeps_body;
};

class HttpClientRedirectsAfterPost : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(HttpClientRedirectsAfterPost, ChangeTheMethodAsHttpSays) {
    const auto& c = GetParam();
    FakeHttpServer server;
    server.set_handler([&](const FakeHttpRequest& r) {
        if (r.path == "/start") {
            FakeHttpReply reply = FakeHttpReply::text(c.status, "");
            reply.headers.emplace_back("Location", server.url("/target"));
            return reply;
        }
        return FakeHttpReply::text(200, "done");
    });
    HttpRequest r = request("POST", server.url("/start"));
    r.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer same-origin"}};
    r.body = R"({"k":"v"})";
    r.follow_redirects = true;
    EXPECT_EQ(response_of(client().send(r)).body, "done");
    const FakeHttpRequest seen = server.last_request();
    EXPECT_EQ(seen.path, "/target");
    EXPECT_EQ(seen.method, c.expected_method);
    EXPECT_EQ(seen.body, c.keeps_body ? r.body : "");
    // Content-Type describes the body, so it must go when the body goes and stay when it stays.
    // Authorization is kept in both cases because the target is on the same server and port.
    EXPECT_EQ(seen.has_header("Content-Type"), c.keeps_body);
    EXPECT_EQ(seen.header("Authorization"), "Bearer same-origin");
}

INSTANTIATE_TEST_SUITE_P(All, HttpClientRedirectsAfterPost,
                         ::testing::Values(RedirectCase{"MovedPermanently", 301, "GET", false},
                                           RedirectCase{"Found", 302, "GET", false},
                                           RedirectCase{"SeeOther", 303, "GET", false},
                                           RedirectCase{"Temporary", 307, "POST", true},
                                           RedirectCase{"Permanent", 308, "POST", true}),
                         [](const ::testing::TestParamInfo<RedirectCase>& p) { return std::string(p.param.name); });

TEST(HttpClient, DropsCredentialsWhenARedirectGoesToAnotherOrigin) {
    FakeHttpServer other;
    FakeHttpServer server;
    server.set_handler([&](const FakeHttpRequest&) {
        FakeHttpReply reply = FakeHttpReply::text(307, "");
        reply.headers.emplace_back("Location", other.url("/elsewhere"));
        return reply;
    });
    HttpRequest r = request("GET", server.url("/"));
    r.headers = {{"Authorization", "Bearer secret-token"}, {"Cookie", "sid=1"}, {"X-Trace", "t1"}};
    r.follow_redirects = true;
    EXPECT_EQ(response_of(client().send(r)).status, 200);
    const FakeHttpRequest seen = other.last_request();
    EXPECT_FALSE(seen.has_header("Authorization"));
    EXPECT_FALSE(seen.has_header("Cookie"));
    // Only the credential headers are removed. Ordinary ones such as X-Trace still travel to the
    // new origin, so a secret placed in a custom header is not covered by what this test shows.
    EXPECT_EQ(seen.header("X-Trace"), "t1");
}

TEST(HttpClient, RefusesToRepeatARequestBodyAtAnotherOrigin) {
    FakeHttpServer other;
    FakeHttpServer server;
    server.set_handler([&](const FakeHttpRequest&) {
        FakeHttpReply reply = FakeHttpReply::text(307, "");
        reply.headers.emplace_back("Location", other.url("/collect"));
        return reply;
    });
    HttpRequest r = request("POST", server.url("/api/v1/auth/sso"));
    r.headers = {{"Content-Type", "application/json"}};
    r.body = R"({"token":"id-token-value"})";
    r.follow_redirects = true;
    // A 307 demands that the POST be repeated with its body, which here would hand the token to
    // another origin. Note that refused doesn't mean nothing was sent: the first server has
    // already received the request, and only the second is spared.
    EXPECT_EQ(failure_of(client().send(r)).kind, TransportFailure::refused);
    EXPECT_EQ(other.request_count(), 0u);
}

TEST(HttpClient, StopsAnEndlessRedirectChain) {
    FakeHttpServer server;
    server.set_handler([](const FakeHttpRequest& r) {
        FakeHttpReply reply = FakeHttpReply::text(302, "");
        // Each hop leads to a new path, /loop, /loopx, /loopxx and so on, so looking for repeated
        // addresses would not end the chain. Only a cap on the number of hops does.
        reply.headers.emplace_back("Location", r.path + "x");
        return reply;
    });
    HttpRequest r = request("GET", server.url("/loop"));
    r.follow_redirects = true;
    const TransportError e = failure_of(client().send(r));
    EXPECT_EQ(e.kind, TransportFailure::protocol);
    // Six requests are the original plus five followed redirects. The sixth reply is again a
    // redirect, and the client then reports a failure instead of handing back that 302.
    EXPECT_EQ(server.request_count(), 6u);
}

TEST(HttpClient, RefusesARedirectToAnotherScheme) {
    FakeHttpServer server;
    server.set_handler([](const FakeHttpRequest&) {
        FakeHttpReply reply = FakeHttpReply::text(302, "");
        // The scheme check has to apply to redirect targets as well as to the caller's address;
        // otherwise a server's reply could steer the client to a local file.
        reply.headers.emplace_back("Location", "file:///etc/passwd");
        return reply;
    });
    HttpRequest r = request("GET", server.url("/"));
    r.follow_redirects = true;
    EXPECT_EQ(failure_of(client().send(r)).kind, TransportFailure::refused);
}

// --- Streaming

TEST(HttpClient, StreamsTheBodyInPiecesWithTheContentLengthAsTotal) {
    FakeHttpServer server;
    std::string body;
    for (int i = 0; i < 100'000; ++i) body += static_cast<char>('0' + i % 10);
    server.set_handler([&](const FakeHttpRequest&) {
        FakeHttpReply reply = FakeHttpReply::text(200, body);
        reply.headers.emplace_back("X-Version", "2.0.0");
        return reply;
    });
    std::string got;
    std::int64_t last_received = 0;
    std::vector<std::int64_t> totals;
    // The sink gets each piece together with the running count, which already includes that piece,
    // and the expected total. Its return value decides whether the transfer goes on.
    const HttpOutcome outcome = client().send_streaming(
        request("GET", server.url("/installer.exe")), [&](std::string_view piece, std::int64_t received, std::int64_t total) {
            got.append(piece);
            last_received = received;
            totals.push_back(total);
            return true;
        });
    const HttpResponse reply = response_of(outcome);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("X-Version"), "2.0.0");
    // With a successful streamed reply the body goes to the sink alone, while status and headers
    // are still returned. Code that reads reply.body after a download finds it empty.
    EXPECT_TRUE(reply.body.empty());
    EXPECT_EQ(got, body);
    EXPECT_EQ(last_received, static_cast<std::int64_t>(body.size()));
    // Each also accepts an empty list, but the comparison of got with the body above already
    // proves that the sink was called.
    EXPECT_THAT(totals, ::testing::Each(static_cast<std::int64_t>(body.size())));
}

TEST(HttpClient, StreamsABodyWithoutContentLengthWithTotalMinusOne) {
    FakeHttpServer server;
    server.set_handler([](const FakeHttpRequest&) {
        FakeHttpReply reply = FakeHttpReply::text(200, std::string(5000, 'q'));
        // Without a Content-Length the total can't be known in advance, and the sink sees -1 in
        // every call. Code showing progress must test for that before dividing by the total.
        reply.content_length = false;
        return reply;
    });
    std::string got;
    std::vector<std::int64_t> totals;
    const HttpOutcome outcome = client().send_streaming(request("GET", server.url("/")),
                                                        [&](std::string_view piece, std::int64_t, std::int64_t total) {
                                                            got.append(piece);
                                                            totals.push_back(total);
                                                            return true;
                                                        });
    EXPECT_EQ(response_of(outcome).status, 200);
    EXPECT_EQ(got, std::string(5000, 'q'));
    EXPECT_THAT(totals, ::testing::Each(-1));
}

TEST(HttpClient, StopsAStreamWhenTheSinkSaysSo) {
    FakeHttpServer server;
    server.set_fault(FakeHttpFault::trickle);
    server.set_trickle(2ms, 1024);
    server.set_handler([](const FakeHttpRequest&) { return FakeHttpReply::text(200, std::string(1 << 20, 'd')); });
    int calls = 0;
    // The first call returns true (1 < 2) and the second false (2 < 2), so a third call would mean
    // that the refusal was ignored. The large, trickled body ensures that more is still to come at
    // that point.
    const TransportError e = failure_of(client().send_streaming(
        request("GET", server.url("/big")), [&](std::string_view, std::int64_t, std::int64_t) { return ++calls < 2; }));
    EXPECT_EQ(e.kind, TransportFailure::protocol);
    // A stop by the sink has the same kind as a broken reply, so this exact message is what
    // distinguishes them. It must stay the same for both platform implementations.
    EXPECT_EQ(e.message, "aborted");
    EXPECT_EQ(calls, 2);
}

TEST(HttpClient, KeepsAnErrorReplysBodyOutOfTheStream) {
    FakeHttpServer server;
    server.set_handler([](const FakeHttpRequest&) {
        return FakeHttpReply::text(404, "<html>no such installer</html>");
    });
    int calls = 0;
    // The sink usually writes to the file being downloaded, so an error page must not reach it.
    // The client has to know the status before passing on the first piece, and returns the 404's
    // text in reply.body instead.
    const HttpResponse reply = response_of(client().send_streaming(
        request("GET", server.url("/missing.exe")), [&](std::string_view, std::int64_t, std::int64_t) {
            ++calls;
            return true;
        }));
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "<html>no such installer</html>");
    EXPECT_EQ(calls, 0);
}

TEST(HttpClient, DoesNotStreamTheBodyOfAFollowedRedirect) {
    FakeHttpServer server;
    server.set_handler([](const FakeHttpRequest& r) {
        if (r.path == "/download") {
            // The redirect has a body of its own on purpose. Passing it on would leave "redirect
            // bodyinstaller bytes" in the sink, so only the final reply may be streamed.
            FakeHttpReply reply = FakeHttpReply::text(302, "redirect body");
            reply.headers.emplace_back("Location", "/files/setup.exe");
            return reply;
        }
        return FakeHttpReply::text(200, "installer bytes");
    });
    HttpRequest r = request("GET", server.url("/download"));
    r.follow_redirects = true;
    std::string got;
    const HttpOutcome outcome = client().send_streaming(r, [&](std::string_view piece, std::int64_t, std::int64_t) {
        got.append(piece);
        return true;
    });
    EXPECT_EQ(response_of(outcome).status, 200);
    EXPECT_EQ(got, "installer bytes");
}

// --- Reply size limits

struct BodyLimitCase {
    const char* name;
    std::size_t body;
    bool content_length;
    bool refused;
};

class HttpClientBodyLimit : public ::testing::TestWithParam<BodyLimitCase> {};

// The limit is inclusive: 100,000 bytes pass and 100,001 fail. Both sizes run with and without
// Content-Length, because without one the client can notice the excess only by counting bytes as
// they arrive.
TEST_P(HttpClientBodyLimit, EndsABufferedReplyPastItsLimit) {
    const auto& c = GetParam();
    FakeHttpServer server;
    server.set_handler([&](const FakeHttpRequest&) {
        FakeHttpReply reply = FakeHttpReply::text(200, std::string(c.body, 'b'));
        reply.content_length = c.content_length;
        return reply;
    });
    HttpRequest r = request("GET", server.url("/"));
    r.max_body_bytes = 100'000;
    const HttpOutcome outcome = client().send(r);
    if (!c.refused) {
        EXPECT_EQ(response_of(outcome).body.size(), c.body);
        return;
    }
    const TransportError e = failure_of(outcome);
    EXPECT_EQ(e.kind, TransportFailure::too_large);
    // The message names the limit and not the body's size, which is unknown when no length was
    // announced. That way both refused cases can share one exact text.
    EXPECT_EQ(e.message, "Reply too large: its body is longer than the limit of 100000 bytes");
}

INSTANTIATE_TEST_SUITE_P(Table, HttpClientBodyLimit,
                         ::testing::Values(BodyLimitCase{"AtTheLimitWithLength", 100'000, true, false},
                                           BodyLimitCase{"AtTheLimitWithoutLength", 100'000, false, false},
                                           BodyLimitCase{"PastTheLimitWithLength", 100'001, true, true},
                                           BodyLimitCase{"PastTheLimitWithoutLength", 100'001, false, true}),
                         [](const ::testing::TestParamInfo<BodyLimitCase>& p) { return std::string(p.param.name); });

// A server that streams without a length cannot grow a buffered reply without bound: the default
// limit ends it, while a download (a streaming send) still takes the whole body.
TEST(HttpClient, LimitsEveryBufferedReplyByDefaultButNotADownload) {
    EXPECT_EQ(HttpRequest{}.max_body_bytes, 8u * 1024 * 1024);
    FakeHttpServer server;
    // 9 MiB is 9,437,184 bytes, just over the default of 8,388,608. The same reply thus fails when
    // buffered and arrives whole when streamed, where the client need not hold it in memory.
    const std::size_t size = 9u * 1024 * 1024;
    server.set_handler([&](const FakeHttpRequest&) {
        FakeHttpReply reply = FakeHttpReply::text(200, std::string(size, 'z'));
        reply.content_length = false;
        return reply;
    });
    EXPECT_EQ(failure_of(client().send(request("GET", server.url("/")))).kind, TransportFailure::too_large);
    std::size_t streamed = 0;
    const HttpOutcome outcome = client().send_streaming(request("GET", server.url("/")),
                                                        [&](std::string_view piece, std::int64_t, std::int64_t) {
                                                            streamed += piece.size();
                                                            return true;
                                                        });
    EXPECT_EQ(response_of(outcome).status, 200);
    EXPECT_EQ(streamed, size);
}

// --- Error form

TEST(HttpClient, TransportFailuresBecomeErrorsCallersRecogniseUnderOneContext) {
    const TransportError failure{TransportFailure::timeout, "Network timeout: x"};
    const Error direct = platform::to_error(failure);
    EXPECT_TRUE(platform::is_http_client_error(direct));
    EXPECT_TRUE(platform::is_http_client_error(direct.context("Failed to send refresh token request")));
    // Recognition reaches through one added context and no further. Code that reacts to transport
    // failures must check before a second layer is wrapped around the error.
    EXPECT_FALSE(platform::is_http_client_error(direct.context("inner").context("outer")));
    // The same text in a plain Error is not recognised, so the check does not rest on the wording
    // of the message.
    EXPECT_FALSE(platform::is_http_client_error(Error("Network timeout: x")));
    EXPECT_THAT(direct.full(), ::testing::HasSubstr("Network timeout: x"));
}

TEST(HttpClient, CanBeUsedFromSeveralThreadsAtOnce) {
    FakeHttpServer server;
    server.set_handler([](const FakeHttpRequest& r) { return FakeHttpReply::text(200, r.query); });
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 6; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference, which holds only because all threads are joined before those
        // objects go out of scope.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const std::string q = std::to_string(t) + "-" + std::to_string(i);
                const HttpOutcome o = client().send(request("GET", server.url("/?" + q)));
                // Every request carries its own query, such as "3-2", and the server echoes it. A
                // reply delivered to the wrong thread therefore doesn't count, and only 6 × 5 = 30
                // correct matches pass.
                if (const auto* r = std::get_if<HttpResponse>(&o); r && r->body == q) ++good;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), 30);
}

}  // namespace
}  // namespace qv
