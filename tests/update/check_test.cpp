/*
 * Checks how a reply of the update service becomes a decision and what is stored from it. The rule
 * tests call decide directly on hand-made data. The fixture tests send check_for_updates through a
 * fake service and then read the settings it wrote, the log lines and the error texts. A check
 * that succeeds stores its schedule and its offer, while the refused checks tested here store no
 * check time. The last test covers which download addresses are accepted.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/console.h"
#include "support/store_fixture.h"
#include "fakes/update_service_fake.h"
#include "update/client.h"

namespace qv::update {
namespace {

using qv::testing::json_reply;
using qv::testing::TempStore;
using qv::testing::UpdateServiceFake;

// A complete release, with the version as the one part that varies between cases.
UpdateInfo release(std::string version) {
    UpdateInfo u;
    u.version = std::move(version);
    u.download_url = "https://dl.example/q.exe";
    u.sha256_checksum = "ab";
    u.signature_type = "authenticode";
    u.release_date = "2025-03-01";
    u.changelog = "c";
    return u;
}

// Reply data to which a test adds the flags and the release it needs. The interval of 12 hours
// differs from the floor of 1 and from the 24 used when no release exists, so a test can tell
// where an interval came from.
UpdateCheckData data() {
    UpdateCheckData d;
    d.current_version = "1.0.75";
    d.latest_version = "1.0.76";
    d.next_check_in_hours = 12;
    return d;
}

// The order of the rules is blocked, rollback, force, maintenance, available. Several rows also
// set the flags of later rules, so a row passes only if its own rule is tried before them. Blocked
// and available need a release to offer. Without one they are passed over, and in these rows the
// result is NoUpdate.
TEST(UpdateDecisionRules, FirstRuleThatHoldsWins) {
    struct Case {
        const char* name;
        bool blocked, rollback, force, maintenance, available, with_update;
        // The service's own message replaces the built-in text for a blocked version. For a plain
        // offer there is no built-in text, so the message is either the service's or absent.
        std::optional<std::string> user_message;
        DecisionKind expected;
        std::optional<std::string> message;
    } cases[] = {
        {"blocked", true, true, true, true, true, true, std::nullopt, DecisionKind::Blocked,
         "Your version (1.0.75) has a critical security vulnerability and cannot be used. Please update immediately."},
        {"blocked with user message", true, false, false, false, false, true, "Go", DecisionKind::Blocked, "Go"},
        {"blocked without update falls through", true, false, false, false, false, false, std::nullopt,
         DecisionKind::NoUpdate, std::nullopt},
        {"rollback", false, true, true, true, true, true, std::nullopt, DecisionKind::ForceRollback,
         "A critical issue has been detected. Please rollback to a safe version."},
        {"force beats maintenance", false, false, true, true, true, true, std::nullopt, DecisionKind::ForceUpdate,
         "Version 1.0.76 is required to continue using Quorvellane."},
        {"maintenance beats available", false, false, false, true, true, true, std::nullopt, DecisionKind::Maintenance,
         "Update service is temporarily unavailable. Please try again later."},
        {"available", false, false, false, false, true, true, std::nullopt, DecisionKind::UpdateAvailable, std::nullopt},
        {"available with message", false, false, false, false, true, true, "Hi", DecisionKind::UpdateAvailable, "Hi"},
        {"available without update", false, false, false, false, true, false, std::nullopt, DecisionKind::NoUpdate,
         std::nullopt},
        {"nothing", false, false, false, false, false, true, std::nullopt, DecisionKind::NoUpdate, std::nullopt},
    };
    for (const auto& c : cases) {
        UpdateCheckData d = data();
        d.current_version_blocked = c.blocked;
        d.force_rollback = c.rollback;
        d.force_update = c.force;
        d.maintenance_mode = c.maintenance;
        d.update_available = c.available;
        if (c.with_update) d.update = release("1.0.76");
        d.user_message = c.user_message;
        // The second argument is the stored list of skipped versions. Empty means that nothing is
        // skipped, which keeps skipping out of this table.
        auto decision = decide(d, "");
        EXPECT_EQ(decision.kind, c.expected) << c.name;
        EXPECT_EQ(decision.message, c.message) << c.name;
    }
}

TEST(UpdateDecisionRules, SkippedVersionsMatchWholeTrimmedPieces) {
    struct Case {
        const char* skipped;
        const char* offered;
        DecisionKind expected;
    } cases[] = {
        {"1.0.76, 1.0.77", "1.0.77", DecisionKind::NoUpdate},
        {"1.0.76,1.0.77", "1.0.76", DecisionKind::NoUpdate},
        {"1.0.77", "1.0.7", DecisionKind::UpdateAvailable},
        {"", "1.0.76", DecisionKind::UpdateAvailable},
        {"  1.0.76  ", "1.0.76", DecisionKind::NoUpdate},
    };
    qv::CapturingConsole console;
    qv::ScopedConsole scoped(console);
    for (const auto& c : cases) {
        UpdateCheckData d = data();
        d.update_available = true;
        d.update = release(c.offered);
        auto decision = decide(d, c.skipped);
        EXPECT_EQ(decision.kind, c.expected) << c.skipped << " / " << c.offered;
        if (c.expected == DecisionKind::NoUpdate) {
            // A skipped offer still keeps the interval of the reply, 12 hours here, so the next
            // check is planned as usual.
            EXPECT_EQ(decision.next_check_hours, 12u);
        }
    }
    EXPECT_NE(console.err_text().find("[UPDATER] Version 1.0.77 was skipped by user\n"), std::string::npos);
}

// With an interval of 0 a check would be due again at once, so 0 is raised to 1.
TEST(UpdateDecisionRules, CheckIntervalHasAFloorOfOneHour) {
    UpdateCheckData d = data();
    d.next_check_in_hours = 0;
    EXPECT_EQ(decide(d, "").next_check_hours, 1u);
}

// Gives each test a fresh store and a client that talks to the fake service. The client is
// declared last, so it is destroyed before the service and the store it was made with.
class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto c = create_updater_client(service, "https://site.example", store.handle);
        // Must hold before the client is copied out of the result. The assertion is fatal, so the
        // line below is not reached after a failure.
        ASSERT_TRUE(c.ok());
        client = *c;
    }
    // Tells a key that was not written, which gives no value, from one that holds an empty text.
    // The tests need both: a refused check leaves its key absent, while a check without an offer
    // stores "". A read error fails the test and also gives no value.
    std::optional<std::string> setting(const char* key) {
        // The lock belongs to conn and ends with this call, so a test can run a check right after
        // reading a setting.
        auto conn = store.lock();
        auto v = get_setting(*conn, key);
        EXPECT_TRUE(v.ok());
        return v.ok() ? *v : std::nullopt;
    }
    void put(const char* key, const char* value) {
        auto conn = store.lock();
        // A failed ASSERT returns from this helper only. The calling test goes on, although it is
        // marked as failed.
        ASSERT_TRUE(set_setting(*conn, key, value).ok());
    }

    TempStore store;
    qv::CapturingConsole console;
    qv::ScopedConsole scoped_console{console};
    UpdateServiceFake service;
    UpdaterClient client;
};

// Some tests change this text by searching for a piece and replacing a fixed number of characters,
// so its spelling and its lack of spaces matter. The interval of 6 is used nowhere else, which
// shows that a stored 6 came from this reply.
const std::string kOffer =
    R"({"success":true,"data":{"updateAvailable":true,"forceUpdate":false,"forceRollback":false,)"
    R"("currentVersionBlocked":false,"maintenanceMode":false,"nextCheckInHours":6,"currentVersion":"1.0.75",)"
    R"("latestVersion":"1.0.76","update":{"version":"1.0.76","downloadUrl":"https://dl.example/q.exe",)"
    R"("sha256Checksum":"ab","signatureType":"authenticode","releaseDate":"2025-03-01","changelog":"c"}}})";

// Pins the whole address, including the order of the parameters. The hardware id is
// percent-encoded byte by byte: the space becomes %20, the slash %2F, and the é its two UTF-8
// bytes %C3%A9.
TEST_F(UpdateCheckTest, RequestAddressHeadersAndEncodedHardwareId) {
    client.hardware_id = [] { return std::optional<std::string>("ab c/é"); };
    service.set_handler([](const platform::HttpRequest&) { return json_reply(200, kOffer); });
    auto r = check_for_updates(client);
    ASSERT_TRUE(r.ok()) << r.error().display();
    auto reqs = service.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].url,
              "https://site.example/api/v1/updates/quorvellane/check?platform=windows&currentVersion=1.0.75"
              "&channel=stable&hardwareId=ab%20c%2F%C3%A9");
    EXPECT_EQ(reqs[0].total_timeout, std::chrono::milliseconds(30'000));
    // The check goes out without credentials and without an Origin header.
    for (const auto& h : reqs[0].headers) {
        EXPECT_NE(h.first, "Authorization");
        EXPECT_NE(h.first, "Origin");
    }

    // Without a hardware id the parameter is left out altogether, instead of being sent with an
    // empty value.
    client.hardware_id = [] { return std::optional<std::string>(); };
    (void)check_for_updates(client);
    EXPECT_EQ(service.requests().back().url.find("hardwareId"), std::string::npos);
}

TEST_F(UpdateCheckTest, OfferIsStoredWithTheSchedule) {
    // Sets the store's clock to a known time, so the stored timestamp can be compared exactly. It
    // is written as text in whole Unix seconds.
    store.clock().set_unix(1'750'000'000);
    service.set_handler([](const platform::HttpRequest&) { return json_reply(200, kOffer); });
    auto r = check_for_updates(client);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->kind, DecisionKind::UpdateAvailable);
    EXPECT_EQ(setting("last_update_check_timestamp"), "1750000000");
    EXPECT_EQ(setting("next_update_check_hours"), "6");
    // Reads the stored offer back through the program's own deserializer, so the test does not
    // depend on the stored form. A missing setting becomes an empty text and fails at the ASSERT
    // that follows.
    auto stored = deserialize_update_info(setting("available_update_info").value_or(""));
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->version, "1.0.76");
}

// The service offers 1.0.76, which is the second piece of the skipped list. The earlier offer must
// go as well, or the program could keep showing a release that the user declined. The setting is
// emptied and not removed.
TEST_F(UpdateCheckTest, SkippedOfferEmptiesTheStoredOffer) {
    put("available_update_info", "old");
    put("skipped_update_versions", "1.0.70, 1.0.76");
    service.set_handler([](const platform::HttpRequest&) { return json_reply(200, kOffer); });
    auto r = check_for_updates(client);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->kind, DecisionKind::NoUpdate);
    EXPECT_EQ(setting("available_update_info"), "");
}

TEST_F(UpdateCheckTest, ZeroHoursIsStoredAsTheOneHourFloor) {
    std::string body = kOffer;
    // The searched piece is 20 characters long: 18 for the quoted name, one for the colon and one
    // for the digit. If kOffer no longer contained it, replace would throw, so the test could not
    // pass on an unchanged body.
    body.replace(body.find("\"nextCheckInHours\":6"), 20, "\"nextCheckInHours\":0");
    service.set_handler([&](const platform::HttpRequest&) { return json_reply(200, body); });
    ASSERT_TRUE(check_for_updates(client).ok());
    EXPECT_EQ(setting("next_update_check_hours"), "1");
}

// A 404 counts as a normal answer when the body says success false and names the missing release,
// whether in error, code or message. With no reply data to take an interval from, the next check
// is set to 24 hours.
TEST_F(UpdateCheckTest, NotFoundBodyMeansNoRelease) {
    put("available_update_info", "old");
    for (const char* body : {R"({"success":false,"error":"NOT_FOUND"})", R"({"success":false,"message":"No release found for x"})",
                             R"({"success":false,"code":"NOT_FOUND"})"}) {
        service.set_handler([&](const platform::HttpRequest&) { return json_reply(404, body); });
        auto r = check_for_updates(client);
        ASSERT_TRUE(r.ok()) << body;
        EXPECT_EQ(r->kind, DecisionKind::NoUpdate);
        EXPECT_EQ(r->next_check_hours, 24u);
        EXPECT_EQ(setting("next_update_check_hours"), "24");
        EXPECT_EQ(setting("available_update_info"), "");
    }
    // The log gives the length of the reply and not its words. The 37 bytes are those of the first
    // body in the list.
    EXPECT_NE(console.err_text().find("[UPDATER] Update check returned 404: reply of 37 bytes\n"),
              std::string::npos);
}

// The checks here get an HTTP answer and fail after a single request, unlike the network failures
// tested below. The first two rows are the counterpart of the test above: a 404 whose body is not
// JSON, or has no success field, means a missing endpoint and not a missing release.
TEST_F(UpdateCheckTest, RefusedChecksFailAtOnceWithTheirTexts) {
    struct Case {
        int status;
        std::string body;
        UpdateErrorKind kind;
        std::string text;
    } cases[] = {
        {404, "not json", UpdateErrorKind::UpdateCheckFailed, "Update service endpoint not found"},
        {404, R"({"error":"NOT_FOUND"})", UpdateErrorKind::UpdateCheckFailed, "Update service endpoint not found"},
        // The service's words are shown only where they are plainly a code.
        {503, R"({"success":false,"message":"Down for a bit"})", UpdateErrorKind::UpdateCheckFailed, "Down for a bit"},
        {503, R"({"success":false,"message":"Contact support: ann@example.com"})", UpdateErrorKind::UpdateCheckFailed,
         "Update service is temporarily unavailable. Please try again later."},
        {400, R"({"success":false,"error":"bad platform: token=abc"})", UpdateErrorKind::UpdateCheckFailed,
         "Update check failed (HTTP 400 Bad Request): reply of 51 bytes"},
        {503, R"({"success":false})", UpdateErrorKind::UpdateCheckFailed,
         "Update service is temporarily unavailable. Please try again later."},
        {400, R"({"success":false,"error":"BAD_PLATFORM"})", UpdateErrorKind::UpdateCheckFailed,
         "Update check failed: BAD_PLATFORM"},
        {401, "", UpdateErrorKind::UpdateCheckFailed, "Authentication failed for update service. Please sign in again."},
        {429, "", UpdateErrorKind::UpdateCheckFailed,
         "Too many update check requests. Please wait a few minutes and try again."},
        {418, "teapot", UpdateErrorKind::UpdateCheckFailed, "Update check failed (HTTP 418 I'm a teapot): reply of 6 bytes"},
        {200, R"({"success":false,"data":{"updateAvailable":false,"forceUpdate":false,"forceRollback":false,"currentVersionBlocked":false,"maintenanceMode":false,"nextCheckInHours":24,"currentVersion":"1","latestVersion":"1"}})",
         UpdateErrorKind::UpdateCheckFailed, "Update check returned success=false"},
    };
    for (const auto& c : cases) {
        service.set_handler([&](const platform::HttpRequest&) { return json_reply(c.status, c.body); });
        // Requests pile up in the fake over the whole loop, so each case compares with the count
        // taken just before its own check.
        const auto before = service.requests().size();
        auto r = check_for_updates(client);
        ASSERT_FALSE(r.ok()) << c.status << " " << c.body;
        EXPECT_EQ(r.error().kind(), c.kind);
        EXPECT_EQ(r.error().text(), c.text);
        EXPECT_EQ(service.requests().size(), before + 1) << "not retried";
    }
    // Looked at once after the loop, so it covers every case, including the 200 reply with success
    // false. An absent time keeps a refused check from passing for one that was done.
    EXPECT_FALSE(setting("last_update_check_timestamp").has_value());
    EXPECT_NE(console.err_text().find("[UPDATER] Update check failed: HTTP 503 Service Unavailable - reply of 17 bytes\n"),
              std::string::npos);
}

TEST_F(UpdateCheckTest, UnreadableReplyIsAJsonError) {
    // The reply is valid JSON with status 200 but lacks the expected fields, so this covers a
    // reply of the wrong shape and not just broken syntax.
    service.set_handler([](const platform::HttpRequest&) { return json_reply(200, "{}"); });
    auto r = check_for_updates(client);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), UpdateErrorKind::JsonError);
    // Compares the start of the text only, since the rest is the parser's own wording.
    EXPECT_EQ(r.error().text().rfind("Failed to parse update check response: ", 0), 0u);
}

// One offer with a plain http address makes the whole check fail. No check time is stored either,
// so it does not count as a successful check.
TEST_F(UpdateCheckTest, InsecureDownloadAddressIsRefused) {
    std::string body = kOffer;
    body.replace(body.find("https://dl.example"), 18, "http://dl.example");
    service.set_handler([&](const platform::HttpRequest&) { return json_reply(200, body); });
    auto r = check_for_updates(client);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), UpdateErrorKind::UpdateCheckFailed);
    EXPECT_FALSE(setting("last_update_check_timestamp").has_value());
}

// One attempt and three retries with waits of 1, 5 and 15 seconds, so the attempts fall at 0, 1, 6
// and 21 seconds. The times can be compared exactly because they are read from the store's clock,
// which the test controls, and not from real time.
TEST_F(UpdateCheckTest, NetworkFailuresRetryAfterOneFiveAndFifteenSeconds) {
    const auto start = store.clock().steady_now();
    std::vector<std::chrono::milliseconds> at;
    service.set_handler([&](const platform::HttpRequest&) {
        at.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(store.clock().steady_now() - start));
        return qv::testing::transport_failure(platform::TransportFailure::connect, "connection refused");
    });
    auto r = check_for_updates(client);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), UpdateErrorKind::Network);
    // Here display is compared, which puts "Network error: " before the error's text. The next
    // test reads text, where that first prefix is missing.
    EXPECT_EQ(r.error().display(), "Network error: Failed to send update check request: Connection failed: connection refused");
    using std::chrono::milliseconds;
    EXPECT_EQ(at, (std::vector<milliseconds>{milliseconds(0), milliseconds(1000), milliseconds(6000), milliseconds(21000)}));
    const std::string err = console.err_text();
    // The fourth and last failure is logged like the others, but only three lines announce a
    // retry.
    for (int n = 1; n <= 4; ++n)
        EXPECT_NE(err.find("[WARN] [UPDATER] Update check attempt " + std::to_string(n) + " failed (network error): "),
                  std::string::npos);
    for (const char* w : {"1s", "5s", "15s"})
        EXPECT_NE(err.find(std::string("[UPDATER] Retrying in ") + w + "...\n"), std::string::npos);
}

// Each kind has its own wording, and an underlying cause is added in brackets when there is one. A
// connect message that already begins with "Connection failed:" does not get that prefix twice.
// For TLS the hint about certificates comes last, after the cause. A protocol failure shows its
// cause bare, while a refused request marks it with "source:".
TEST_F(UpdateCheckTest, TransportFailuresAreWordedByKind) {
    struct Case {
        platform::TransportFailure kind;
        std::string message;
        std::string cause;
        std::string detail;
    } cases[] = {
        {platform::TransportFailure::timeout, "timed out", "", "Request timeout: timed out"},
        {platform::TransportFailure::tls, "SSL certificate problem", "",
         "Connection failed: SSL certificate problem - Possible TLS/SSL certificate issue"},
        {platform::TransportFailure::connect, "Connection failed: could not resolve or connect to the host",
         "Could not resolve host: updates.example",
         "Connection failed: could not resolve or connect to the host "
         "(underlying: Could not resolve host: updates.example)"},
        {platform::TransportFailure::tls, "TLS error: the certificate check failed", "SSL peer certificate was not OK",
         "Connection failed: TLS error: the certificate check failed (underlying: SSL peer certificate was not OK)"
         " - Possible TLS/SSL certificate issue"},
        {platform::TransportFailure::protocol, "garbage", "", "Request error: garbage"},
        {platform::TransportFailure::protocol, "Network error: the reply was not valid HTTP", "Weird server reply",
         "Request error: Network error: the reply was not valid HTTP (Weird server reply)"},
        {platform::TransportFailure::refused, "bad address", "", "Network error: bad address"},
        {platform::TransportFailure::refused, "Request refused: invalid address", "URL using bad/illegal format",
         "Network error: Request refused: invalid address (source: URL using bad/illegal format)"},
    };
    for (const auto& c : cases) {
        service.set_handler(
            [&](const platform::HttpRequest&) { return qv::testing::transport_failure(c.kind, c.message, c.cause); });
        auto r = check_for_updates(client);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), "Failed to send update check request: " + c.detail);
    }
}

TEST(UpdateDownloadAddress, OnlyHttpsOrLoopbackHttp) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://dl.example/q.exe", true},   {"HTTPS://dl.example/q.exe", true},
        {"http://dl.example/q.exe", false},   {"http://127.0.0.1:8080/q.exe", true},
        {"http://localhost/q.exe", true},     {"http://[::1]:99/q", true},
        {"http://127.0.0.1.evil.example/", false}, {"http://127.0.0.1@evil.example/", false},
        {"ftp://dl.example/q.exe", false},    {"file:///C:/q.exe", false},
        {"https://", false},                  {"https://a b/", false},
        // What the HTTP client's reader refuses is refused here too.
        {"https://dl.example/q\xC3\xA9.exe", false}, {"https://dl.example\\q.exe", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_allowed_download_url(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace qv::update
