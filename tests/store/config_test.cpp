// The configuration record: its JSON form, the one-time migration of a legacy "config.json", the
// record built from the database with its rolling database copies, and save_config.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "store/config.h"
#include "core/console.h"
#include "core/utf.h"
#include "store/database.h"
#include "store/encryption.h"
#include "store/strict_json.h"
#include "log/logging.h"
#include "support/store_fixture.h"
#include "support/utc_time_zone.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::StoreTest;

constexpr const char* kStamp = "20231114_221320";  // the store's FakeClock, 1'700'000'000, in UTC

// Binary mode writes the bytes exactly as given. The tests compare a renamed or copied file with
// its source text byte for byte, and a translated line ending would break that.
void write_file(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lists the file names in a folder that start with the prefix; rfind with position 0 can match at
// the start alone. Directory iteration has no defined order, so the result is sorted. For the
// time-stamped copies, sorted order is also the order in which they were made.
std::vector<std::string> names_in(const fs::path& dir, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string n = path_to_utf8(e.path().filename());
        if (n.rfind(prefix, 0) == 0) out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Fixture for the tests that need a database. It adds a captured console and a UTC time zone to
// the store, so messages and time stamps in file names can be compared exactly. Its helpers hold
// the database lock just for their own call, which leaves it free for the load_config and
// save_config calls that follow.
class ConfigTest : public StoreTest {
protected:
    ConfigTest() : console_scope_(console) {}

    fs::path legacy() const { return store.config_dir() / "config.json"; }

    // There are two levels of result: a failed query is reported as a test failure, while a key
    // with no row comes back as nullopt. A comparison with a string therefore also fails when the
    // row is missing.
    std::optional<std::string> setting(std::string_view key) {
        auto c = store.lock();
        auto v = get_setting(*c, key);
        EXPECT_TRUE(v.ok());
        return v.ok() ? *v : std::nullopt;
    }
    // An ASSERT in a void helper ends the helper and not the calling test, so a failed write is
    // recorded here and the test still runs on.
    void put_setting(std::string_view key, std::string_view value) {
        auto c = store.lock();
        ASSERT_TRUE(set_setting(*c, key, value).ok());
    }
    std::vector<MappingRecord> records() {
        auto c = store.lock();
        auto r = get_all_mappings(*c);
        EXPECT_TRUE(r.ok()) << r.error().full();
        return r.ok() ? *r : std::vector<MappingRecord>{};
    }
    // A set, so tests can compare the stored triggers without depending on row order.
    std::set<std::string> triggers() {
        std::set<std::string> out;
        for (auto& r : records()) out.insert(r.trigger);
        return out;
    }
    void add_plain(std::string trigger, std::string text) {
        auto c = store.lock();
        MappingRecord r;
        r.trigger = std::move(trigger);
        r.replacement_plaintext = std::move(text);
        ASSERT_TRUE(insert_mapping(*c, r).ok());
    }
    // Stores a token that expires one hour after the store's fake clock, so it is still valid at
    // the time the tests run at. The uid matters most: the sealed replacement is later opened with
    // the key for that same uid.
    void sign_in(const std::string& uid) {
        AuthToken t;
        t.id_token = SecretString(std::string("id-token-value"));
        t.refresh_token = SecretString(std::string("refresh-token-value"));
        t.email = "user@example.com";
        t.uid = uid;
        t.expires_at = store.clock().unix_now() + 3600;
        t.hardware_id = "hw";
        t.created_at = store.clock().unix_now();
        auto c = store.lock();
        auto s = store_auth_token(*c, t);
        ASSERT_TRUE(s.ok()) << s.error().full();
    }

    // The order of these members matters. console_scope_ is built from console, so console has to
    // be declared first; destruction runs in reverse and ends the redirection before the console
    // it points to is gone.
    testing::ScopedUtcTimeZone utc_;
    CapturingConsole console;
    ScopedConsole console_scope_;
};

// ---------------------------------------------------------------------------------------------
// JSON form

TEST(ConfigJson, AnObjectWithEveryKeyReadsInto_theRecord) {
    // The unknown key holds a nested object on purpose: a key the record does not list is skipped
    // together with its whole value.
    auto c = deserialize_config(R"({"version": 2, "mappings": [
        {"trigger": "omw", "replacement": "On my way!", "is_sensitive": false},
        {"trigger": "pw", "replacement": "hunter2", "is_sensitive": true}],
        "enabled": false, "show_popup": false, "unknown": {"nested": [1, 2]}})");
    ASSERT_TRUE(c.ok()) << c.error().full();
    Config want;
    want.version = 2;
    want.mappings = {{"omw", "On my way!", false}, {"pw", "hunter2", true}};
    want.enabled = false;
    want.show_popup = false;
    EXPECT_EQ(*c, want);
}

TEST(ConfigJson, MissingOptionalKeysTakeTheirDefaults) {
    // Only mappings and, within an entry, trigger and replacement are required. The absent version
    // reads as 2, both switches as on, and is_sensitive as false.
    auto c = deserialize_config(R"({"mappings": [{"trigger": "a", "replacement": "b"}]})");
    ASSERT_TRUE(c.ok()) << c.error().full();
    EXPECT_EQ(c->version, 2u);
    EXPECT_TRUE(c->enabled);
    EXPECT_TRUE(c->show_popup);
    ASSERT_EQ(c->mappings.size(), 1u);
    EXPECT_FALSE(c->mappings[0].is_sensitive);
}

TEST(ConfigJson, AnArrayOfTheValuesInFieldOrderIsAccepted) {
    // Positions stand for version, mappings, enabled and show_popup. Three values are given, so
    // show_popup falls back to true. Entries may mix both forms: the first is an array, the second
    // an object whose missing is_sensitive reads as false.
    auto c = deserialize_config(R"([1, [["t", "r", true], {"trigger": "u", "replacement": "v"}], false])");
    ASSERT_TRUE(c.ok()) << c.error().full();
    EXPECT_EQ(c->version, 1u);
    EXPECT_EQ(c->mappings, (std::vector<Mapping>{{"t", "r", true}, {"u", "v", false}}));
    EXPECT_FALSE(c->enabled);
    EXPECT_TRUE(c->show_popup);
}

// Replacements can be passwords, and these messages reach the console, so an error may give the
// kind of fault, the field and the position but not the text found there. Inputs carry the word
// SECRET where a careless message would repeat it.
TEST(ConfigJson, FaultsAreNamedWithoutQuotingTheContent) {
    struct Case {
        const char* json;
        const char* error;
    };
    // For a repeated key the column is that of the key's closing quote: in the third line of the
    // two-space indented text, "enabled" fills columns 3 to 11, hence column 11. The value
    // 4294967296 is one more than a 32-bit unsigned integer holds. The JSON library's own syntax
    // messages go on to quote what was last read; the expected texts stop before that part.
    const Case cases[] = {
        {R"({"version": 2})", "missing field `mappings`"},
        {R"({"mappings": [{"trigger": "a"}]})", "missing field `replacement` at mappings[0]"},
        {R"({"mappings": [{"replacement": "SECRET"}]})", "missing field `trigger` at mappings[0]"},
        {R"({"mappings": [], "enabled": "SECRET"})", "invalid type: string, expected a boolean at enabled"},
        {R"({"mappings": [{"trigger": "a", "replacement": 12345}]})",
         "invalid type: integer, expected a string at mappings[0].replacement"},
        {R"({"mappings": {"trigger": "a"}})", "invalid type: map, expected a sequence at mappings"},
        {R"({"version": -1, "mappings": []})", "invalid value: integer, expected u32 at version"},
        {R"({"version": 4294967296, "mappings": []})", "invalid value: integer, expected u32 at version"},
        {R"({"version": 2.5, "mappings": []})", "invalid type: floating point, expected u32 at version"},
        {R"({"mappings": [], "show_popup": null})", "invalid type: null, expected a boolean at show_popup"},
        {R"("SECRET")", "invalid type: string, expected struct Config"},
        {R"([2])", "invalid length 1, expected struct Config with 4 elements"},
        {R"([2, [], true, true, true])", "invalid length 5, expected struct Config with 4 elements"},
        {R"({"mappings": [["a"]]})", "invalid length 1, expected struct Mapping with 3 elements at mappings[0]"},
        {"{\"mappings\": [],\n  \"enabled\": true,\n  \"enabled\": false}",
         "duplicate field `enabled` at line 3, column 11"},
        {"{\"mappings\": [{\"trigger\": \"a\", \"replacement\": \"SECRET\", \"replacement\": \"b\"}]}",
         "duplicate field `replacement` at line 1, column 69"},
        {R"([2, [{"trigger": "a", "trigger": "b", "replacement": "c"}], true, true])",
         "duplicate field `trigger` at line 1, column 31"},
        {"{\"mappings\": [{\"trigger\": \"a\", \"replacement\": \"SECRET\tvalue\"}]}",
         "parse error at line 1, column 54: syntax error while parsing value - invalid string: control "
         "character U+0009 (HT) must be escaped to \\u0009 or \\t"},
        {"{\"mappings\": [],\n \"enabled\": SECRET}",
         "parse error at line 2, column 13: syntax error while parsing value - invalid literal"},
        {"{\"version\": 1e999, \"mappings\": []}", "number out of range at line 1, column 17"},
        {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
             "expected '[', '{', or a literal"},
    };
    for (const auto& c : cases) {
        auto r = deserialize_config(c.json);
        ASSERT_FALSE(r.ok()) << c.json;
        EXPECT_EQ(r.error().full(), c.error) << c.json;
        // This holds independently of the table: an expected text edited to include the content
        // would still fail here.
        EXPECT_EQ(r.error().full().find("SECRET"), std::string::npos) << c.json;
    }
}

// A repeat is a fault just where the record would have to choose between two values. The last case
// shows that position counts and not the name alone: "trigger" is repeated, but inside a value
// that is skipped.
TEST(ConfigJson, RepeatsOfKeysTheRecordDoesNotListAreIgnored) {
    const char* cases[] = {
        R"({"mappings": [], "x": 1, "x": 2})",
        R"({"mappings": [], "x": {"SECRET": 1, "SECRET": 2}})",
        R"({"mappings": [{"trigger": "a", "replacement": "b", "note": 1, "note": 2}]})",
        R"({"mappings": [], "extra": [{"trigger": "a", "trigger": "b"}]})",
    };
    for (const char* json : cases) {
        auto r = deserialize_config(json);
        ASSERT_TRUE(r.ok()) << json << ": " << r.error().full();
        EXPECT_TRUE(r->enabled) << json;
    }
    // Beyond being accepted, the entry with the repeated "note" must keep its own two fields
    // unchanged.
    auto entry = deserialize_config(R"({"mappings": [{"trigger": "a", "replacement": "b", "note": 1, "note": 2}]})");
    ASSERT_TRUE(entry.ok());
    ASSERT_EQ(entry->mappings.size(), 1u);
    EXPECT_EQ(entry->mappings[0].trigger, "a");
    EXPECT_EQ(entry->mappings[0].replacement, "b");
}

// Unlike deserialize_config, parse_json_strict accepts no repeat at any level. The message names
// the key when it is one of the record's fields, as with "enabled"; other names, such as "SECRET"
// and "a", are left out because they are content themselves.
TEST(ConfigJson, TheStrictReaderRejectsEveryRepeatedKey) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"mappings": [], "x": {"SECRET": 1, "SECRET": 2}})", "duplicate key at line 1, column 44"},
        {R"({"a": 1, "a": 2})", "duplicate key at line 1, column 12"},
        {R"([{"enabled": 1, "enabled": 2}])", "duplicate field `enabled` at line 1, column 25"},
    };
    for (const auto& [json, error] : cases) {
        auto r = parse_json_strict(json);
        ASSERT_FALSE(r.ok()) << json;
        EXPECT_EQ(r.error().full(), error) << json;
    }
}

// Text nested past the bound is refused before it is parsed: whatever walks a parsed value
// recursively (writing, copying, comparing it) could otherwise exhaust a thread's stack.
TEST(ConfigJson, TheStrictReaderRefusesTextNestedPastTheBound) {
    // Builds a text with the given number of levels around the number 1: three levels of square
    // brackets give [[[1]]].
    auto nested = [](std::size_t levels, const char* open, const char* close) {
        std::string s;
        for (std::size_t i = 0; i < levels; ++i) s += open;
        s += "1";
        for (std::size_t i = 0; i < levels; ++i) s += close;
        return s;
    };
    // The bound is inclusive: exactly kMaxJsonDepth levels still pass, and one more is refused in
    // the loop below.
    EXPECT_TRUE(parse_json_strict(nested(kMaxJsonDepth, "[", "]")).ok());
    EXPECT_TRUE(json_depth_within(nested(kMaxJsonDepth, "{\"a\":", "}")));
    // The first text checks the edge of the bound. The second has 200,000 levels of objects, far
    // past it, so the depth check itself has to cope with such input without running out of stack.
    for (const std::string& deep : {nested(kMaxJsonDepth + 1, "[", "]"), nested(200'000, "{\"a\":", "}")}) {
        EXPECT_FALSE(json_depth_within(deep));
        auto r = parse_json_strict(deep);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().full(), "invalid JSON: nested too deeply");
    }
    // Brackets inside strings, escaped quotes included, do not count.
    EXPECT_TRUE(json_depth_within(R"(["\"[[[[", "{{{{"])", 1));
    // Two levels against a bound of one; the number inside adds no level of its own.
    EXPECT_FALSE(json_depth_within("[[1]]", 1));
}

TEST(ConfigJson, SerialisedTextIsIndentedInFieldOrderAndReadsBack) {
    Config c;
    c.version = 2;
    c.mappings = {{"pw", "p\xc3\xa4ss \"q\"", true}};
    c.enabled = false;
    c.show_popup = true;
    auto text = serialize_config(c);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text,
              "{\n"
              "  \"version\": 2,\n"
              "  \"mappings\": [\n"
              "    {\n"
              "      \"trigger\": \"pw\",\n"
              "      \"replacement\": \"p\xc3\xa4ss \\\"q\\\"\",\n"
              "      \"is_sensitive\": true\n"
              "    }\n"
              "  ],\n"
              "  \"enabled\": false,\n"
              "  \"show_popup\": true\n"
              "}");
    auto back = deserialize_config(*text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, c);
}

TEST(ConfigJson, TheDefaultConfigurationHasThreePlainSamplesAndBothSwitchesOn) {
    // The same record is what load_config returns for a corrupted legacy file, so a change to
    // these samples also shows up there.
    Config d = default_config();
    EXPECT_EQ(d.version, 2u);
    EXPECT_TRUE(d.enabled);
    EXPECT_TRUE(d.show_popup);
    EXPECT_EQ(d.mappings, (std::vector<Mapping>{{"qvell", std::string(kSupportEmail), false},
                                                {"omw", "On my way!", false},
                                                {"addr", "123 Main Street, Anytown, USA", false}}));
}

// ---------------------------------------------------------------------------------------------
// Legacy migration

TEST_F(ConfigTest, AValidLegacyFileIsMigratedOnceAndKeptAsBackup) {
    write_file(legacy(), R"({"version": 2, "mappings": [
        {"trigger": "omw", "replacement": "On my way!"},
        {"trigger": "sig", "replacement": "Regards"}], "enabled": false, "show_popup": false})");
    // The first load reads the file, stores its triggers and switches in the database, then
    // renames the file to config.json.backup. Once config.json is gone, later loads go straight to
    // the database.
    auto c = load_config(store.handle);
    ASSERT_TRUE(c.ok()) << c.error().full();
    EXPECT_EQ(console.err_text(),
              "Found existing JSON config. Migrating to encrypted database...\n"
              "Migrated JSON config to encrypted database. Original saved as backup.\n");
    EXPECT_EQ(c->mappings, (std::vector<Mapping>{{"omw", "On my way!", false}, {"sig", "Regards", false}}));
    EXPECT_FALSE(c->enabled);
    EXPECT_FALSE(c->show_popup);
    EXPECT_FALSE(fs::exists(legacy()));
    EXPECT_TRUE(fs::exists(store.config_dir() / "config.json.backup"));
    EXPECT_EQ(triggers(), (std::set<std::string>{"omw", "sig"}));
    EXPECT_EQ(setting("enabled"), "false");
    EXPECT_EQ(setting("show_popup"), "false");
    EXPECT_EQ(setting("version"), "2");

    // The console is cleared so that the second load's silence proves no migration ran again. Its
    // record now comes from the database, including the switch that the file had turned off.
    console.clear();
    auto again = load_config(store.handle);
    ASSERT_TRUE(again.ok()) << again.error().full();
    EXPECT_EQ(console.err_text(), "");
    EXPECT_EQ(again->mappings.size(), 2u);
    EXPECT_FALSE(again->enabled);
}

// An existing backup must not block the rename. If it did, config.json would stay in place and be
// migrated again on the next load, where its triggers would already be stored.
TEST_F(ConfigTest, AnEarlierBackupOfTheLegacyFileIsReplaced) {
    write_file(store.config_dir() / "config.json.backup", "old");
    const std::string text = R"({"mappings": [{"trigger": "a", "replacement": "b"}]})";
    write_file(legacy(), text);
    ASSERT_TRUE(load_config(store.handle).ok());
    EXPECT_FALSE(fs::exists(legacy()));
    EXPECT_EQ(read_file(store.config_dir() / "config.json.backup"), text);
}

TEST_F(ConfigTest, ALegacyFileWithoutOptionalKeysMigratesAsVersionTwoWithBothSwitchesOn) {
    // With "false" stored beforehand, the final "true" can only come from the migration. It shows
    // that a default for a key missing from the file is written over the stored value and not
    // skipped.
    put_setting("enabled", "false");
    write_file(legacy(), R"({"mappings": [{"trigger": "a", "replacement": "b"}]})");
    auto c = load_config(store.handle);
    ASSERT_TRUE(c.ok()) << c.error().full();
    EXPECT_EQ(c->version, 2u);
    EXPECT_TRUE(c->enabled);
    EXPECT_TRUE(c->show_popup);
    EXPECT_EQ(setting("enabled"), "true");
    EXPECT_EQ(setting("show_popup"), "true");
}

// The version returned and the version stored can differ: a file with version 3 yields a record
// with version 3 and a warning, but the database still gets "2". Versions 0 and 1 become 2 in both
// places without a message.
TEST_F(ConfigTest, LegacyVersionsBelowTwoAreRaisedQuietlyAndNewerOnesWarn) {
    struct Case {
        std::uint32_t file_version;
        std::uint32_t returned;
        std::string warning;
    };
    const Case cases[] = {
        {0, 2, ""},
        {1, 2, ""},
        {2, 2, ""},
        {3, 3, "Warning: Config version 3 is newer than supported version 2. Some features may not work.\n"},
    };
    int n = 0;
    for (const auto& k : cases) {
        console.clear();
        // All four rounds share one database, so each file gets a trigger of its own, t0 to t3; a
        // trigger that is already stored would make the migration fail. The file is written anew
        // because the round before renamed it.
        write_file(legacy(), R"({"version": )" + std::to_string(k.file_version) +
                                 R"(, "mappings": [{"trigger": "t)" + std::to_string(n++) + R"(", "replacement": "x"}]})");
        auto c = load_config(store.handle);
        ASSERT_TRUE(c.ok()) << c.error().full();
        EXPECT_EQ(c->version, k.returned);
        EXPECT_EQ(console.err_text(), "Found existing JSON config. Migrating to encrypted database...\n" + k.warning +
                                          "Migrated JSON config to encrypted database. Original saved as backup.\n");
        EXPECT_EQ(setting("version"), "2");
    }
}

TEST_F(ConfigTest, ACorruptedLegacyFileIsCopiedAsideAndTheDefaultsAreStored) {
    // Both switches start as "false" so that the "true" values checked below must have been
    // written by the fallback to the defaults.
    put_setting("enabled", "false");
    put_setting("show_popup", "false");
    const std::string text = R"({"mappings": [{"trigger": "a"}]})";
    write_file(legacy(), text);
    auto c = load_config(store.handle);
    ASSERT_TRUE(c.ok()) << c.error().full();
    // The caller gets the full defaults, sample triggers included, while the database receives
    // just the switches.
    EXPECT_EQ(*c, default_config());
    EXPECT_EQ(console.err_text(),
              "Found existing JSON config. Migrating to encrypted database...\n"
              "JSON config corrupted: missing field `replacement` at mappings[0]. Creating backup and using defaults.\n");
    EXPECT_EQ(read_file(store.config_dir() / ("config.CORRUPTED." + std::string(kStamp) + ".json")), text);
    EXPECT_TRUE(fs::exists(legacy()));  // left in place: the next load does the same
    EXPECT_EQ(setting("enabled"), "true");
    EXPECT_EQ(setting("show_popup"), "true");
    EXPECT_TRUE(triggers().empty());  // the samples are never stored
}

TEST_F(ConfigTest, ALegacyFileWithARepeatedKeyIsCorruptAndItsValuesAreNotPrinted) {
    // The text is valid JSON syntax, but the repeated key makes it count as corrupted. Both values
    // begin with "hunter", so one search further down covers them both.
    write_file(legacy(), "{\"mappings\": [{\"trigger\": \"pw\", \"replacement\": \"hunter2\", "
                         "\"replacement\": \"hunter3\"}]}");
    auto c = load_config(store.handle);
    ASSERT_TRUE(c.ok()) << c.error().full();
    EXPECT_EQ(*c, default_config());
    EXPECT_NE(console.err_text().find("JSON config corrupted: duplicate field `replacement` at line 1, column "),
              std::string::npos)
        << console.err_text();
    EXPECT_EQ(console.err_text().find("hunter"), std::string::npos);
    EXPECT_TRUE(triggers().empty());
}

// A plain TEST, because each case needs its own empty database, and the shared fixture would
// supply just one for the whole table. This differs from a corrupted file: the text reads well but
// its content cannot be stored, so load_config returns an error and moves the file instead of
// copying it.
TEST(ConfigMigration, AFailedMigrationLeavesTheDatabaseAsItWasAndMovesTheFileAside) {
    struct Case {
        const char* name;
        const char* json;
        bool trigger_already_stored;
        std::string error;
    };
    // In each case an entry that could be stored comes before the one that fails, so leftover rows
    // would reveal a migration that was not undone as a whole. The last case has two sensitive
    // entries, and the error names the first, "pw".
    const Case cases[] = {
        {"repeated trigger in the file",
         R"({"mappings": [{"trigger": "a", "replacement": "1"}, {"trigger": "a", "replacement": "2"}], "enabled": true})",
         false, "Failed to insert mapping"},
        {"trigger already in the database",
         R"({"mappings": [{"trigger": "b", "replacement": "1"}, {"trigger": "old", "replacement": "2"}], "enabled": true})",
         true, "Failed to insert mapping"},
        {"sensitive entry while signed out",
         R"({"mappings": [{"trigger": "plain", "replacement": "1"}, {"trigger": "pw", "replacement": "hunter2", "is_sensitive": true}, {"trigger": "pw2", "replacement": "x", "is_sensitive": true}]})",
         false, "Cannot import sensitive mapping 'pw': User not authenticated"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        testing::TempStore s;
        testing::ScopedUtcTimeZone utc;
        CapturingConsole out;
        ScopedConsole scope(out);
        {
            // The guard lives in a block of its own so the lock is released before load_config
            // needs it.
            auto c = s.lock();
            // Each file would turn this switch on, the last one through the default for the
            // missing key. Finding "false" afterwards shows that the settings were left alone
            // along with the triggers.
            ASSERT_TRUE(set_setting(*c, "enabled", "false").ok());
            if (k.trigger_already_stored) {
                MappingRecord r;
                r.trigger = "old";
                r.replacement_plaintext = "kept";
                ASSERT_TRUE(insert_mapping(*c, r).ok());
            }
        }
        const fs::path file = s.config_dir() / "config.json";
        write_file(file, k.json);

        auto c = load_config(s.handle);
        ASSERT_FALSE(c.ok());
        EXPECT_EQ(c.error().message(), k.error);

        {
            auto conn = s.lock();
            auto all = get_all_mappings(*conn);
            ASSERT_TRUE(all.ok());
            // Where "old" was stored beforehand, that one row remains; in the other cases the
            // table is empty, so the entries ahead of the failing one are gone too.
            EXPECT_EQ(all->size(), k.trigger_already_stored ? 1u : 0u);
            EXPECT_EQ(*get_setting(*conn, "enabled"), std::optional<std::string>("false"));
        }
        const fs::path aside = s.config_dir() / ("config.FAILED." + std::string(kStamp) + ".json");
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(read_file(aside), k.json);
        EXPECT_NE(out.err_text().find("Legacy JSON config could not be migrated: " + k.error), std::string::npos)
            << out.err_text();
        EXPECT_NE(out.err_text().find("the file was moved to config.FAILED." + std::string(kStamp) + ".json"),
                  std::string::npos);
        EXPECT_EQ(out.err_text().find("hunter2"), std::string::npos);

        // The next start is not blocked: it goes on with the database.
        auto next = load_config(s.handle);
        ASSERT_TRUE(next.ok()) << next.error().full();
        // The value is the one stored before the failed attempt, which shows that this load used
        // the database and not the file that was moved aside.
        EXPECT_FALSE(next->enabled);
    }
}

TEST_F(ConfigTest, ASensitiveLegacyEntryIsSealedUnderTheSignedInAccount) {
    // Signing in has to come first, since a sensitive entry without a signed-in user makes the
    // whole migration fail.
    sign_in("uid-12345");
    write_file(legacy(), R"({"mappings": [{"trigger": "pw", "replacement": "hunter2", "is_sensitive": true},
                                          {"trigger": "omw", "replacement": "On my way!"}]})");
    auto c = load_config(store.handle);
    ASSERT_TRUE(c.ok()) << c.error().full();
    EXPECT_EQ(c->mappings[0], (Mapping{"pw", "hunter2", true}));  // the record as read from the file

    // The loop skips other triggers, so without this flag the test would pass even if "pw" had not
    // been stored at all.
    bool seen = false;
    for (auto& r : records()) {
        if (r.trigger != "pw") continue;
        seen = true;
        EXPECT_TRUE(r.is_sensitive);
        EXPECT_FALSE(r.replacement_plaintext.has_value());
        ASSERT_TRUE(r.replacement_encrypted.has_value());
        // The sealed bytes are copied into a string just to search them for the plain text.
        // Opening them with the key of the signed-in uid then shows that the right text was
        // sealed.
        std::string stored(r.replacement_encrypted->begin(), r.replacement_encrypted->end());
        EXPECT_EQ(stored.find("hunter2"), std::string::npos);
        auto open = decrypt_with_user_key("uid-12345", *r.replacement_encrypted);
        ASSERT_TRUE(open.ok()) << open.error().full();
        EXPECT_EQ(open->view(), "hunter2");
    }
    EXPECT_TRUE(seen);
}

// ---------------------------------------------------------------------------------------------
// The record from the database

TEST_F(ConfigTest, SwitchesAreOffOnlyWhenStoredExactlyAsFalse) {
    struct Case {
        std::optional<std::string> stored;
        bool on;
    };
    const Case cases[] = {{"false", false}, {"False", true}, {"FALSE", true}, {"yes", true},
                          {"", true},       {"0", true},     {"true", true},  {std::nullopt, true}};
    for (const auto& k : cases) {
        for (const char* key : {"enabled", "show_popup"}) {
            {
                auto c = store.lock();
                if (k.stored)
                    ASSERT_TRUE(set_setting(*c, key, *k.stored).ok());
                else
                    ASSERT_TRUE(delete_setting(*c, key).ok());
            }
            auto cfg = load_config(store.handle);
            ASSERT_TRUE(cfg.ok()) << cfg.error().full();
            bool got = std::string(key) == "enabled" ? cfg->enabled : cfg->show_popup;
            EXPECT_EQ(got, k.on) << key << " = " << k.stored.value_or("<missing>");
            // Returns the key to a known value so that one case does not carry over into the next.
            put_setting(key, "true");
        }
    }
}

TEST_F(ConfigTest, StoredTriggersLoadNewestFirstWithSensitiveOnesAsAPlaceholder) {
    add_plain("old", "first");
    // Rows are ordered by the store's clock, which moves only when told to. Without a second
    // between the inserts they would share one time, and newest first would not be defined.
    store.clock().advance(std::chrono::seconds(1));
    {
        auto c = store.lock();
        MappingRecord r;
        r.trigger = "pw";
        r.is_sensitive = true;
        // Forty filler bytes and no signed-in user: loading still succeeds, because a sensitive
        // row is shown as the placeholder and its content need not be opened.
        r.replacement_encrypted = Bytes(40, 7);
        ASSERT_TRUE(insert_mapping(*c, r).ok());
    }
    store.clock().advance(std::chrono::seconds(1));
    // An empty replacement is a real value and must come back as empty text, not as the
    // placeholder.
    add_plain("new", "");
    auto cfg = load_config(store.handle);
    ASSERT_TRUE(cfg.ok()) << cfg.error().full();
    EXPECT_EQ(cfg->version, 2u);
    EXPECT_EQ(cfg->mappings, (std::vector<Mapping>{{"new", "", false},
                                                   {"pw", std::string(kSensitivePlaceholder), true},
                                                   {"old", "first", false}}));
}

// A loaded record holds the placeholder in place of each sensitive text. If save_config wrote the
// mappings back, it would replace the sealed bytes with that placeholder, so it may store just the
// switches and the version.
TEST_F(ConfigTest, SaveConfigWritesTheSwitchesAndLeavesTheTriggersAlone) {
    {
        auto c = store.lock();
        MappingRecord r;
        r.trigger = "pw";
        r.is_sensitive = true;
        r.replacement_encrypted = Bytes(40, 7);
        ASSERT_TRUE(insert_mapping(*c, r).ok());
    }
    auto before = records();
    auto cfg = load_config(store.handle);
    ASSERT_TRUE(cfg.ok());
    cfg->enabled = false;
    cfg->show_popup = false;
    // Here the version is stored as given, whereas a migration stores "2" whatever the file says.
    cfg->version = 7;
    ASSERT_TRUE(save_config(store.handle, *cfg).ok());
    EXPECT_EQ(setting("enabled"), "false");
    EXPECT_EQ(setting("show_popup"), "false");
    EXPECT_EQ(setting("version"), "7");
    auto after = records();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[0].replacement_encrypted, before[0].replacement_encrypted);
    EXPECT_EQ(after[0].replacement_plaintext, std::nullopt);
}

TEST_F(ConfigTest, ABrokenDatabaseLockFailsLoadAndSave) {
    // Puts the lock into its broken state, so both calls must return an error instead of working
    // on the database. Only the start of the message is compared, as the rest is the detail of the
    // failure.
    store.handle->poison_for_testing();
    auto loaded = load_config(store.handle);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().message().rfind("Failed to acquire database lock: ", 0), 0u);
    auto saved = save_config(store.handle, default_config());
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().message().rfind("Failed to acquire database lock: ", 0), 0u);
}

TEST_F(ConfigTest, WithoutPerUserFoldersTheLegacyPathAndTheLoadFail) {
    // Replaces the fixture's folders for the rest of the test. The folder object is declared
    // before the scope that uses it, so it is destroyed after it. The database itself still works:
    // the load fails because it cannot tell where a legacy file would be.
    platform::RootedFolders none(store.root(), /*available=*/false);
    platform::ScopedFolders scope(none);
    auto p = legacy_config_path();
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().message(), "Failed to determine project directories");
    auto c = load_config(store.handle);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().message(), "Failed to determine project directories");
}

TEST_F(ConfigTest, TheLegacyPathCreatesTheConfigurationFolder) {
    // Nothing exists under this root yet, so the folder found at the end must have been made by
    // legacy_config_path, parents included. The file config.json itself is not required to exist.
    const fs::path root = store.root() / "fresh";
    platform::RootedFolders fresh(root);
    platform::ScopedFolders scope(fresh);
    auto p = legacy_config_path();
    ASSERT_TRUE(p.ok()) << p.error().full();
    const fs::path dir = root / "roaming" / "Ruxo" / "Quorvellane" / "config";
    EXPECT_EQ(*p, dir / "config.json");
    EXPECT_TRUE(fs::is_directory(dir));
}

// ---------------------------------------------------------------------------------------------
// Rolling database copies

TEST_F(ConfigTest, SevenLoadsInSevenSecondsLeaveTheFiveNewestCopies) {
    // Each load leaves one copy named after the clock, and five are kept. The names run from
    // 221320 to 221326; the two oldest, 221320 and 221321, are removed, which is why the expected
    // list starts at index 2.
    std::vector<std::string> made;
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(load_config(store.handle).ok());
        // The name is taken before the clock moves on, to match the load just made. It uses local
        // time, which the fixture fixes to UTC.
        made.push_back("config.backup." +
                       format_local_time(store.clock().system_now(), "%Y%m%d_%H%M%S") + ".db");
        store.clock().advance(std::chrono::seconds(1));
    }
    EXPECT_EQ(made.front(), "config.backup." + std::string(kStamp) + ".db");
    std::vector<std::string> want(made.begin() + 2, made.end());
    EXPECT_EQ(names_in(store.config_dir(), "config.backup."), want);
}

TEST_F(ConfigTest, ACopyInTheSameSecondReplacesTheEarlierOne) {
    ASSERT_TRUE(load_config(store.handle).ok());
    // The clock stands still between the two loads, so both use the same file name. The new row
    // tells the copies apart: finding it shows that the second copy replaced the first and was not
    // skipped.
    add_plain("later", "x");
    ASSERT_TRUE(load_config(store.handle).ok());
    auto names = names_in(store.config_dir(), "config.backup.");
    ASSERT_EQ(names, std::vector<std::string>{"config.backup." + std::string(kStamp) + ".db"});
    auto copy = sqlite::Connection::open(store.config_dir() / names[0]);
    ASSERT_TRUE(copy.ok());
    auto q = copy->prepare("SELECT COUNT(*) FROM mappings WHERE trigger = 'later'");
    ASSERT_TRUE(q.ok());
    ASSERT_TRUE(*q->step());
    EXPECT_EQ(*q->column_int64(0), 1);
}

// Opens the file with a connection of its own, so it sees just what that file holds. It returns a
// value, which rules out ASSERT, so a failure is recorded with EXPECT and -1 is returned, a number
// no count can equal.
std::int64_t count_mappings(const fs::path& db) {
    auto c = sqlite::Connection::open(db);
    EXPECT_TRUE(c.ok());
    if (!c.ok()) return -1;
    auto q = c->prepare("SELECT COUNT(*) FROM mappings");
    EXPECT_TRUE(q.ok());
    if (!q.ok() || !q->step().ok()) return -1;
    return *q->column_int64(0);
}

TEST_F(ConfigTest, ACopyIncludesRowsThatAreStillOnlyInTheWriteAheadLog) {
    {
        auto c = store.lock();
        // The checkpoint first moves the table definitions into the main file and empties the log;
        // otherwise the count on the bare copy would fail for lack of a table instead of giving 0.
        // Automatic checkpoints are then turned off so that the 25 new rows stay in the log.
        ASSERT_TRUE(c->execute("PRAGMA wal_checkpoint(TRUNCATE)").ok());
        ASSERT_TRUE(c->execute("PRAGMA wal_autocheckpoint = 0").ok());
    }
    for (int i = 0; i < 25; ++i) add_plain(std::string("t") + std::to_string(i), std::string("replacement ") + std::to_string(i));

    // The main file alone does not hold the rows yet.
    const fs::path main_only = store.root() / "main-only.db";
    // Copies the main file without its log beside it. The count of 0 proves the setup: a backup
    // made by a plain file copy would lose the rows.
    fs::copy_file(store.db_file(), main_only);
    EXPECT_EQ(count_mappings(main_only), 0);

    ASSERT_TRUE(load_config(store.handle).ok());
    auto names = names_in(store.config_dir(), "config.backup.");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(count_mappings(store.config_dir() / names[0]), 25);
}

TEST_F(ConfigTest, PruningOrdersCopiesByLastWriteTime) {
    // A stale copy whose name sorts last but whose file is old goes first.
    const fs::path stale = store.config_dir() / "config.backup.29991231_235959.db";
    write_file(stale, "x");
    // The time is set after the write, since writing would set it to now. With this file and five
    // new copies there are six, so one must go. Ordered by name, the year 2999 would survive and a
    // fresh copy would be lost.
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(load_config(store.handle).ok());
        store.clock().advance(std::chrono::seconds(1));
    }
    auto names = names_in(store.config_dir(), "config.backup.");
    EXPECT_EQ(names.size(), 5u);
    EXPECT_FALSE(fs::exists(stale));
}

// A listed name starts with "config.backup" and ends in ".db"; the part between need not be a time
// stamp and may be absent. Since pruning deletes copies, a loose match could cost unrelated files
// such as "config.db".
TEST_F(ConfigTest, OnlyBackupNamesAreListed) {
    const fs::path dir = store.root() / "listing";
    fs::create_directories(dir);
    for (const char* n : {"config.backup.20240101_000000.db", "config.backup.x.db", "config.backup.1.db.partial",
                          "config.backup.db.txt", "config.db", "other.backup.1.db", "config.backup.db"})
        write_file(dir / n, "");
    std::set<std::string> got;
    // Collected into a set because a directory is listed in no fixed order.
    for (auto& b : list_database_backups(fs::directory_iterator(dir))) got.insert(path_to_utf8(b.path.filename()));
    EXPECT_EQ(got, (std::set<std::string>{"config.backup.20240101_000000.db", "config.backup.x.db",
                                          "config.backup.db"}));
}

}  // namespace
}  // namespace qv
