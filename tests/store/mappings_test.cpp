// Trigger records: insert, read-back rules for rows written by any version, import, and opening a
// record's replacement.
#include <gtest/gtest.h>

#include <set>

#include "store/database.h"
#include "store/encryption.h"
#include "support/store_fixture.h"

namespace qv {
namespace {

using testing::StoreOptions;
using testing::StoreTest;
using testing::TempStore;

// The sensitive flag and the encrypted bytes stay at their defaults, so insert_mapping treats the
// record as non-sensitive and requires its text.
MappingRecord plain(std::string trigger, std::string text) {
    MappingRecord r;
    r.trigger = std::move(trigger);
    r.replacement_plaintext = std::move(text);
    return r;
}

// The bytes need not be real ciphertext: insert_mapping stores them unopened, and only
// decrypt_mapping_replacement finds out whether they can be decrypted.
MappingRecord sealed(std::string trigger, Bytes bytes) {
    MappingRecord r;
    r.trigger = std::move(trigger);
    r.is_sensitive = true;
    r.replacement_encrypted = std::move(bytes);
    return r;
}

// Building a token signs nobody in; a test does that by passing it to store_auth_token. The uid
// matters most here, since it picks the key for replacements.
AuthToken sign_in(std::string uid) {
    AuthToken t;
    t.id_token = SecretString(std::string("id-token"));
    t.email = "someone@example.com";
    t.uid = std::move(uid);
    t.expires_at = 1'800'000'000;
    t.hardware_id = "hw";
    t.created_at = 1'700'000'000;
    return t;
}

// A failed read is recorded as a test failure as well as giving an empty list, so a test that
// expects no rows can't pass on an error.
std::vector<MappingRecord> all(Connection& c) {
    auto r = get_all_mappings(c);
    EXPECT_TRUE(r.ok()) << r.error().full();
    return r.ok() ? *r : std::vector<MappingRecord>{};
}

// ASSERT_TRUE returns from this helper only, which is why it has to be void. After a failed
// statement the calling test is marked failed but runs on.
void exec(Connection& c, const std::string& sql) { ASSERT_TRUE(c.execute(sql).ok()) << sql << ": " << c.errmsg(); }

TEST_F(StoreTest, InsertedRecordsReadBackNewestFirstWithTheirFields) {
    auto c = store.lock();
    auto first = insert_mapping(*c, plain("omw", "on my way"));
    ASSERT_TRUE(first.ok()) << first.error().full();
    // Rows are sorted by creation time in whole seconds, so the clock must move for the order to
    // be defined. The first record's time is then unix_now() - 5.
    store.clock().advance(std::chrono::seconds(5));
    MappingRecord formatted = plain("sig", "Best regards");
    formatted.replacement_format = 3;
    formatted.id = 999;  // ignored
    auto second = insert_mapping(*c, formatted);
    ASSERT_TRUE(second.ok());
    EXPECT_NE(*first, *second);

    auto rows = all(*c);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, *second);
    EXPECT_EQ(rows[0].trigger, "sig");
    EXPECT_EQ(rows[0].replacement_format, 3);
    EXPECT_EQ(rows[0].replacement_plaintext, "Best regards");
    EXPECT_FALSE(rows[0].replacement_encrypted.has_value());
    EXPECT_FALSE(rows[0].is_sensitive);
    EXPECT_EQ(rows[0].updated_at, store.clock().unix_now());
    EXPECT_EQ(rows[1].id, *first);
    EXPECT_EQ(rows[1].updated_at, store.clock().unix_now() - 5);
}

TEST_F(StoreTest, RecordsInsertedInTheSameSecondAreAllReturned) {
    auto c = store.lock();
    ASSERT_TRUE(insert_mapping(*c, plain("a", "1")).ok());
    ASSERT_TRUE(insert_mapping(*c, plain("b", "2")).ok());
    ASSERT_TRUE(insert_mapping(*c, sealed("c", Bytes(40, 7))).ok());
    auto rows = all(*c);
    ASSERT_EQ(rows.size(), 3u);
    // The clock wasn't advanced between the inserts, so the creation times are equal and the test
    // makes no claim about order.
    std::set<std::string> triggers;
    for (auto& r : rows) triggers.insert(r.trigger);
    EXPECT_EQ(triggers, (std::set<std::string>{"a", "b", "c"}));
}

TEST_F(StoreTest, ASensitiveRecordStoresItsSealedBytesAsTheyAre) {
    auto c = store.lock();
    // The zeros would cut the value short if it were handled as a C string, and 0xff and 0xfe
    // can't occur in UTF-8, so only a true blob round trip returns all seven bytes.
    Bytes bytes{0, 1, 2, 0xff, 0xfe, 0, 'a'};
    ASSERT_TRUE(insert_mapping(*c, sealed("pw", bytes)).ok());
    auto rows = all(*c);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].is_sensitive);
    EXPECT_EQ(rows[0].replacement_encrypted, bytes);
    EXPECT_FALSE(rows[0].replacement_plaintext.has_value());
}

TEST_F(StoreTest, InsertingAnExistingTriggerFailsAndLeavesTheTableUnchanged) {
    auto c = store.lock();
    ASSERT_TRUE(insert_mapping(*c, plain("omw", "on my way")).ok());
    auto again = insert_mapping(*c, plain("omw", "something else"));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message(), "Failed to insert mapping");
    auto rows = all(*c);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].replacement_plaintext, "on my way");
}

TEST_F(StoreTest, ARecordWithoutTheDataItsKindNeedsIsRefusedBeforeTheTableIsTouched) {
    auto c = store.lock();
    MappingRecord no_bytes;
    no_bytes.trigger = "a";
    no_bytes.is_sensitive = true;
    // The flag decides which field is required, and the other one is no substitute. Falling back
    // to this text would store a sensitive replacement in the clear.
    no_bytes.replacement_plaintext = "not allowed alone";
    auto r1 = insert_mapping(*c, no_bytes);
    ASSERT_FALSE(r1.ok());
    EXPECT_EQ(r1.error().message(), "Sensitive mapping missing encrypted data");

    MappingRecord no_text;
    no_text.trigger = "b";
    no_text.replacement_encrypted = Bytes{1, 2, 3};
    auto r2 = insert_mapping(*c, no_text);
    ASSERT_FALSE(r2.ok());
    EXPECT_EQ(r2.error().message(), "Non-sensitive mapping missing plaintext data");
    EXPECT_TRUE(all(*c).empty());
}

TEST_F(StoreTest, MappingExistsComparesTheTriggerExactly) {
    auto c = store.lock();
    ASSERT_TRUE(insert_mapping(*c, plain("Omw", "x")).ok());
    ASSERT_TRUE(insert_mapping(*c, plain("it's", "x")).ok());
    // Letter case and a trailing space count as differences. Spliced into the SQL text, the quote
    // in "it's" would break the statement and the last trigger would match every row, so the value
    // has to be bound.
    struct Case {
        const char* trigger;
        bool exists;
    } cases[] = {{"Omw", true}, {"omw", false}, {"OMW", false}, {"Omw ", false}, {"it's", true}, {"' OR 1=1 --", false}};
    for (const auto& tc : cases) {
        auto r = mapping_exists(*c, tc.trigger);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(*r, tc.exists) << tc.trigger;
    }
}

TEST_F(StoreTest, HasSensitiveMappingsCountsOnlyFlagOne) {
    auto c = store.lock();
    EXPECT_FALSE(*has_sensitive_mappings(*c));
    ASSERT_TRUE(insert_mapping(*c, plain("a", "1")).ok());
    // The record's flag is only true or false, so a 5 has to go in by SQL. The check compares with
    // 1 and doesn't accept just any non-zero value, in line with how rows are read back.
    exec(*c, "INSERT INTO mappings (trigger, replacement_data, is_sensitive, created_at) VALUES ('odd', X'00', 5, 1)");
    EXPECT_FALSE(*has_sensitive_mappings(*c));
    ASSERT_TRUE(insert_mapping(*c, sealed("pw", Bytes(30, 1))).ok());
    EXPECT_TRUE(*has_sensitive_mappings(*c));
}

TEST_F(StoreTest, CountQueriesReportTheirOwnFailureTexts) {
    auto c = store.lock();
    // SQLite resolves table names when it prepares a statement, so without the table each of the
    // three calls fails before its first step.
    exec(*c, "DROP TABLE mappings");
    auto exists = mapping_exists(*c, "a");
    ASSERT_FALSE(exists.ok());
    EXPECT_EQ(exists.error().message(), "Failed to prepare mapping existence query");
    auto sensitive = has_sensitive_mappings(*c);
    ASSERT_FALSE(sensitive.ok());
    EXPECT_EQ(sensitive.error().message(), "Failed to prepare sensitive check query");
    auto rows = get_all_mappings(*c);
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().message(), "Failed to prepare query");
}

TEST_F(StoreTest, AQueryThatFailsWhileRunningIsReportedAsNotExecuted) {
    // A view in the table's place whose sort key overflows: the first step fails, not a row read.
    auto c = store.lock();
    exec(*c, "DROP TABLE mappings");
    // The view offers the columns the query needs, so preparing succeeds. abs() of the smallest
    // 64-bit integer has no 64-bit result, and sorting needs created_at before a first row can
    // come out, so the first step fails.
    exec(*c, "CREATE VIEW mappings AS SELECT 1 AS id, 'a' AS trigger, 0 AS replacement_type, X'41' AS "
             "replacement_data, 0 AS is_sensitive, abs(-9223372036854775807 - 1) AS created_at, 1 AS updated_at");
    auto rows = get_all_mappings(*c);
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().message(), "Failed to execute query");
    EXPECT_EQ(rows.error().root(), "integer overflow");
}

// replacement_type as written by any version. The table is declared the way some older stores
// declared it, without a type, so texts stay texts instead of being converted to integers.
TEST(MappingsReading, ReplacementFormatReadsIntegersByTheirLowBitsAndTextsOnlyWhenTheyAreSmallNumbers) {
    // The database stays closed at first so that the untyped table can be put in the file. The raw
    // connection below closes with its block, before the store opens the same file.
    TempStore store(StoreOptions{.open_database = false});
    std::filesystem::create_directories(store.config_dir());
    {
        auto raw = sqlite::Connection::open(store.db_file());
        ASSERT_TRUE(raw.ok());
        exec(*raw, "CREATE TABLE mappings (id INTEGER PRIMARY KEY, trigger TEXT NOT NULL UNIQUE, replacement_type, "
                   "replacement_data BLOB NOT NULL, is_sensitive INTEGER DEFAULT 0, created_at INTEGER, "
                   "updated_at INTEGER)");
    }
    ASSERT_TRUE(store.open().ok());
    // Integers within 32 bits keep their low eight bits: 258 is 256 + 2 and gives 2, and -1 gives
    // 255. Beyond that range the result is 0: 4294967298 has a low byte of 2 yet reads as 0. Texts
    // must be decimal numbers from 0 to 255 with an optional plus sign, so '256' gives 0 instead
    // of wrapping, and spaces or a hex prefix aren't accepted. NULL, reals and blobs give 0.
    struct Case {
        const char* sql_value;
        int expected;
    } cases[] = {
        {"0", 0},           {"2", 2},          {"258", 2},          {"-1", 255},     {"255", 255},
        {"2147483647", 255}, {"2147483648", 0}, {"4294967298", 0},   {"'plaintext'", 0}, {"'encrypted'", 0},
        {"'2'", 2},         {"'+7'", 7},        {"'007'", 7},        {"'255'", 255},  {"'256'", 0},
        {"'-1'", 0},        {"' 3'", 0},        {"'3 '", 0},         {"''", 0},       {"'+'", 0},
        {"'0x10'", 0},      {"NULL", 0},        {"2.5", 0},          {"X'02'", 0},
    };
    auto c = store.lock();
    int n = 0;
    for (const auto& tc : cases) {
        // Creation times count down from 1000, so newest-first order returns the rows in the order
        // of the cases and rows[i] belongs to cases[i].
        exec(*c, "INSERT INTO mappings (trigger, replacement_type, replacement_data, is_sensitive, created_at) VALUES ('t" +
                     std::to_string(n) + "', " + tc.sql_value + ", X'41', 0, " + std::to_string(1000 - n) + ")");
        ++n;
    }
    auto rows = all(*c);
    ASSERT_EQ(rows.size(), std::size(cases));
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].replacement_format, cases[i].expected) << "stored as " << cases[i].sql_value;
}

TEST_F(StoreTest, ReplacementFormatInTheCurrentSchemaReadsTextAsZeroAndIntegersByTheirLowBits) {
    auto c = store.lock();
    // In an integer column SQLite turns '2' into a number on insert, while 'plaintext' can't be
    // converted and stays text. The omitted is_sensitive relies on the column's default, since a
    // NULL flag makes the read fail.
    exec(*c, "INSERT INTO mappings (trigger, replacement_type, replacement_data, created_at) VALUES "
             "('a', 'plaintext', X'41', 3), ('b', 'encrypted', X'41', 2), ('c', '2', X'41', 1), ('d', 258, X'41', 0)");
    auto rows = all(*c);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].replacement_format, 0);
    EXPECT_EQ(rows[1].replacement_format, 0);
    EXPECT_EQ(rows[2].replacement_format, 2);
    EXPECT_EQ(rows[3].replacement_format, 2);
}

TEST_F(StoreTest, TheSensitiveFlagDecidesWhichFormTheDataTakes) {
    auto c = store.lock();
    // Flag 0 gives text and flag 1 sealed bytes; 5 and -1 give neither, yet the row still reads
    // without an error. In the second row 0xC3 needs a continuation byte after it and 0x28 is
    // none, so the data isn't valid UTF-8.
    exec(*c, "INSERT INTO mappings (trigger, replacement_data, is_sensitive, created_at) VALUES "
             "('plain', CAST('hello' AS BLOB), 0, 6), "
             "('bad_utf8', X'C328FF', 0, 5), "
             "('five', X'414243', 5, 4), "
             "('minus', X'41', -1, 3), "
             "('sealed', X'00FF10', 1, 2), "
             "('empty', X'', 0, 1)");
    auto rows = all(*c);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].replacement_plaintext, "hello");
    // Invalid UTF-8 reads as empty text, not as an error. Comparing with an optional that holds ""
    // tells this from having no text at all.
    EXPECT_EQ(rows[1].replacement_plaintext, std::optional<std::string>(""));
    EXPECT_FALSE(rows[1].is_sensitive);
    for (int i : {2, 3}) {
        EXPECT_FALSE(rows[i].is_sensitive) << rows[i].trigger;
        EXPECT_FALSE(rows[i].replacement_plaintext.has_value()) << rows[i].trigger;
        EXPECT_FALSE(rows[i].replacement_encrypted.has_value()) << rows[i].trigger;
    }
    EXPECT_TRUE(rows[4].is_sensitive);
    EXPECT_EQ(rows[4].replacement_encrypted, (Bytes{0x00, 0xFF, 0x10}));
    // SQLite hands out a null pointer for a zero-length blob, and the reader must still treat it
    // as present but empty.
    EXPECT_EQ(rows[5].replacement_plaintext, std::optional<std::string>(""));
}

TEST_F(StoreTest, AReplacementStoredAsTextIsReadAsItsBytes) {
    auto c = store.lock();
    // A blob column doesn't convert text, so both values keep SQLite's text type. The reader takes
    // their bytes directly: 'abc' becomes three bytes and isn't decoded as hex.
    exec(*c, "INSERT INTO mappings (trigger, replacement_data, is_sensitive, created_at) VALUES "
             "('plain', 'on my way', 0, 2), ('sealed', 'abc', 1, 1)");
    auto rows = all(*c);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].replacement_plaintext, "on my way");
    EXPECT_EQ(rows[1].replacement_encrypted, (Bytes{'a', 'b', 'c'}));
}

TEST_F(StoreTest, UpdatedAtIsNoneWhenNullOrNotAnIntegerAndRowsWithoutCreationTimeComeLast) {
    auto c = store.lock();
    // SQLite sorts NULL below every integer, so newest first puts the row without a creation time
    // last. 'soon' can't become an integer and stays text, which costs the row its update time but
    // doesn't fail the read.
    exec(*c, "INSERT INTO mappings (trigger, replacement_data, created_at, updated_at) VALUES "
             "('no_created', X'41', NULL, 9), ('null_updated', X'41', 5, NULL), ('text_updated', X'41', 4, 'soon')");
    auto rows = all(*c);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].trigger, "null_updated");
    EXPECT_FALSE(rows[0].updated_at.has_value());
    EXPECT_FALSE(rows[1].updated_at.has_value());
    EXPECT_EQ(rows[2].trigger, "no_created");
    EXPECT_EQ(rows[2].updated_at, 9);
}

TEST_F(StoreTest, OneUnreadableRowFailsTheWholeReadWithNoPartialList) {
    // Unlike a bad format or update time, these values fail the read. 4294967297 is 2^32 + 1,
    // which cut to 32 bits would be 1 and pass for a sensitive row. Invalid UTF-8 is refused in a
    // trigger, though a plain replacement holding it reads as empty text.
    struct Case {
        const char* what;
        const char* row;
    } cases[] = {
        {"replacement as an integer", "('bad', 42, 0, 1)"},
        {"replacement as NULL-free real", "('bad', 4.5, 0, 1)"},
        {"sensitive flag NULL", "('bad', X'41', NULL, 1)"},
        {"sensitive flag text", "('bad', X'41', 'yes', 1)"},
        {"sensitive flag beyond 32 bits", "('bad', X'41', 4294967297, 1)"},
        {"trigger as a blob", "(X'6162', X'41', 0, 1)"},
        {"trigger not UTF-8", "(CAST(X'C328' AS TEXT), X'41', 0, 1)"},
    };
    for (const auto& tc : cases) {
        // The triggers repeat from case to case, so each case gets its own store. The good row is
        // there as something a partial list could wrongly return.
        TempStore fresh;
        auto c = fresh.lock();
        ASSERT_TRUE(insert_mapping(*c, plain("good", "fine")).ok());
        exec(*c, std::string("INSERT INTO mappings (trigger, replacement_data, is_sensitive, created_at) VALUES ") +
                     tc.row);
        auto r = get_all_mappings(*c);
        ASSERT_FALSE(r.ok()) << tc.what;
        EXPECT_EQ(r.error().message(), "Failed to parse mapping") << tc.what;
    }
}

// --- import

ExportMappingEntry entry(std::string trigger, std::optional<std::string> text, std::optional<std::string> hex,
                         bool sensitive, std::uint8_t format = 0) {
    ExportMappingEntry e;
    e.trigger = std::move(trigger);
    e.replacement_plaintext = std::move(text);
    e.replacement_encrypted = std::move(hex);
    e.is_sensitive = sensitive;
    e.replacement_format = format;
    return e;
}

// Looking up by trigger keeps the import tests independent of row order. The pointer refers into
// rows, so it lasts only as long as that vector, and it is null when no trigger matches.
const MappingRecord* find(const std::vector<MappingRecord>& rows, std::string_view trigger) {
    for (auto& r : rows)
        if (r.trigger == trigger) return &r;
    return nullptr;
}

TEST_F(StoreTest, ImportStoresPlainAndSealedEntriesAsTheyCome) {
    auto c = store.lock();
    // Nobody is signed in, and a sensitive entry that brings its hex needs no account. With both
    // forms given the flag decides: "both" keeps the decoded bytes, while "hex_ignored" keeps its
    // text and its invalid hex causes no error.
    ASSERT_TRUE(import_mappings(*c, {entry("omw", "on my way", std::nullopt, false, 4),
                                     entry("pw", std::nullopt, "00aAbBfF10", true),
                                     entry("both", "visible", "0102", true),
                                     entry("hex_ignored", "text wins", "zz", false)})
                    .ok());
    auto rows = all(*c);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(find(rows, "omw")->replacement_plaintext, "on my way");
    EXPECT_EQ(find(rows, "omw")->replacement_format, 4);
    EXPECT_TRUE(find(rows, "pw")->is_sensitive);
    EXPECT_EQ(find(rows, "pw")->replacement_encrypted, (Bytes{0x00, 0xAA, 0xBB, 0xFF, 0x10}));
    EXPECT_TRUE(find(rows, "both")->is_sensitive);
    EXPECT_EQ(find(rows, "both")->replacement_encrypted, (Bytes{1, 2}));
    EXPECT_FALSE(find(rows, "hex_ignored")->is_sensitive);
    EXPECT_EQ(find(rows, "hex_ignored")->replacement_plaintext, "text wins");
}

TEST_F(StoreTest, ImportStopsAtTheFirstBadEntryKeepingTheEntriesBeforeIt) {
    struct Case {
        ExportMappingEntry bad;
        std::string message;
    };
    // An odd number of digits and a non-hex digit give the same error. Hex without the sensitive
    // flag counts as no replacement. The last case fails in the insert itself, because the entry
    // before it has taken the trigger.
    const std::vector<Case> cases = {
        {entry("odd", std::nullopt, "abc", true), "Invalid replacement_encrypted hex for sensitive mapping"},
        {entry("nonhex", std::nullopt, "0g", true), "Invalid replacement_encrypted hex for sensitive mapping"},
        {entry("empty", std::nullopt, std::nullopt, false),
         "Invalid mapping for trigger 'empty': must have replacement_plaintext or (is_sensitive and "
         "replacement_encrypted)"},
        {entry("hexonly", std::nullopt, "0102", false),
         "Invalid mapping for trigger 'hexonly': must have replacement_plaintext or (is_sensitive and "
         "replacement_encrypted)"},
        {entry("first", "duplicate", std::nullopt, false), "Failed to insert mapping"},
    };
    for (const auto& tc : cases) {
        TempStore fresh;
        auto c = fresh.lock();
        // The import isn't undone as a whole: the entry before the bad one stays stored and the
        // one after it is never reached. Importing the same list again would therefore stop at
        // "first" as a duplicate.
        auto r = import_mappings(*c, {entry("first", "1", std::nullopt, false), tc.bad,
                                      entry("never", "3", std::nullopt, false)});
        ASSERT_FALSE(r.ok()) << tc.message;
        EXPECT_EQ(r.error().message(), tc.message);
        auto rows = all(*c);
        ASSERT_EQ(rows.size(), 1u) << tc.message;
        EXPECT_EQ(rows[0].trigger, "first");
    }
}

TEST_F(StoreTest, ASensitiveEntryWithOnlyPlainTextIsSealedForTheSignedInAccount) {
    auto c = store.lock();
    ASSERT_TRUE(store_auth_token(*c, sign_in("account-1")).ok());
    ASSERT_TRUE(import_mappings(*c, {entry("pw", "hunter2", std::nullopt, true)}).ok());
    auto rows = all(*c);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0].is_sensitive);
    ASSERT_TRUE(rows[0].replacement_encrypted.has_value());
    EXPECT_FALSE(rows[0].replacement_plaintext.has_value());
    // Sealing makes the value 28 bytes longer, so the 7 bytes of text are stored as 35.
    EXPECT_EQ(rows[0].replacement_encrypted->size(), std::string("hunter2").size() + 28);
    EXPECT_EQ(to_string(*rows[0].replacement_encrypted).find("hunter2"), std::string::npos);
    // Opening with this uid's key shows that the import took the account from the stored token.
    auto opened = decrypt_with_user_key("account-1", *rows[0].replacement_encrypted);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened->view(), "hunter2");
}

TEST_F(StoreTest, ASensitiveEntryWithOnlyPlainTextIsRefusedWhenNobodyIsSignedIn) {
    auto c = store.lock();
    // The sensitive entry isn't stored as plain text instead, and the entry before it stays in the
    // table.
    auto r = import_mappings(*c, {entry("ok", "fine", std::nullopt, false), entry("pw", "hunter2", std::nullopt, true)});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "Cannot import sensitive trigger 'pw' without signing in: sensitive replacements are stored only "
              "encrypted for an account");
    auto rows = all(*c);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].trigger, "ok");
}

// --- opening a replacement

TEST_F(StoreTest, APlainRecordOpensToItsOwnTextWhetherOrNotAnyoneIsSignedIn) {
    auto c = store.lock();
    // The record is opened straight from memory and never inserted. A plain one needs no key, so
    // the token stored further down changes nothing.
    auto r = decrypt_mapping_replacement(*c, plain("omw", "on my way"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->view(), "on my way");
    ASSERT_TRUE(store_auth_token(*c, sign_in("u")).ok());
    EXPECT_EQ(decrypt_mapping_replacement(*c, plain("omw", "on my way"))->view(), "on my way");
}

TEST_F(StoreTest, ASensitiveRecordOpensWithTheSignedInAccountsKey) {
    auto c = store.lock();
    ASSERT_TRUE(store_auth_token(*c, sign_in("account-1")).ok());
    auto bytes = encrypt_with_user_key("account-1", "s3cret");
    ASSERT_TRUE(bytes.ok());
    // The uid used for sealing must equal the stored token's, because the record itself doesn't
    // say whose key it needs.
    auto r = decrypt_mapping_replacement(*c, sealed("pw", *bytes));
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(r->view(), "s3cret");
}

TEST_F(StoreTest, OpeningAReplacementFailsWithItsOwnTexts) {
    auto c = store.lock();
    auto other_account = encrypt_with_user_key("account-2", "s3cret");
    ASSERT_TRUE(other_account.ok());

    MappingRecord no_text;
    no_text.trigger = "t";
    MappingRecord no_bytes;
    no_bytes.trigger = "t";
    no_bytes.is_sensitive = true;

    auto expect_error = [&](const MappingRecord& r, const std::string& message) {
        auto got = decrypt_mapping_replacement(*c, r);
        ASSERT_FALSE(got.ok()) << message;
        EXPECT_EQ(got.error().message(), message);
    };
    expect_error(no_text, "Non-sensitive mapping missing plaintext data");
    // Nobody is signed in yet and the missing data is still what gets reported, so it is checked
    // before the token.
    expect_error(no_bytes, "No encrypted data for sensitive mapping");
    expect_error(sealed("pw", *other_account), "No auth token available for decryption");

    ASSERT_TRUE(store_auth_token(*c, sign_in("account-1")).ok());
    // Eleven bytes are refused by length before any decryption. The next value is long enough and
    // fails because account-1's key doesn't fit data sealed for account-2.
    expect_error(sealed("pw", Bytes(11, 0)), "Encrypted data too short");
    expect_error(sealed("pw", *other_account), "Failed to decrypt data: Error");

    // A stored token that can't be read is reported differently from having no token at all.
    exec(*c, "UPDATE auth_tokens SET id_token = 'not hex'");
    expect_error(sealed("pw", *other_account), "Failed to get auth token for decryption");
}

// --- clearing

TEST_F(StoreTest, DeletingAllMappingsEmptiesTheTableAndKeepsOtherSettings) {
    auto c = store.lock();
    ASSERT_TRUE(insert_mapping(*c, plain("omw", "on my way")).ok());
    ASSERT_TRUE(insert_mapping(*c, sealed("pw", Bytes{1, 2, 3})).ok());
    ASSERT_TRUE(set_setting(*c, "show_popup", "true").ok());
    ASSERT_TRUE(delete_all_mappings(*c).ok());
    EXPECT_TRUE(all(*c).empty());
    EXPECT_EQ(*get_setting(*c, "show_popup"), std::optional<std::string>("true"));
    ASSERT_TRUE(delete_all_mappings(*c).ok()) << "an empty table is no failure";
}

TEST_F(StoreTest, DeletingTheSampleFlagRemovesOnlyThatSetting) {
    auto c = store.lock();
    ASSERT_TRUE(set_setting(*c, "sample_triggers_initialized", "true").ok());
    // This key is the beginning of the flag's key, so a deletion by prefix would take it along.
    ASSERT_TRUE(set_setting(*c, "sample_triggers", "kept").ok());
    ASSERT_TRUE(insert_mapping(*c, plain("omw", "on my way")).ok());
    ASSERT_TRUE(delete_sample_triggers_flag(*c).ok());
    EXPECT_EQ(*get_setting(*c, "sample_triggers_initialized"), std::nullopt);
    EXPECT_EQ(*get_setting(*c, "sample_triggers"), std::optional<std::string>("kept"));
    EXPECT_EQ(all(*c).size(), 1u);
    ASSERT_TRUE(delete_sample_triggers_flag(*c).ok()) << "a missing flag is no failure";
}

TEST_F(StoreTest, AFailedDeletionGivesTheDatabasesOwnErrorAndKeepsTheRows) {
    auto c = store.lock();
    ASSERT_TRUE(insert_mapping(*c, plain("omw", "on my way")).ok());
    // The trigger fires per deleted row, so the table must hold one for the deletion to fail.
    // RAISE(ABORT) undoes the statement, and its text arrives as message() itself, where a failed
    // insert_mapping puts its own text there.
    exec(*c, "CREATE TRIGGER qv_test_block BEFORE DELETE ON mappings BEGIN SELECT RAISE(ABORT, 'mappings are read-only'); END");
    auto r = delete_all_mappings(*c);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "mappings are read-only");
    EXPECT_EQ(all(*c).size(), 1u);
}

}  // namespace
}  // namespace qv
