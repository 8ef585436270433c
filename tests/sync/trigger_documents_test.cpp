/*
 * Checks the path of a trigger's cloud document: its id, the decoding of its fields, the search
 * for conflicts with local rows, and the log entry written for a conflict. The helpers build both
 * sides, a document as the service would list it and a local row, with times set relative to one
 * fixed kNow. decode_trigger_document() comes between the raw document and the later stages, so
 * the conflict and log tests take its result and never read raw fields.
 */
#include <gtest/gtest.h>

#include "sync/conflict_log.h"
#include "sync/trigger_documents.h"

namespace qv::sync {
namespace {

constexpr std::int64_t kNow = 1'740'906'303;  // 2025-03-02 09:05:03 UTC

// The id becomes the last part of the name, which is where the trigger is read from when the
// fields hold none. update_time is the service's own time, apart from the "updated_at" field.
FirestoreDocument doc_of(const std::string& id, Json fields, std::optional<std::string> update_time = {}) {
    FirestoreDocument d;
    d.name = "projects/ruxo-solutions/databases/(default)/documents/users/U/apps/quorvellane/mappings/" + id;
    auto f = json_to_fields(fields);
    d.fields = std::move(*f);
    d.update_time = std::move(update_time);
    return d;
}

// value() throws when the document can't be decoded, so a bad fixture ends the test instead of
// passing unnoticed.
CloudTriggerDocument decoded(const FirestoreDocument& doc) { return decode_trigger_document(doc).value(); }

// A sensitive text goes into the encrypted field and leaves the plain one present but empty. The
// time is in whole seconds.
Json cloud_fields(const std::string& text, std::int64_t updated, bool sensitive = false, int format = 0) {
    return Json{{"replacement_plaintext", sensitive ? "" : text},
                {"replacement_encrypted", sensitive ? text : ""},
                {"replacement_format", format},
                {"is_sensitive", sensitive},
                {"updated_at", format_rfc3339(Instant{updated, 0})}};
}

MappingRecord row(const std::string& trigger, const std::string& text, std::optional<std::int64_t> updated,
                  bool sensitive = false, int format = 0) {
    MappingRecord r;
    r.trigger = trigger;
    r.replacement_format = static_cast<std::uint8_t>(format);
    r.is_sensitive = sensitive;
    // The local row holds sealed data as bytes, while the cloud document carries it as a string.
    if (sensitive)
        r.replacement_encrypted = Bytes(text.begin(), text.end());
    else
        r.replacement_plaintext = text;
    r.updated_at = updated;
    return r;
}

TEST(TriggerDocuments, IdsEscapeSlashesAndReadBack) {
    // A slash separates the parts of a document path, so it can't stand in an id; the backslash
    // gets a word of its own so that both read back.
    EXPECT_EQ(trigger_document_id("a/b\\c"), "a_SLASH_b_BACKSLASH_c");
    EXPECT_EQ(trigger_document_id("x y #?%😀"), "x y #?%😀");
    EXPECT_EQ(trigger_from_document(doc_of("a_SLASH_b_BACKSLASH_c", Json::object())), "a/b\\c");
    // The field wins over the id: read from the id, this trigger would become "a/b".
    EXPECT_EQ(trigger_from_document(doc_of("a_SLASH_b", Json{{"trigger", "a_SLASH_b"}})), "a_SLASH_b");
    // A "trigger" field of the wrong type gives no trigger at all; the id is not used in its
    // place.
    EXPECT_EQ(trigger_from_document(doc_of("omw", Json{{"trigger", 5}})), std::nullopt);
}

// The store keeps a document asked for as " omw " under "omw" (white space around an id dropped,
// inner white space and other characters kept).
TEST(TriggerDocuments, StoredIdDropsOuterWhiteSpaceOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"omw", "omw"},
        {" omw ", "omw"},
        {"\t\n\v\f\r omw", "omw"},
        {"\xC2\xA0nbsp\xC2\xA0", "nbsp"},                    // U+00A0
        {"\xE3\x80\x80ideo\xE2\x80\x83", "ideo"},          // U+3000, U+2003
        {"\xC2\x85next\xE2\x80\xA8", "next"},              // U+0085, U+2028
        {"a  b", "a  b"},
        {"\x1Fus\x1F", "\x1Fus\x1F"},                        // control, not white space
        {"\xE2\x80\x8Bzw\xE2\x80\x8B", "\xE2\x80\x8Bzw\xE2\x80\x8B"},  // U+200B is not white space
        {"\xEF\xBB\xBF", "\xEF\xBB\xBF"},                  // U+FEFF neither
        {"caf\xC3\xA9 ", "caf\xC3\xA9"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(stored_document_id(in), out) << in;
}

TEST(TriggerDocuments, FieldReadersFollowTheirRules) {
    // Each field here is unusable: 300 does not fit the one-byte format and reads as 0, "yes" is
    // not a boolean and reads as false, and the empty text and unreadable time read as none.
    auto d = doc_of("x", Json{{"replacement_format", 300}, {"is_sensitive", "yes"}, {"replacement_plaintext", ""},
                              {"updated_at", "not a time"}});
    EXPECT_EQ(read_replacement_format(d), 0);
    EXPECT_FALSE(read_is_sensitive(d));
    EXPECT_EQ(read_nonempty_string(d, "replacement_plaintext"), std::nullopt);
    EXPECT_EQ(read_updated_at(d), std::nullopt);
    auto e = doc_of("x", Json{{"replacement_format", 2}, {"is_sensitive", true},
                              {"updated_at", "2025-03-02T10:05:03.5+01:00"}});
    EXPECT_EQ(read_replacement_format(e), 2);
    EXPECT_TRUE(read_is_sensitive(e));
    // 10:05:03.5 at +01:00 is 09:05:03.5 UTC, which is kNow plus 500,000,000 ns.
    EXPECT_EQ(read_updated_at(e), (Instant{kNow, 500'000'000}));
}

// A listed document is decoded once into what the sync reads of it; the raw readers' rules hold.
TEST(TriggerDocuments, DecodingReadsEveryFieldTheSyncJudges) {
    EXPECT_EQ(decode_trigger_document(doc_of("omw", Json{{"trigger", 5}})), std::nullopt);

    auto d = decoded(doc_of("a_SLASH_b", Json{{"replacement_format", 3}, {"is_sensitive", true},
                                              {"replacement_encrypted", "0a0b"}, {"replacement_plaintext", ""},
                                              {"updated_at", "2025-03-02T10:05:03.5+01:00"},
                                              {"device_hardware_id", "hw-1"}, {"device_name", "PC"}},
                             "2025-03-02T09:00:00Z"));
    EXPECT_EQ(d.trigger, "a/b");
    EXPECT_EQ(d.name, doc_of("a_SLASH_b", Json::object()).name);
    EXPECT_EQ(d.replacement_format, 3);
    EXPECT_TRUE(d.is_sensitive);
    // The sealed text stays the string from the document; decoding does not turn it into bytes.
    EXPECT_EQ(d.replacement_encrypted, "0a0b");
    // Present but empty differs from absent: the flag is true and the text is "", while
    // nonempty_plaintext() gives none.
    EXPECT_TRUE(d.has_replacement_plaintext);
    EXPECT_EQ(d.replacement_plaintext, "");
    EXPECT_EQ(d.nonempty_plaintext(), std::nullopt);
    EXPECT_EQ(d.updated_at, (Instant{kNow, 500'000'000}));
    // The document's own "updated_at" wins over the service's time of 09:00:00.
    EXPECT_EQ(d.conflict_time(), (Instant{kNow, 500'000'000}));
    EXPECT_EQ(d.device_hardware_id, "hw-1");
    EXPECT_EQ(d.device_name, "PC");

    // An unreadable "updated_at" leaves no conflict time, though the service gave its own.
    auto bad_time = decoded(doc_of("x", Json{{"updated_at", "soon"}, {"replacement_plaintext", 7}},
                                   "2025-03-02T09:00:00Z"));
    EXPECT_EQ(bad_time.conflict_time(), std::nullopt);
    // The number 7 is no text, yet the field is there, so the flag is true while the value is
    // none.
    EXPECT_TRUE(bad_time.has_replacement_plaintext);
    EXPECT_EQ(bad_time.replacement_plaintext, std::nullopt);
    auto undated = decoded(doc_of("x", Json::object(), "2025-03-02T09:05:03Z"));
    // Without an "updated_at" field, the service's time is used.
    EXPECT_EQ(undated.conflict_time(), (Instant{kNow, 0}));
    EXPECT_FALSE(undated.has_replacement_plaintext);
    EXPECT_EQ(undated.device_hardware_id, "");
    EXPECT_EQ(undated.device_name, std::nullopt);
}

TEST(ConflictDetection, FollowsTheTimeAndContentRules) {
    // Plain texts conflict only when they or their formats differ and the times are at least 2 s
    // apart. The local edit may be at most a week old, 604,800 s, so 604,801 is too old. When both
    // sides are sensitive their texts are not compared, only the formats, and those conflict when
    // the times are less than 300 s apart: 399 - 100 = 299 does, 400 - 100 = 300 does not, and a
    // gap of 0 does. A side without a usable time never conflicts.
    const Instant now{kNow, 0};
    struct Case {
        const char* what;
        MappingRecord local;
        FirestoreDocument cloud;
        bool conflict;
    } cases[] = {
        {"texts differ, 2 s apart", row("t", "a", kNow - 100), doc_of("t", cloud_fields("b", kNow - 98)), true},
        {"texts differ, 1 s apart", row("t", "a", kNow - 100), doc_of("t", cloud_fields("b", kNow - 99)), false},
        {"same text", row("t", "a", kNow - 100), doc_of("t", cloud_fields("a", kNow - 50)), false},
        {"formats differ", row("t", "a", kNow - 100, false, 1), doc_of("t", cloud_fields("a", kNow - 50)), true},
        {"local edit over a week old", row("t", "a", kNow - 604'801), doc_of("t", cloud_fields("b", kNow - 10)), false},
        {"local row undated", row("t", "a", std::nullopt), doc_of("t", cloud_fields("b", kNow - 10)), false},
        {"plain against sensitive", row("t", "a", kNow - 20), doc_of("t", cloud_fields("a", kNow - 10, true)), true},
        {"both sensitive, same format", row("t", "a", kNow - 20, true), doc_of("t", cloud_fields("bb", kNow - 10, true)),
         false},
        {"both sensitive, formats differ 299 s", row("t", "a", kNow - 399, true, 1),
         doc_of("t", cloud_fields("b", kNow - 100, true)), true},
        {"both sensitive, formats differ 300 s", row("t", "a", kNow - 400, true, 1),
         doc_of("t", cloud_fields("b", kNow - 100, true)), false},
        {"both sensitive, formats differ 0 s", row("t", "a", kNow - 100, true, 1),
         doc_of("t", cloud_fields("b", kNow - 100, true)), true},
        {"cloud time unreadable", row("t", "a", kNow - 100),
         doc_of("t", Json{{"replacement_plaintext", "b"}, {"updated_at", "soon"}}, "2025-03-02T09:00:00Z"), false},
        {"cloud time from the service", row("t", "a", kNow - 100),
         doc_of("t", Json{{"replacement_plaintext", "b"}}, format_rfc3339(Instant{kNow - 10, 0})), true},
    };
    for (const auto& c : cases) {
        // One row against one document, so the result holds one conflict or none.
        auto found = detect_conflicts({c.local}, {decoded(c.cloud)}, now);
        EXPECT_EQ(found.size(), c.conflict ? 1u : 0u) << c.what;
    }
}

TEST(ConflictDetection, OnlyTheLastListedDocumentOfATriggerCounts) {
    const Instant now{kNow, 0};
    // The first document alone would conflict, with text "b" 50 s after the local edit. The second
    // has another id but names the same trigger and carries the local text "a", so the empty
    // result shows that it replaced the first.
    auto found = detect_conflicts({row("t", "a", kNow - 100)},
                                  {decoded(doc_of("t", cloud_fields("b", kNow - 50))),
                                   decoded(doc_of("t2", Json{{"trigger", "t"},
                                                             {"replacement_plaintext", "a"},
                                                             {"updated_at", format_rfc3339(Instant{kNow - 40, 0})}}))},
                                  now);
    EXPECT_TRUE(found.empty());
}

TEST(ConflictLog, EntriesNameTheWinnerAndKeepTheCloudTextForKeepBoth) {
    const Instant now{kNow, 0};
    const auto local = row("a b/c", "local text", kNow - 100);
    const auto cloud = decoded(doc_of("x", cloud_fields("cloud text", kNow - 50)));
    // The time is now in UTC; in the trigger, the space becomes "_" and the slash "_SLASH_".
    EXPECT_EQ(conflict_id(now, "a b/c"), "conf_20250302_090503_a_b_SLASH_c");

    auto lww = build_conflict_log_entry(ResolutionMethod::Lww, local, cloud, now, "hw", std::string("PC"));
    EXPECT_EQ(lww["resolution_method"], "lww");
    EXPECT_EQ(lww["auto_resolved"], true);
    // The cloud version is 50 s old and the local one 100 s, so the later write, the cloud's,
    // wins. The device name passed in therefore appears on the losing, local side.
    EXPECT_EQ(lww["winning_version"]["source"], "cloud");
    EXPECT_EQ(lww["losing_version"]["preview"], "local text");
    EXPECT_EQ(lww["losing_version"]["device_name"], "PC");
    // Thirty days after 2 March.
    EXPECT_EQ(lww["expires_at"], "2025-04-01T09:05:03+00:00");
    EXPECT_TRUE(lww["sync_session_id"].is_null());

    // Both versions are dated kNow - 50; equal times go to the cloud.
    auto tie = build_conflict_log_entry(ResolutionMethod::Lww, row("t", "x", kNow - 50), cloud, now, "hw", {});
    EXPECT_EQ(tie["winning_version"]["source"], "cloud");

    auto both = build_conflict_log_entry(ResolutionMethod::UserKeepBoth, local, cloud, now, "hw", {});
    EXPECT_EQ(both["resolution_method"], "user_keep_both");
    EXPECT_EQ(both["winning_version"]["source"], "local (both kept)");
    // The local version is named the winner, but the text kept under it is the cloud's, so that
    // the entry preserves the version that is only logged.
    EXPECT_EQ(both["winning_version"]["preserved_data"]["replacement"], "cloud text");
    EXPECT_EQ(both["losing_version"]["source"], "cloud (logged)");
    EXPECT_TRUE(both["winning_version"]["preserved_data"]["replacement_encrypted"].is_null());

    // A sensitive cloud version is kept sealed, as the trigger documents carry it; nothing is opened.
    const auto sealed_cloud = decoded(doc_of("s", cloud_fields("0A0b0C", kNow - 50, true, 2)));
    auto both_sealed = build_conflict_log_entry(ResolutionMethod::UserKeepBoth, row("s", "local-seal", kNow - 100, true),
                                                sealed_cloud, now, "hw", {});
    const auto& kept = both_sealed["winning_version"]["preserved_data"];
    // The hex comes back in lower case, whatever case the document used.
    EXPECT_EQ(kept["replacement_encrypted"], "0a0b0c");
    EXPECT_EQ(kept["replacement"], "");
    EXPECT_EQ(kept["replacement_format"], 2);
    // The local sealed text must appear nowhere in the entry, so the whole dump is searched.
    EXPECT_EQ(both_sealed.dump().find("local-seal"), std::string::npos);
    auto not_hex = build_conflict_log_entry(ResolutionMethod::UserKeepBoth, local,
                                            decoded(doc_of("s", cloud_fields("not hex", kNow - 50, true))), now, "hw", {});
    // A sealed value that is not hex is logged as null, and the entry is still built.
    EXPECT_TRUE(not_hex["winning_version"]["preserved_data"]["replacement_encrypted"].is_null());

    auto sensitive = build_conflict_log_entry(ResolutionMethod::UserCloud, row("t", "secret", kNow, true),
                                              decoded(doc_of("t", Json{{"replacement_plaintext", ""}})), now, "hw", {});
    EXPECT_EQ(sensitive["losing_version"]["preview"], "[encrypted]");
    // The cloud document has no sensitive flag here; its plain text, present but empty, is enough
    // for the "[encrypted]" preview. The next case has no such field and gets a null preview.
    EXPECT_EQ(sensitive["winning_version"]["preview"], "[encrypted]");
    auto no_preview = build_conflict_log_entry(ResolutionMethod::UserCloud, local, decoded(doc_of("t", Json::object())), now,
                                               "hw", {});
    EXPECT_TRUE(no_preview["winning_version"]["preview"].is_null());
}

}  // namespace
}  // namespace qv::sync
