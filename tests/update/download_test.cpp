/*
 * Runs the updater's download, verification and launch path from offer to reports, checking what
 * each outcome returns, posts and leaves on disk. The fixture joins a client to a fake service,
 * signature checker, launcher and temporary store, and builds an offer whose checksum fits the
 * served body. A test then changes one part of the offer, reply or settings and looks at three
 * things: the error, the status reports and the files under tmp. Some tests use a local HTTP
 * server and the platform client instead of the fake service. Time comes from the store's clock,
 * which also goes into installer names, so looped cases move it forward.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "core/console.h"
#include "fakes/fake_http_server.h"
#include "fakes/update_service_fake.h"
#include "platform/crypto.h"
#include "support/store_fixture.h"
#include "update/download.h"
#include "update/launch.h"
#include "update/report.h"

namespace qv::update {
namespace {

using qv::testing::FakeReply;
using qv::testing::json_reply;

// Writes lower-case digits, high half first: 0xA5 becomes d[10] then d[5], "a5". The case matters,
// since the checksum error text is compared with this output character by character.
std::string hex(const Bytes& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto x : b) {
        s += d[x >> 4];
        s += d[x & 0xF];
    }
    return s;
}

// Forty hex digits in upper case; the test for matching signers offers the same digits in lower
// case.
const std::string kThumb = "A1B2C3D4E5F60718293A4B5C6D7E8F9012345678";

class UpdateDownloadTest : public ::testing::Test {
protected:
    // A failed ASSERT here is fatal, so googletest skips the test body and no test runs with a
    // half-built client.
    void SetUp() override {
        auto c = create_updater_client(service, "https://site.example", store.handle);
        ASSERT_TRUE(c.ok());
        client = *c;
        // A fixed id makes the report bodies predictable enough to compare as whole strings.
        client.hardware_id = [] { return std::optional<std::string>("HW-1"); };
        signature.signer = platform::SignerCertificate{kThumb};
        body = std::string(3000, 'x');
        info.version = "1.0.76";
        info.download_url = "https://dl.example/q.exe";
        // Computed once from the body as it is now. A test may cut the same bytes into other
        // pieces, but one that serves different bytes and wants to pass the checksum has to set
        // this again.
        info.sha256_checksum = hex(platform::sha256(as_bytes(body)));
        info.signature_type = "authenticode";
        info.release_date = "2025-03-01";
        info.changelog = "c";
        // The handler reads download_reply through this at the time of the request, so a test can
        // change the reply after SetUp. It returns a copy, which lets the same reply be served to
        // several downloads. Requests that don't end in /report all get it.
        service.set_handler([this](const platform::HttpRequest& r) {
            if (r.url.ends_with("/report")) return json_reply(200, R"({"success":true})");
            return download_reply;
        });
        download_reply.pieces = {body};
    }

    // Cuts the status value out of each report by text search, in the order the service received
    // them. The searched key with its quotes and colon is 10 characters long: in
    // {"status":"started" it is found at 1, the value begins at 11 and the closing quote is at 18,
    // giving a length of 18 - 1 - 10 = 7. It relies on each report carrying that key.
    std::vector<std::string> statuses() {
        std::vector<std::string> out;
        for (auto& b : service.bodies_to("/report")) {
            auto p = b.find("\"status\":\"");
            out.push_back(b.substr(p + 10, b.find('"', p + 10) - p - 10));
        }
        return out;
    }
    // Lists whatever lies in tmp, so a stray partial file shows up too. With the error_code
    // overload a directory that was never created gives an empty list instead of an exception,
    // which suits downloads refused before they touch the disk.
    std::vector<std::filesystem::path> installers() {
        std::vector<std::filesystem::path> out;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(store.root() / "tmp", ec)) out.push_back(e.path());
        return out;
    }

    // Declaration order matters, because members are destroyed in reverse. Each scoped object
    // follows the fake it takes and so goes first, and the client goes before the service and
    // store it was built from.
    qv::testing::TempStore store;
    qv::CapturingConsole console;
    qv::ScopedConsole scoped_console{console};
    qv::testing::UpdateServiceFake service;
    qv::testing::FakeCodeSignature signature;
    platform::ScopedCodeSignature scoped_signature{signature};
    qv::testing::RecordingLauncher launcher;
    platform::ScopedInstallerLauncher scoped_launcher{launcher};
    UpdaterClient client;
    UpdateInfo info;
    std::string body;
    FakeReply download_reply;
};

TEST_F(UpdateDownloadTest, VerifiedInstallerIsKeptAndReportedInOrder) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    auto r = download_and_verify_update(client, info, [&](std::uint64_t w, std::uint64_t t) { calls.emplace_back(w, t); });
    ASSERT_TRUE(r.ok()) << r.error().display();
    // 1700000000 is the store clock's unix time, which this test never moves.
    EXPECT_EQ(r->path.filename().string(), "quorvellane_update_1700000000_Quorvellane-1.0.76-setup.exe");
    EXPECT_TRUE(std::filesystem::exists(r->path));
    // The whole body comes as one piece, so the only call is the final one made when the total is
    // reached.
    EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{3000, 3000}}));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"started", "downloaded", "verified"}));
    EXPECT_EQ(signature.checked, std::vector<std::filesystem::path>{r->path});
    auto reqs = service.requests();
    // Request 0 is the started report, which goes out before the file is asked for; the download
    // is therefore request 1.
    EXPECT_EQ(reqs[1].url, "https://dl.example/q.exe");
    EXPECT_TRUE(reqs[1].follow_redirects);
    // Five minutes, the limit that applies when download_timeout is left as the client was
    // created.
    EXPECT_EQ(reqs[1].total_timeout, std::chrono::milliseconds(300'000));
    EXPECT_NE(console.err_text().find("[DOWNLOAD] Download complete: 3000 bytes\n"), std::string::npos);
    // Reports arrive as started, downloaded, verified, so index 2 is the last. Both durations are
    // exactly 0 because the clock stands still during the test.
    const auto verified = service.bodies_to("/report")[2];
    EXPECT_NE(verified.find("\"downloadDurationMs\":0,\"verificationDurationMs\":0"), std::string::npos);
}

TEST_F(UpdateDownloadTest, UnknownLengthIsAcceptedWithTotalZero) {
    download_reply.pieces = {body.substr(0, 1000), body.substr(1000)};
    // With -1 the reply carries no Content-Length, and the callback is given a total of 0 to stand
    // for an unknown length. The download still passes, since the checksum covers the joined
    // pieces.
    download_reply.announced = -1;
    std::vector<std::uint64_t> totals;
    store.clock().advance(std::chrono::milliseconds(0));
    auto r = download_and_verify_update(client, info, [&](std::uint64_t, std::uint64_t t) { totals.push_back(t); });
    ASSERT_TRUE(r.ok()) << r.error().display();
    for (auto t : totals) EXPECT_EQ(t, 0u);
}

TEST_F(UpdateDownloadTest, ProgressIsReportedAtMostEveryHundredMillisecondsAndAtTheEnd) {
    download_reply.pieces.clear();
    for (int i = 0; i < 6; ++i) download_reply.pieces.push_back(body.substr(i * 500, 500));
    // Time passes only between pieces, so the last of the six arrives at 5 * 40 = 200 ms.
    download_reply.between_pieces = [this] { store.clock().advance(std::chrono::milliseconds(40)); };
    std::vector<std::uint64_t> written;
    auto r = download_and_verify_update(client, info, [&](std::uint64_t w, std::uint64_t) { written.push_back(w); });
    ASSERT_TRUE(r.ok()) << r.error().display();
    // Pieces arrive at 0, 40, 80, 120, 160 and 200 ms: a call at 120 ms (100 ms after the start) and
    // the final one when the total is reached.
    EXPECT_EQ(written, (std::vector<std::uint64_t>{2000, 3000}));
}

// Maps each way a transfer can fail to the text the user sees. The same cause reads differently by
// stage: a time-out before any reply speaks of the request, one after bytes have arrived speaks of
// a slow or unstable connection.
TEST_F(UpdateDownloadTest, TransferFailuresAndTheirTexts) {
    struct Case {
        const char* name;
        FakeReply reply;
        std::string text;
    };
    // For a status without a text of its own, such as 418, the error gives the size of the reply
    // and not its content: "short and stout" becomes 15 bytes.
    auto status = [](int s, std::string b = "") { return json_reply(s, std::move(b)); };
    // This reply ends without a transport failure, so the shortfall can be noticed only by
    // comparing the 600 bytes received with the 1000 announced.
    FakeReply short_body;
    short_body.pieces = {std::string(600, 'x')};
    short_body.announced = 1000;
    FakeReply trickle;
    trickle.pieces = {"ab", "cd"};
    trickle.announced = 1000;
    // Pieces together with a failure mean the body starts and then breaks off, unlike
    // transport_failure below, which gives no reply at all.
    trickle.failure = platform::TransportError{platform::TransportFailure::timeout, "total time-out"};
    FakeReply cut = trickle;
    cut.failure = platform::TransportError{platform::TransportFailure::protocol, "connection closed"};
    std::vector<Case> cases = {
        {"short body", short_body, "Download incomplete: received 600 bytes, expected 1000 bytes"},
        {"trickle", trickle, "Download timed out. The connection may be slow or unstable. Please try again."},
        {"cut", cut, "Download interrupted: connection closed"},
        {"403", status(403), "Access denied to update file. Please contact support."},
        {"404", status(404), "Update file not found. The update may have been removed or the URL is invalid."},
        {"429", status(429), "Too many download requests. Please wait a few minutes and try again."},
        {"503", status(503), "Download server is temporarily unavailable. Please try again later."},
        {"418", status(418, "short and stout"), "Download failed (HTTP 418 I'm a teapot): reply of 15 bytes"},
        {"send time-out", qv::testing::transport_failure(platform::TransportFailure::timeout),
         "Download request timed out. Please check your internet connection and try again."},
        {"no connection", qv::testing::transport_failure(platform::TransportFailure::connect),
         "Cannot connect to download server. Please check your internet connection."},
    };
    for (auto& c : cases) {
        // A new second gives each case its own installer name.
        store.clock().advance(std::chrono::seconds(1));
        download_reply = c.reply;
        // The service keeps the requests of earlier cases, so the count is compared with the one
        // before this download. A transfer failure adds the started report and no failed one.
        const auto before = service.bodies_to("/report").size();
        auto r = download_and_verify_update(client, info, nullptr);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().kind(), UpdateErrorKind::DownloadFailed) << c.name;
        EXPECT_EQ(r.error().text(), c.text) << c.name;
        EXPECT_EQ(service.bodies_to("/report").size(), before + 1) << c.name << ": only the started report";
        EXPECT_TRUE(installers().empty()) << c.name << ": a failed transfer leaves no partial installer";
    }
    // None of these cases gets as far as the signature check.
    EXPECT_EQ(signature.calls, 0);
}

TEST_F(UpdateDownloadTest, ChecksumComparisonIgnoresCaseButNotBlanks) {
    std::string upper = info.sha256_checksum;
    // std::toupper is defined only for values an unsigned char can hold (and EOF), hence the inner
    // cast.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    info.sha256_checksum = upper;
    auto ok = download_and_verify_update(client, info, nullptr);
    ASSERT_TRUE(ok.ok()) << ok.error().display();
    // Lets go of the handle on the first installer. The file itself stays, which is why one
    // installer is still counted after the second download fails.
    ok->file.reset();

    store.clock().advance(std::chrono::seconds(1));
    // The blank makes 65 characters out of 64 and is not trimmed away, so the digits match but the
    // comparison fails.
    info.sha256_checksum = upper + " ";
    auto bad = download_and_verify_update(client, info, nullptr);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind(), UpdateErrorKind::ChecksumMismatch);
    // The expected value is echoed just as the offer gave it, upper case and blank included, which
    // explains the gap before the comma. The actual value is in lower case.
    EXPECT_EQ(bad.error().display(),
              "Checksum mismatch: expected " + upper + " , got " + hex(platform::sha256(as_bytes(body))));
    // The single call belongs to the first, successful download.
    EXPECT_EQ(signature.calls, 1) << "no signature check after a checksum failure";
    EXPECT_EQ(installers().size(), 1u) << "the mismatching file is deleted";
    const auto failed = service.bodies_to("/report").back();
    // Compared as a whole string, so key order counts. The message can be pasted in unchanged
    // because it holds nothing that JSON would escape. No verification duration appears, since
    // verification did not finish.
    EXPECT_EQ(failed, R"({"hardwareId":"HW-1","fromVersion":"1.0.75","toVersion":"1.0.76","status":"failed",)"
                      R"("platform":"windows","channel":"stable","errorCode":"checksum_mismatch","errorMessage":")" +
                          bad.error().display() + R"(","downloadDurationMs":0})");
}

// Runs through the ways a file with a correct checksum is still refused: a signature type other
// than the exact "authenticode", a file with no signer or a signer without a thumbprint, and a
// signer that differs from the offer's thumbprint or is missing from the trusted list. The type is
// compared with regard to case, as "Authenticode" shows, while thumbprints are not.
TEST_F(UpdateDownloadTest, SignatureFailsClosed) {
    struct Case {
        const char* name;
        std::string type;
        std::optional<std::string> signer;
        std::optional<std::string> expected_thumb;
        std::string trusted;
        UpdateErrorKind kind;
        const char* code;
    } cases[] = {
        {"none", "none", kThumb, std::nullopt, "", UpdateErrorKind::SignatureInvalid, "signature_invalid"},
        {"empty", "", kThumb, std::nullopt, "", UpdateErrorKind::SignatureInvalid, "signature_invalid"},
        {"gpg", "gpg", kThumb, std::nullopt, "", UpdateErrorKind::SignatureInvalid, "signature_invalid"},
        {"capital A", "Authenticode", kThumb, std::nullopt, "", UpdateErrorKind::SignatureInvalid, "signature_invalid"},
        {"unsigned", "authenticode", std::nullopt, std::nullopt, "", UpdateErrorKind::SignatureInvalid,
         "signature_invalid"},
        {"no thumbprint", "authenticode", std::string(), std::nullopt, "", UpdateErrorKind::SignatureInvalid,
         "signature_invalid"},
        {"other signer", "authenticode", kThumb, std::string(40, 'f'), "", UpdateErrorKind::CertificateMismatch,
         "certificate_mismatch"},
        {"untrusted signer", "authenticode", kThumb, std::nullopt, "0000000000000000000000000000000000000000",
         UpdateErrorKind::CertificateMismatch, "certificate_mismatch"},
    };
    for (const auto& c : cases) {
        store.clock().advance(std::chrono::seconds(1));
        // Type, offered thumbprint, signer and trusted list are all set anew in each round, so
        // nothing carries over from the case before.
        info.signature_type = c.type;
        info.certificate_thumbprint = c.expected_thumb;
        signature.signer = c.signer ? std::optional(platform::SignerCertificate{*c.signer}) : std::nullopt;
        {
            // The inner block ends the hold on the store before the download starts, since the
            // download consults this same setting.
            auto conn = store.lock();
            ASSERT_TRUE(set_setting(*conn, kTrustedSignersSetting, c.trusted).ok());
        }
        auto r = download_and_verify_update(client, info, nullptr);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().kind(), c.kind) << c.name;
        // Unlike a transfer failure, a failed verification does send a closing report, and its
        // error code tells a bad signature from a wrong certificate.
        EXPECT_NE(service.bodies_to("/report").back().find(std::string("\"errorCode\":\"") + c.code + "\""),
                  std::string::npos)
            << c.name;
        // The file had arrived in full and passed its checksum by this point, yet it is still
        // deleted.
        EXPECT_TRUE(installers().empty()) << c.name;
    }
}

TEST_F(UpdateDownloadTest, MatchingSignerPassesInAnyCase) {
    // The digits of kThumb in lower case, used both as the offer's thumbprint and in the trusted
    // list, so both comparisons have to ignore case.
    info.certificate_thumbprint = "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678";
    {
        auto conn = store.lock();
        // The list is separated by commas with optional blanks. The signer matches the second
        // entry, so one match anywhere in the list is enough.
        ASSERT_TRUE(set_setting(*conn, kTrustedSignersSetting, "ffff, " + info.certificate_thumbprint.value()).ok());
    }
    auto r = download_and_verify_update(client, info, nullptr);
    ASSERT_TRUE(r.ok()) << r.error().display();
}

TEST_F(UpdateDownloadTest, InsecureAddressIsNeverRequested) {
    info.download_url = "http://dl.example/q.exe";
    auto r = download_and_verify_update(client, info, nullptr);
    ASSERT_FALSE(r.ok());
    // The service records reports as well as downloads, so an empty list shows that the address is
    // refused before even the started report is sent.
    EXPECT_TRUE(service.requests().empty());
}

// The clock does not move between the two downloads, so version and time alone would give both
// files the same name. The second has to find another one and leave the first in place.
TEST_F(UpdateDownloadTest, ExistingInstallerIsNeverReplaced) {
    auto first = download_and_verify_update(client, info, nullptr);
    ASSERT_TRUE(first.ok());
    auto second = download_and_verify_update(client, info, nullptr);
    ASSERT_TRUE(second.ok()) << second.error().display();
    EXPECT_NE(first->path, second->path);
    EXPECT_EQ(installers().size(), 2u);
}

// A length no number holds used to escape as an exception and end the program mid-download.
TEST_F(UpdateDownloadTest, ALengthPastEveryNumberIsRefusedAndLeavesNoFile) {
    // With announced at -1 the length exists only as header text. Its value is far beyond the
    // largest unsigned 64-bit number, about 1.8e19, so it can't be converted.
    download_reply.announced = -1;
    download_reply.headers = {{"Content-Length", "99999999999999999999999"}};
    auto r = download_and_verify_update(client, info, nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), UpdateErrorKind::DownloadFailed);
    EXPECT_EQ(r.error().text(), "The download server announced an invalid length.");
    EXPECT_TRUE(installers().empty());
    // Refusing the length counts as a transfer failure, so no failed report follows.
    EXPECT_EQ(statuses(), std::vector<std::string>{"started"});
}

// The same reply from a real server through the platform client (libcurl, or WinHTTP under Wine):
// however the client reads that length (the clients differ in whether the body starts), the
// download ends as an error and leaves no file.
TEST_F(UpdateDownloadTest, ALengthPastEveryNumberFromARealServerEndsAsAnError) {
    qv::testing::FakeHttpServer server;
    server.set_handler([](const qv::testing::FakeHttpRequest& r) {
        if (r.path.ends_with("/report")) return qv::testing::FakeHttpReply::json(200, R"({"success":true})");
        qv::testing::FakeHttpReply reply = qv::testing::FakeHttpReply::text(200, "MZ partial installer");
        reply.headers.emplace_back("Content-Length", "99999999999999999999999");
        // Keeps the server from adding its own length next to the oversized one set above.
        reply.content_length = false;
        return reply;
    });
    auto real = create_updater_client(platform::system_http_client(), server.base_url(), store.handle);
    ASSERT_TRUE(real.ok());
    // Without an id the reports simply leave out the hardwareId key.
    real->hardware_id = [] { return std::optional<std::string>(); };
    info.download_url = server.url("/q.exe");
    auto r = download_and_verify_update(*real, info, nullptr);
    ASSERT_FALSE(r.ok());
    // The kind is checked but not the text, which depends on how far the client in use got.
    EXPECT_EQ(r.error().kind(), UpdateErrorKind::DownloadFailed);
    EXPECT_TRUE(installers().empty());
}

// Two limits apply: the size in the offer, if it gives one, and the client's ceiling. An announced
// length that breaks a limit ends the download at once; without one, the bytes are counted as they
// come in.
TEST_F(UpdateDownloadTest, TheOfferedSizeOrTheCeilingBoundsWhatReachesTheDisk) {
    struct Case {
        const char* name;
        std::uint64_t file_size;
        std::int64_t announced;  // -1: no Content-Length
        std::uint64_t ceiling;
        std::string text;        // "" when the download succeeds
        int most_pieces;         // pieces the server may deliver before the download stops
    };
    const std::uint64_t real = kMaxInstallerBytes;
    const std::string past_ceiling = "The download is larger than 1000 bytes, more than any installer of this program.";
    // In the first case the 4-byte pieces add up to 4, 8, 12, so the third is the one that passes
    // 10. An announced length must equal the offered size, so being smaller is refused as well.
    // When the offer of 4000 exceeds the ceiling of 1000, the ceiling decides. A body of exactly
    // 3000 bytes under a ceiling of 3000 passes, so the limit itself is allowed.
    const std::vector<Case> cases = {
        {"no length, larger body", 10, -1, real, "The download is larger than the 10 bytes the update announced.", 3},
        {"length larger than offered", 10, 3000, real, "The download server announced 3000 bytes, the update 10 bytes.",
         1},
        {"length smaller than offered", 4000, 3000, real,
         "The download server announced 3000 bytes, the update 4000 bytes.", 1},
        {"offered size matches", 3000, 3000, real, "", 1000},
        {"zero counts as not announced", 0, -1, real, "", 1000},
        // 4-byte pieces: the 251st is the first past 1000 bytes.
        {"no size, body past the ceiling", 0, -1, 1000, past_ceiling, 251},
        {"no size, length past the ceiling", 0, 3000, 1000, past_ceiling, 1},
        {"offered size past the ceiling", 4000, -1, 1000, past_ceiling, 251},
        {"exactly the ceiling", 0, -1, 3000, "", 1000},
    };
    for (const auto& c : cases) {
        store.clock().advance(std::chrono::seconds(1));
        info.file_size = c.file_size;
        client.max_installer_bytes = c.ceiling;
        // Starting from an empty reply drops the pieces of the last round and its callback, which
        // refers to a counter that no longer exists.
        download_reply = FakeReply{};
        // Cuts the 3000 bytes into 750 pieces, fine enough to show where the download stops.
        for (std::size_t at = 0; at < body.size(); at += 4) download_reply.pieces.push_back(body.substr(at, 4));
        download_reply.announced = c.announced;
        // Starts at 1 because the callback runs between pieces: once n pieces are out it has run n
        // - 1 times.
        int delivered = 1;
        download_reply.between_pieces = [&] { ++delivered; };
        auto r = download_and_verify_update(client, info, nullptr);
        if (c.text.empty()) {
            ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().display();
            // A successful case keeps its installer in tmp, so later rounds can't expect that
            // directory to be empty.
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().kind(), UpdateErrorKind::DownloadFailed) << c.name;
        EXPECT_EQ(r.error().text(), c.text) << c.name;
        EXPECT_LE(delivered, c.most_pieces) << c.name;
        // The clock has not moved since the download, so this rebuilds the name it used. Looking
        // for that one file leaves the installers of successful rounds out of the check.
        const auto name = installer_file_name("1.0.76", store.clock().unix_now());
        EXPECT_FALSE(std::filesystem::exists(store.root() / "tmp" / name)) << c.name << ": the partial file is removed";
    }
    // One call for each case that succeeds: matching size, zero size and exactly the ceiling. The
    // refused ones never reach the signature check.
    EXPECT_EQ(signature.calls, 3);
}

// The same bound against a real server through the platform client (libcurl, or WinHTTP under
// Wine): a server streaming past the ceiling, with or without announcing it, is cut off there and
// what it sent is not kept. The body is one the offer's checksum accepts, so only the bound stops it.
TEST_F(UpdateDownloadTest, AServerStreamingPastTheCeilingIsCutOffAndLeavesNoFile) {
    // Half as much again as the ceiling: enough to pass it, small enough that the server's send
    // never waits on a client that has stopped reading.
    const std::string big(96 * 1024, 'b');
    info.sha256_checksum = hex(platform::sha256(as_bytes(big)));
    // With no size in the offer, the ceiling is the only limit left to stop the transfer.
    info.file_size = std::nullopt;
    for (const bool announces_length : {false, true}) {
        SCOPED_TRACE(announces_length ? "with Content-Length" : "without Content-Length");
        store.clock().advance(std::chrono::seconds(1));
        qv::testing::FakeHttpServer server;
        server.set_handler([&](const qv::testing::FakeHttpRequest& r) {
            if (r.path.ends_with("/report")) return qv::testing::FakeHttpReply::json(200, R"({"success":true})");
            qv::testing::FakeHttpReply reply = qv::testing::FakeHttpReply::text(200, big);
            // Both ways have to end in the same error: with a length, 98304 announced bytes are
            // already past the limit; without one, the excess shows only while reading.
            reply.content_length = announces_length;
            return reply;
        });
        auto real = create_updater_client(platform::system_http_client(), server.base_url(), store.handle);
        ASSERT_TRUE(real.ok());
        real->hardware_id = [] { return std::optional<std::string>(); };
        // 64 * 1024 is the 65536 named in the expected text.
        real->max_installer_bytes = 64 * 1024;
        info.download_url = server.url("/q.exe");
        auto r = download_and_verify_update(*real, info, nullptr);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), UpdateErrorKind::DownloadFailed);
        EXPECT_EQ(r.error().text(), "The download is larger than 65536 bytes, more than any installer of this program.");
        EXPECT_TRUE(installers().empty());
        EXPECT_EQ(signature.calls, 0);
    }
}

// A transfer that breaks off after its body began, through the platform client against a real
// server: the connection closed mid-body, or the server stalling past the download time-out.
TEST_F(UpdateDownloadTest, ATransferThatFailsMidBodyLeavesNoFile) {
    using qv::testing::FakeHttpFault;
    struct Case {
        const char* name;
        FakeHttpFault fault;
        // Only the beginning is compared, since what follows "Download interrupted: " is the
        // transport's own wording.
        std::string text_start;
    };
    const std::vector<Case> cases = {
        {"closed mid-body", FakeHttpFault::close_mid_body, "Download interrupted: "},
        {"stalled past the time-out", FakeHttpFault::trickle,
         "Download timed out. The connection may be slow or unstable. Please try again."},
    };
    const std::string big(64 * 1024, 'm');
    info.sha256_checksum = hex(platform::sha256(as_bytes(big)));
    for (const auto& c : cases) {
        store.clock().advance(std::chrono::seconds(1));
        // The reports go to a server of their own, so the fault touches the download alone.
        qv::testing::FakeHttpServer reports;
        reports.set_handler([](const qv::testing::FakeHttpRequest&) {
            return qv::testing::FakeHttpReply::json(200, R"({"success":true})");
        });
        qv::testing::FakeHttpServer downloads;
        downloads.set_handler([&](const qv::testing::FakeHttpRequest&) { return qv::testing::FakeHttpReply::text(200, big); });
        downloads.set_fault(c.fault);
        // Stalling: the headers and the first few KiB of the body, then nothing until the server goes.
        downloads.set_trickle(std::chrono::minutes(5), 4096);
        auto real = create_updater_client(platform::system_http_client(), reports.base_url(), store.handle);
        ASSERT_TRUE(real.ok());
        real->hardware_id = [] { return std::optional<std::string>(); };
        // Far shorter than the five-minute stall, so it is the client's limit that ends the
        // transfer and the test stays quick.
        real->download_timeout = std::chrono::milliseconds(1500);
        info.download_url = downloads.url("/q.exe");
        auto r = download_and_verify_update(*real, info, nullptr);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().kind(), UpdateErrorKind::DownloadFailed) << c.name;
        // rfind with position 0 can match only at the very start, so this is a prefix test.
        EXPECT_EQ(r.error().text().rfind(c.text_start, 0), 0u) << c.name << ": " << r.error().text();
        EXPECT_TRUE(installers().empty()) << c.name << ": the partial installer is removed";
        EXPECT_EQ(reports.request_count(), 1u) << c.name << ": only the started report";
    }
}

// A download abandoned by a throw from its progress callback (the window's task reports a throw
// as a failure): the exception reaches the caller through the platform client, and the partial
// installer goes with it.
TEST_F(UpdateDownloadTest, ADownloadAbandonedByAThrowLeavesNoFile) {
    qv::testing::FakeHttpServer server;
    server.set_handler([this](const qv::testing::FakeHttpRequest& r) {
        if (r.path.ends_with("/report")) return qv::testing::FakeHttpReply::json(200, R"({"success":true})");
        return qv::testing::FakeHttpReply::text(200, body);
    });
    auto real = create_updater_client(platform::system_http_client(), server.base_url(), store.handle);
    ASSERT_TRUE(real.ok());
    real->hardware_id = [] { return std::optional<std::string>(); };
    info.download_url = server.url("/q.exe");
    // The exception has to arrive with its own type, neither swallowed nor turned into an error
    // result.
    EXPECT_THROW(download_and_verify_update(*real, info,
                                            [](std::uint64_t, std::uint64_t) { throw std::runtime_error("abandoned"); }),
                 std::runtime_error);
    EXPECT_TRUE(installers().empty());
}

TEST(UpdateInstallerName, VersionCharactersOutsideTheSafeSetBecomeUnderscores) {
    // Each unsafe character becomes one underscore: the backslash and the ampersand are replaced,
    // while dot, plus, underscore and hyphen stay.
    EXPECT_EQ(installer_file_name("1.0\\7&6+b_x-y", 5), "quorvellane_update_5_Quorvellane-1.0_7_6+b_x-y-setup.exe");
    // A time before 1970 is raised to 0, which keeps a minus sign out of the name.
    EXPECT_EQ(installer_file_name("1", -3), "quorvellane_update_0_Quorvellane-1-setup.exe");
}

// The handle from the verified download stays open until the launch, which is why launch_installer
// takes the result itself and not just a path. "installed" is reported once the installer has been
// started; nothing here waits for it to finish.
TEST_F(UpdateDownloadTest, LaunchStartsTheHeldFileAndReportsInstalled) {
    auto r = download_and_verify_update(client, info, nullptr);
    ASSERT_TRUE(r.ok());
    auto launched = launch_installer(client, *r, info);
    ASSERT_TRUE(launched.ok());
    EXPECT_EQ(launcher.launched, std::vector<std::filesystem::path>{r->path});
    EXPECT_FALSE(r->file) << "the handle is released after the launch";
    EXPECT_EQ(statuses().back(), "installed");
}

TEST_F(UpdateDownloadTest, FailedLaunchIsAFailureWithoutInstalledReport) {
    launcher.fail = true;
    std::vector<std::string> toasts;
    auto s = install_update_blocking(client, info, [&](std::string, std::string t, UpdateToastKind) { toasts.push_back(t); });
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "Failed to launch installer");
    // full() joins the outer message and its causes with ": ", while message() gives the outer one
    // alone.
    EXPECT_EQ(s.error().full(), "Failed to launch installer: I/O error: The system cannot find the file specified. (os error 2)");
    // Download and verification succeeded, so their three reports stand. The failed launch adds
    // neither "installed" nor "failed".
    EXPECT_EQ(statuses(), (std::vector<std::string>{"started", "downloaded", "verified"}));
    EXPECT_EQ(toasts, std::vector<std::string>{"Downloading Quorvellane 1.0.76..."});
}

TEST_F(UpdateDownloadTest, BlockingInstallReportsChecksumFailureAsCause) {
    // Sixty-four characters is the length of a SHA-256 in hex, so the value is wrong here and not
    // the form.
    info.sha256_checksum = std::string(64, '0');
    std::vector<std::string> toasts;
    auto s = install_update_blocking(client, info, [&](std::string, std::string t, UpdateToastKind) { toasts.push_back(t); });
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "Failed to download and verify update");
    // root() gives the innermost cause, so the checksum error survives the wrapping done by
    // install_update_blocking.
    EXPECT_EQ(s.error().root().rfind("Checksum mismatch: expected 000", 0), 0u);
    EXPECT_TRUE(launcher.launched.empty());
    // The one toast is the notice that the download has begun; the caller learns of the failure
    // from the returned error.
    EXPECT_EQ(toasts.size(), 1u);
}

TEST_F(UpdateDownloadTest, SuccessfulBlockingInstallAnnouncesTheInstaller) {
    std::vector<std::string> toasts;
    auto s = install_update_blocking(client, info, [&](std::string, std::string t, UpdateToastKind) { toasts.push_back(t); });
    ASSERT_TRUE(s.ok());
    // This toast comes after the download notice and is absent when the launch fails.
    EXPECT_EQ(toasts.back(), "The update installer is opening. It will close Quorvellane when you proceed with installation.");
    EXPECT_EQ(statuses(), (std::vector<std::string>{"started", "downloaded", "verified", "installed"}));
}

// Compares the body as text, so the order of the keys is fixed along with their values. An id or a
// duration that was never set leaves its key out; it is not written as null.
TEST(UpdateReportBody, KeysInOrderAndAbsentOnesLeftOut) {
    UpdaterClient c;
    auto started = make_report(c, std::nullopt, "1.0.76", UpdateStatus::Started);
    EXPECT_EQ(report_body(started),
              R"({"fromVersion":"1.0.75","toVersion":"1.0.76","status":"started","platform":"windows","channel":"stable"})");
    auto verified = make_report(c, std::string("HW"), "1.0.76", UpdateStatus::Verified);
    verified.download_duration_ms = 12;
    verified.verification_duration_ms = 3;
    EXPECT_EQ(report_body(verified),
              R"({"hardwareId":"HW","fromVersion":"1.0.75","toVersion":"1.0.76","status":"verified","platform":"windows",)"
              R"("channel":"stable","downloadDurationMs":12,"verificationDurationMs":3})");
}

// Separates replies that count as delivered from those that are errors. An HTTP error status is
// only logged as a warning, while a 2xx reply that can't be read as expected and a failed
// connection are returned to the caller.
TEST(UpdateReportSend, RepliesAndTheirOutcomes) {
    qv::CapturingConsole console;
    qv::ScopedConsole scoped(console);
    qv::testing::UpdateServiceFake service;
    auto c = create_updater_client(service, "https://site.example");
    ASSERT_TRUE(c.ok());
    auto report = make_report(*c, std::nullopt, "1.0.76", UpdateStatus::Installed);

    service.set_handler([](const platform::HttpRequest&) { return json_reply(500, "oops"); });
    EXPECT_TRUE(report_update_status(*c, report).ok());
    // The log gives the size of the reply, 4 bytes for "oops", and not its text.
    EXPECT_NE(console.err_text().find("[WARN] [UPDATER] Failed to report update status: HTTP 500 Internal Server Error - reply of 4 bytes\n"),
              std::string::npos);
    EXPECT_NE(console.err_text().find("[UPDATER] Reporting update status: 1.0.75 -> 1.0.76 (installed)\n"),
              std::string::npos);
    auto req = service.requests().back();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.url, "https://site.example/api/v1/updates/quorvellane/report");
    platform::HttpHeaders expected = {{"User-Agent", "Quorvellane/1.0.75 Updater"},
                                      {"Origin", "https://site.example"},
                                      {"Referer", "https://site.example/"},
                                      {"Content-Type", "application/json"}};
    EXPECT_EQ(req.headers, expected);

    // Neither an empty reply nor an object without "success" is accepted, even with status 200.
    for (const char* body : {"", R"({"data":null})"}) {
        // The handler refers to the loop variable, so it must be replaced once the loop is over,
        // as happens right after it.
        service.set_handler([&](const platform::HttpRequest&) { return json_reply(200, body); });
        auto r = report_update_status(*c, report);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), UpdateErrorKind::JsonError);
    }
    // The field has to be there, but its value is not judged: false still gives ok. Status 201 is
    // handled like 200.
    service.set_handler([](const platform::HttpRequest&) { return json_reply(201, R"({"success":false})"); });
    EXPECT_TRUE(report_update_status(*c, report).ok());
    service.set_handler([](const platform::HttpRequest&) {
        return qv::testing::transport_failure(platform::TransportFailure::connect, "refused");
    });
    auto r = report_update_status(*c, report);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "Network error: Failed to send update report: refused");
}

// display() is the sentence for the user, debug() the form with the kind's name. Kinds with values
// list them by name in quotes; one without values, such as Cancelled, is the bare name.
TEST(UpdateErrorText, DisplayAndDebugForms) {
    EXPECT_EQ(UpdateError::checksum_mismatch("aa", "bb").display(), "Checksum mismatch: expected aa, got bb");
    EXPECT_EQ(UpdateError::cancelled().display(), "Update cancelled by user");
    EXPECT_EQ(UpdateError::cancelled().debug(), "Cancelled");
    EXPECT_EQ(UpdateError::certificate_mismatch("x", "y").debug(), "CertificateMismatch { expected: \"x\", actual: \"y\" }");
    EXPECT_EQ(UpdateError::download_failed("t").display(), "Download failed: t");
    // STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(status_name(UpdateStatus::Installed), "installed");
}

}  // namespace
}  // namespace qv::update
