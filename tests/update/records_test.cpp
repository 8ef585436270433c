/*
 * Pins down which JSON texts the update code reads and writes: the update record, the check reply,
 * the error reply and the report reply. The two text helpers build a valid base and let a case
 * append keys at a chosen place, so a rejection can be tied to what was added. Reading is tested
 * for required, optional, null, repeated and out-of-range values, and writing is compared byte for
 * byte and read back.
 */
#include <gtest/gtest.h>

#include <string>

#include "update/records.h"

namespace qv::update {
namespace {

// Left without its closing brace so that info_with can append members before it closes the object.
const std::string kInfo =
    R"({"version":"1.0.76","downloadUrl":"https://dl.example/q.exe","sha256Checksum":"ab","signatureType":"authenticode",)"
    R"("releaseDate":"2025-03-01T10:00:00Z","changelog":"fixes")";

// extra must be empty or start with a comma, since it directly follows the changelog member.
std::string info_with(const std::string& extra) { return kInfo + extra + "}"; }

// data_extra lands inside the data object and top_extra beside it. Each must be empty or begin
// with a comma.
std::string check_reply(const std::string& data_extra, const std::string& top_extra = "") {
    return R"({"success":true,"data":{"updateAvailable":false,"forceUpdate":false,"forceRollback":false,)"
           R"("currentVersionBlocked":false,"maintenanceMode":false,"nextCheckInHours":24,"currentVersion":"1.0.75",)"
           R"("latestVersion":"1.0.75")" +
           data_extra + "}" + top_extra + "}";
}

TEST(UpdateRecords, UpdateInfoReadsRequiredAndOptionalKeys) {
    // Covers three rules at once: a number is read, a null optional counts as absent, and an
    // unknown key is ignored even when its value is an array.
    auto r = deserialize_update_info(info_with(R"(,"fileSize":1234,"certificateThumbprint":null,"extra":[1,2])"));
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(r->version, "1.0.76");
    EXPECT_EQ(r->file_size, 1234u);
    EXPECT_FALSE(r->certificate_thumbprint);
    EXPECT_FALSE(r->is_critical);
    EXPECT_FALSE(r->release_notes);
}

// Each text must be refused as a whole rather than read in part. Null is fine for an optional
// value such as fileSize, but not for isCritical or a required key, and a repeated known key is an
// error instead of the last one winning.
TEST(UpdateRecords, UnreadableUpdateInfoCases) {
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty text", ""},
        {"not an object", "[1]"},
        {"isCritical null", info_with(R"(,"isCritical":null)")},
        {"isCritical text", info_with(R"(,"isCritical":"true")")},
        {"negative fileSize", info_with(R"(,"fileSize":-1)")},
        {"fractional fileSize", info_with(R"(,"fileSize":1.5)")},
        {"duplicate listed key", info_with(R"(,"version":"1.0.77")")},
        {"trailing text", info_with("") + " x"},
        {"release note not text", info_with(R"(,"releaseNotes":{"features":[1]})")},
        {"missing releaseDate",
         R"({"version":"1","downloadUrl":"https://a/b","sha256Checksum":"ab","signatureType":"none","changelog":"c"})"},
        {"missing changelog",
         R"({"version":"1","downloadUrl":"https://a/b","sha256Checksum":"ab","signatureType":"none","releaseDate":"d"})"},
        {"required key null", R"({"version":null,"downloadUrl":"u","sha256Checksum":"a","signatureType":"n","releaseDate":"d","changelog":"c"})"},
    };
    for (const auto& c : cases) EXPECT_FALSE(deserialize_update_info(c.text).ok()) << c.name;
}

TEST(UpdateRecords, MissingRequiredKeyIsNamed) {
    auto r = deserialize_update_info(R"({"version":"1","downloadUrl":"u","sha256Checksum":"a","signatureType":"n","changelog":"c"})");
    ASSERT_FALSE(r.ok());
    // The error must name the missing key, so that a bad reply can be diagnosed from the log text.
    EXPECT_NE(r.error().full().find("releaseDate"), std::string::npos);
}

// An empty object and null mean different things: the first gives release notes that are present
// with nothing in them, the second gives none.
TEST(UpdateRecords, ReleaseNotesEmptyObjectAndNull) {
    auto empty = deserialize_update_info(info_with(R"(,"releaseNotes":{})"));
    ASSERT_TRUE(empty.ok());
    ASSERT_TRUE(empty->release_notes);
    EXPECT_EQ(*empty->release_notes, ReleaseNotes{});
    auto null = deserialize_update_info(info_with(R"(,"releaseNotes":null,"fileSize":null)"));
    ASSERT_TRUE(null.ok());
    EXPECT_FALSE(null->release_notes);
    EXPECT_FALSE(null->file_size);
}

TEST(UpdateRecords, StoredFormIsByteExactWithNullsAndRoundTrips) {
    UpdateInfo u;
    u.version = "1.0.76";
    u.download_url = "https://dl.example/q.exe";
    u.sha256_checksum = "ab";
    u.signature_type = "authenticode";
    u.release_date = "2025-03-01";
    u.changelog = "line \"one\"\nline two";
    const std::string text = serialize_update_info(u);
    // Key order is fixed and unset optionals are written as null rather than left out, so a change
    // to either alters stored text and breaks this comparison.
    EXPECT_EQ(text,
              R"({"version":"1.0.76","downloadUrl":"https://dl.example/q.exe","sha256Checksum":"ab",)"
              R"("signatureType":"authenticode","certificateThumbprint":null,"gpgSignatureUrl":null,"fileSize":null,)"
              R"("releaseDate":"2025-03-01","changelog":"line \"one\"\nline two","isCritical":false,)"
              R"("securityAdvisory":null,"releaseNotes":null})");
    auto back = deserialize_update_info(text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, u);

    // Above 4,294,967,295, so the size survives only if it is kept and written in more than 32
    // bits.
    u.file_size = 5'000'000'000ull;
    u.is_critical = true;
    u.release_notes = ReleaseNotes{};
    // Sets one list of five; the other four must appear as null, not as empty arrays.
    u.release_notes->features = std::vector<std::string>{"a", "b"};
    const std::string full = serialize_update_info(u);
    EXPECT_NE(full.find(R"("fileSize":5000000000)"), std::string::npos);
    EXPECT_NE(full.find(R"("releaseNotes":{"features":["a","b"],"bugfixes":null,"security":null,"breaking":null,"deprecated":null})"),
              std::string::npos);
    // White space around the object is accepted, in contrast to the trailing " x" that is refused
    // above.
    auto back2 = deserialize_update_info("  " + full + "\n");
    ASSERT_TRUE(back2.ok());
    EXPECT_EQ(*back2, u);
}

TEST(UpdateRecords, CheckResponseRules) {
    // A null update reads as no update, and an additional top-level key such as requestId does no
    // harm.
    auto ok = read_update_check_response(check_reply(R"(,"update":null)", R"(,"requestId":"r1")"));
    ASSERT_TRUE(ok.ok()) << ok.error().full();
    EXPECT_FALSE(ok->data.update);
    EXPECT_EQ(ok->data.next_check_in_hours, 24u);

    // data is required even when success is false, and latestVersion and nextCheckInHours have no
    // fallback when they are left out.
    struct Case {
        const char* name;
        std::string text;
    } bad[] = {
        {"no data even with success false", R"({"success":false})"},
        {"missing latestVersion",
         R"({"success":true,"data":{"updateAvailable":false,"forceUpdate":false,"forceRollback":false,"currentVersionBlocked":false,"maintenanceMode":false,"nextCheckInHours":24,"currentVersion":"1"}})"},
        {"missing nextCheckInHours",
         R"({"success":true,"data":{"updateAvailable":false,"forceUpdate":false,"forceRollback":false,"currentVersionBlocked":false,"maintenanceMode":false,"currentVersion":"1","latestVersion":"1"}})"},
        {"hours above u32", check_reply(R"(,"nextCheckInHours":4294967296)")},
        {"flag as text", check_reply(R"(,"maintenanceMessage":5)")},
        {"duplicate key in data", check_reply(R"(,"updateAvailable":true)")},
    };
    for (const auto& c : bad) EXPECT_FALSE(read_update_check_response(c.text).ok()) << c.name;
    // The base text is accepted without additions, so the rows that append to it are refused for
    // what they append.
    EXPECT_TRUE(read_update_check_response(check_reply("", "")).ok());
}

// An error code alone is not enough: success must be present too. A null message reads as absent.
TEST(UpdateRecords, ApiErrorNeedsSuccessKey) {
    EXPECT_FALSE(read_api_error_response(R"({"error":"NOT_FOUND"})").ok());
    auto r = read_api_error_response(R"({"success":false,"error":"NOT_FOUND","message":null})");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->error, "NOT_FOUND");
    EXPECT_FALSE(r->message);
}

// Looser than the check reply: success alone is enough, even when false, and a null eventId is
// allowed. Empty text or a missing success key is still refused.
TEST(UpdateRecords, ReportResponseRules) {
    EXPECT_TRUE(read_update_report_response(R"({"success":false})").ok());
    EXPECT_TRUE(read_update_report_response(R"({"success":true,"data":{"eventId":null,"recorded":true}})").ok());
    EXPECT_FALSE(read_update_report_response("").ok());
    EXPECT_FALSE(read_update_report_response(R"({"data":null})").ok());
}

}  // namespace
}  // namespace qv::update
