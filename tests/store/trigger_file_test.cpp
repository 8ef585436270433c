// The trigger export file: the writer's exact bytes, its time format, the strict reader, and the
// default file name.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "platform/shell.h"
#include "store/trigger_file.h"
#include "support/utc_time_zone.h"

namespace qv {
namespace {

using std::chrono::system_clock;

// The cast is needed because the system clock's tick may be coarser than a nanosecond, and such a
// conversion is not implicit. It drops what does not fit a tick; the tests pass whole
// milliseconds, so nothing is lost.
system_clock::time_point at(std::int64_t seconds, std::int64_t nanos = 0) {
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
        std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
}

// Leaves is_sensitive and replacement_format at their defaults, which the exact layout below shows
// as false and 0. Text and time may be none, to reach the writer's fallbacks.
MappingRecord plain(std::string trigger, std::optional<std::string> text, std::optional<std::int64_t> updated) {
    MappingRecord r;
    r.trigger = std::move(trigger);
    r.replacement_plaintext = std::move(text);
    r.updated_at = updated;
    return r;
}

// The fixed time 1'700'000'000 is 2023-11-14T22:13:20 UTC, the value most expected texts here are
// built on. Passing none for the bytes gives a sensitive record with nothing sealed in it.
MappingRecord sealed(std::string trigger, std::optional<Bytes> bytes, std::uint8_t format) {
    MappingRecord r;
    r.trigger = std::move(trigger);
    r.is_sensitive = true;
    r.replacement_encrypted = std::move(bytes);
    r.replacement_format = format;
    r.updated_at = 1'700'000'000;
    return r;
}

// The fraction has 0, 3, 6 or 9 digits, whichever is the shortest that loses nothing: 120'000'000
// ns gives .120 and not .12, while 1 ns needs all nine digits.
TEST(ExportTime, IsUtcWithAnOffsetAndTheShortestFraction) {
    struct Case {
        std::int64_t seconds;
        std::uint32_t nanos;
        const char* text;
    };
    // The last two rows are the edges of the usual form: -1 falls one second before the epoch, and
    // 253'402'300'800 is the first second of year 10000, which takes a plus sign and five digits.
    for (const auto& c : {Case{1'700'000'000, 0, "2023-11-14T22:13:20+00:00"},
                          Case{1'700'000'000, 120'000'000, "2023-11-14T22:13:20.120+00:00"},
                          Case{1'700'000'000, 123'456'000, "2023-11-14T22:13:20.123456+00:00"},
                          Case{1'700'000'000, 1, "2023-11-14T22:13:20.000000001+00:00"},
                          Case{0, 0, "1970-01-01T00:00:00+00:00"},
                          Case{-1, 0, "1969-12-31T23:59:59+00:00"},
                          Case{253'402'300'800, 0, "+10000-01-01T00:00:00+00:00"}})
        EXPECT_EQ(format_rfc3339_utc(c.seconds, c.nanos), std::optional<std::string>(c.text)) << c.seconds;
    // A time beyond the calendar's range gives none instead of a wrapped date, so callers need a
    // fallback; the writer's is checked further down.
    EXPECT_EQ(format_rfc3339_utc(std::numeric_limits<std::int64_t>::max()), std::nullopt);
    EXPECT_EQ(format_rfc3339_utc(at(1'700'000'000, 500'000'000)), "2023-11-14T22:13:20.500+00:00");
}

TEST(ExportWriter, WritesTheExactLayoutWithKeysInAlphabeticalOrder) {
    // The array keeps the order of these records, pw, sig, empty; only the keys inside each object
    // are sorted. The third record has neither text nor time, to show what the writer puts in
    // their place.
    std::vector<MappingRecord> records = {
        sealed("pw", Bytes{0x0a, 0xff, 0x10}, 2),
        plain("sig", "Gr\xc3\xbc\xc3\x9f" "e\n\"Ann\"", 1'600'000'000),
        plain("empty", std::nullopt, std::nullopt),
    };
    // The export time lies 100.25 seconds after 22:13:20, hence 22:15:00.250. The record without a
    // time of its own receives this same text.
    auto text = serialize_export_file(records, at(1'700'000'100, 250'000'000));
    ASSERT_TRUE(text.ok()) << text.error().full();
    // Bytes become two lowercase hex digits each, so 0a ff 10 reads 0aff10. Letters beyond ASCII
    // stay as raw UTF-8, while the newline and quotes are escaped. Plain records carry no
    // is_encrypted or replacement_encrypted key, and the text ends without a newline.
    EXPECT_EQ(*text,
              "{\n"
              "  \"export_date\": \"2023-11-14T22:15:00.250+00:00\",\n"
              "  \"mappings\": [\n"
              "    {\n"
              "      \"is_encrypted\": true,\n"
              "      \"is_sensitive\": true,\n"
              "      \"replacement_encrypted\": \"0aff10\",\n"
              "      \"replacement_format\": 2,\n"
              "      \"trigger\": \"pw\",\n"
              "      \"updated_at\": \"2023-11-14T22:13:20+00:00\"\n"
              "    },\n"
              "    {\n"
              "      \"is_sensitive\": false,\n"
              "      \"replacement_format\": 0,\n"
              "      \"replacement_plaintext\": \"Gr\xc3\xbc\xc3\x9f" "e\\n\\\"Ann\\\"\",\n"
              "      \"trigger\": \"sig\",\n"
              "      \"updated_at\": \"2020-09-13T12:26:40+00:00\"\n"
              "    },\n"
              "    {\n"
              "      \"is_sensitive\": false,\n"
              "      \"replacement_format\": 0,\n"
              "      \"replacement_plaintext\": \"\",\n"
              "      \"trigger\": \"empty\",\n"
              "      \"updated_at\": \"2023-11-14T22:15:00.250+00:00\"\n"
              "    }\n"
              "  ]\n"
              "}");
}

TEST(ExportWriter, AnEmptyStoreGivesAnEmptyArray) {
    auto text = serialize_export_file({}, at(1'700'000'000));
    ASSERT_TRUE(text.ok());
    // An empty array stays on one line as [], unlike a filled one, which is spread over several.
    EXPECT_EQ(*text, "{\n  \"export_date\": \"2023-11-14T22:13:20+00:00\",\n  \"mappings\": []\n}");
}

TEST(ExportWriter, SensitiveRecordWithoutBytesAndUnrepresentableTimeUseTheDefaults) {
    MappingRecord r = sealed("pw", std::nullopt, 0);
    // The largest 64-bit value cannot be formatted, so the export time stands in for it and the
    // record is still written.
    r.updated_at = std::numeric_limits<std::int64_t>::max();
    auto text = serialize_export_file({r}, at(1'700'000'000));
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->find("\"replacement_encrypted\": \"\""), std::string::npos);
    EXPECT_NE(text->find("\"updated_at\": \"2023-11-14T22:13:20+00:00\""), std::string::npos);
}

TEST(ExportWriter, TextThatIsNotUtf8FailsToSerialize) {
    // The byte FF occurs nowhere in valid UTF-8. One such trigger fails the whole export; it is
    // neither dropped nor replaced by a substitute character.
    auto text = serialize_export_file({plain("bad\xff", "x", 1)}, at(1'700'000'000));
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().message(), "Failed to serialize export file");
}

TEST(ExportReader, ReadsWhatTheWriterWrites) {
    std::vector<MappingRecord> records = {sealed("pw", Bytes{1, 2, 3}, 7), plain("omw", "on my way", 5)};
    auto text = serialize_export_file(records, at(1'700'000'000));
    ASSERT_TRUE(text.ok());
    auto file = parse_export_file(*text);
    ASSERT_TRUE(file.ok()) << file.error().full();
    EXPECT_EQ(file->export_date, std::optional<std::string>("2023-11-14T22:13:20+00:00"));
    ASSERT_EQ(file->mappings.size(), 2u);
    EXPECT_EQ(file->mappings[0].trigger, "pw");
    EXPECT_TRUE(file->mappings[0].is_sensitive);
    // The reader hands the sealed bytes on as hex text and does not decode them; malformed hex is
    // therefore a matter for the import, not for parsing.
    EXPECT_EQ(file->mappings[0].replacement_encrypted, std::optional<std::string>("010203"));
    EXPECT_EQ(file->mappings[0].replacement_format, 7);
    EXPECT_EQ(file->mappings[1].replacement_plaintext, std::optional<std::string>("on my way"));
    EXPECT_FALSE(file->mappings[1].is_sensitive);
}

TEST(ExportReader, AcceptsNullsMissingOptionalsAndUnknownKeys) {
    // For these optional fields null means the same as a missing key. Unknown keys are passed over
    // together with their nested values, and whitespace after the closing brace is allowed.
    auto file = parse_export_file(
        R"({"mappings": [{"trigger": "a", "replacement_plaintext": "x", "color": [1, {"z": 2}],
                          "replacement_encrypted": null, "is_encrypted": null, "updated_at": null},
                         {"trigger": "b", "replacement_plaintext": null}],
            "export_date": null, "extra": 1}  )"
        "\n\t ");
    ASSERT_TRUE(file.ok()) << file.error().full();
    EXPECT_EQ(file->export_date, std::nullopt);
    ASSERT_EQ(file->mappings.size(), 2u);
    EXPECT_EQ(file->mappings[0].replacement_plaintext, std::optional<std::string>("x"));
    EXPECT_EQ(file->mappings[0].replacement_format, 0);
    EXPECT_FALSE(file->mappings[0].is_sensitive);
    EXPECT_EQ(file->mappings[1].replacement_plaintext, std::nullopt);
    EXPECT_EQ(file->mappings[1].replacement_encrypted, std::nullopt);
}

TEST(ExportReader, RefusesRepeatedKeysWrongTypesAndTrailingText) {
    // A repeated key is refused at either level, even an unknown one. The format must be a whole
    // number from 0 to 255, so 256, -1, 1.5 and "1" all fail. Null is refused for trigger,
    // is_sensitive and replacement_format, though other fields accept it. Both mappings and each
    // entry's trigger are required.
    const char* cases[] = {
        R"({"mappings": [], "mappings": []})",
        R"({"mappings": [{"trigger": "a", "trigger": "b", "replacement_plaintext": "x"}]})",
        R"({"mappings": [{"trigger": "a", "replacement_plaintext": "x", "unknown": 1, "unknown": 2}]})",
        R"({"mappings": [{"trigger": "a", "replacement_plaintext": "x"}]} x)",
        R"({"mappings": []}{})",
        R"({"mappings": [{"trigger": "a", "replacement_format": 1.5}]})",
        R"({"mappings": [{"trigger": "a", "replacement_format": 256}]})",
        R"({"mappings": [{"trigger": "a", "replacement_format": -1}]})",
        R"({"mappings": [{"trigger": "a", "replacement_format": "1"}]})",
        R"({"mappings": [{"trigger": "a", "replacement_format": null}]})",
        R"({"mappings": [{"trigger": 5, "replacement_plaintext": "x"}]})",
        R"({"mappings": [{"trigger": null}]})",
        R"({"mappings": [{"replacement_plaintext": "x"}]})",
        R"({"mappings": [{"trigger": "a", "is_sensitive": "true"}]})",
        R"({"mappings": [{"trigger": "a", "is_sensitive": null}]})",
        R"({"mappings": [{"trigger": "a", "is_encrypted": 1}]})",
        R"({"mappings": [{"trigger": "a", "updated_at": 17}]})",
        R"({"mappings": [{"trigger": "a", "replacement_encrypted": 12}]})",
        R"({"mappings": ["a"]})",
        R"({"mappings": {}})",
        R"({"export_date": 1, "mappings": []})",
        R"({"export_date": "x"})",
        R"([[], null])",
        R"("mappings")",
        "",
        "{\"mappings\": [{\"trigger\": \"a\xff\"}]}",
    };
    for (const char* text : cases) EXPECT_FALSE(parse_export_file(text).ok()) << text;
}

TEST(ExportReader, ErrorsNameThePlaceNotTheContent) {
    // 300 does not fit the format's range, and the entry is the second, so the path counts from
    // zero and reads mappings[1].
    auto file = parse_export_file(R"({"mappings": [{"trigger": "ok", "replacement_plaintext": "x"},
                                                   {"trigger": "secret-trigger", "replacement_format": 300}]})");
    ASSERT_FALSE(file.ok());
    EXPECT_NE(file.error().full().find("mappings[1].replacement_format"), std::string::npos) << file.error().full();
    // Searches the full chain, so the trigger must not turn up in an inner cause either.
    EXPECT_EQ(file.error().full().find("secret-trigger"), std::string::npos);
}

TEST(ExportFileName, UsesTheComputerNameWithUnsafeCharactersReplaced) {
    // With the zone pinned to UTC, 1'700'000'000 reads as 22-13-20 on whatever machine runs the
    // test.
    qv::testing::ScopedUtcTimeZone utc;
    struct Case {
        std::optional<std::string> computer, host;
        const char* name;
    };
    // COMPUTERNAME wins over HOSTNAME, and unknown is used when neither is set. Each replaced
    // character becomes one underscore, so DESK:1 turns into DESK_1 and the length stays the same.
    for (const auto& c : {Case{"DESK:1", "other", "quorvellane-DESK_1-data-2023-11-14_22-13-20.json"},
                          Case{"a\\b/c*d?e\"f<g>h|i", std::nullopt, "quorvellane-a_b_c_d_e_f_g_h_i-data-2023-11-14_22-13-20.json"},
                          Case{std::nullopt, "box", "quorvellane-box-data-2023-11-14_22-13-20.json"},
                          Case{std::nullopt, std::nullopt, "quorvellane-unknown-data-2023-11-14_22-13-20.json"}}) {
        // A new environment for each case keeps a name set by an earlier case from answering for a
        // later one.
        platform::MemoryEnvironment env;
        if (c.computer) {
            ASSERT_TRUE(env.set("COMPUTERNAME", *c.computer).ok());
        }
        if (c.host) {
            ASSERT_TRUE(env.set("HOSTNAME", *c.host).ok());
        }
        EXPECT_EQ(default_export_file_name(env, at(1'700'000'000)), c.name);
    }
}

}  // namespace
}  // namespace qv
