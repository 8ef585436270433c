// The backup and restore switches: their files, texts and exit results, the PIN gate of the
// plain-text backup, the restore's limits, and a failed restore leaving the store as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/console.h"
#include "platform/fake/file_dialog_fake.h"
#include "shell/backup_switches.h"
#include "shell/switches.h"
#include "store/config.h"
#include "store/trigger_import.h"
#include "support/store_fixture.h"

namespace qv {
namespace {

// Binary mode brings the bytes back unchanged, which the exact layout comparison of the plain-text
// backup depends on. A file that cannot be opened reads as an empty string and does not stop the
// test by itself.
std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The store with its clock comes from the base fixture; this class adds a captured console and a
// scripted file dialog. A test scripts the path the next dialog returns, runs a switch, then
// compares the returned error, the console text and the rows left in the store.
class BackupSwitchesTest : public testing::StoreTest {
protected:
    // Leaving out verify passes a null callback, meaning there is no way to ask for a PIN. That is
    // harmless while no PIN is set, but with one set the plain-text backup fails.
    BackupServices services(std::function<Result<bool>()> verify = nullptr) {
        return BackupServices{store.handle, dialogs, std::move(verify)};
    }
    // A sensitive row needs a stored sign-in, so tests call sign_in() before passing true. The
    // ASSERT only leaves this helper, not the test that called it.
    void add(const std::string& trigger, const std::string& text, bool sensitive = false) {
        ExportMappingEntry e;
        e.trigger = trigger;
        e.replacement_plaintext = text;
        e.is_sensitive = sensitive;
        auto c = store.lock();
        ASSERT_TRUE(import_mappings(*c, {e}).ok());
        store.clock().advance(std::chrono::seconds(1));  // a distinct creation time each
    }
    // Writes a token straight into the store, so no sign-in flow runs. Without a token, sensitive
    // text can be neither sealed by a restore nor decrypted by a plain-text backup.
    void sign_in() {
        AuthToken t;
        t.id_token = SecretString(std::string("id"));
        t.email = "a@example.com";
        t.uid = "uid-1";
        t.expires_at = 1'800'000'000;
        t.hardware_id = "hw";
        auto c = store.lock();
        ASSERT_TRUE(store_auth_token(*c, t).ok());
    }
    // trigger -> plain text, or "<sealed>" for a sensitive row (which must open to its text).
    std::map<std::string, std::string> stored() {
        auto c = store.lock();
        auto all = get_all_mappings(*c);
        // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // here and an empty map is returned below.
        EXPECT_TRUE(all.ok());
        std::map<std::string, std::string> out;
        if (!all.ok()) return out;
        for (const auto& r : *all) {
            if (!r.is_sensitive) {
                // A plain row without text shows as "?", so it turns up as a mismatch in the
                // comparison and does not throw.
                out[r.trigger] = r.replacement_plaintext.value_or("?");
                continue;
            }
            auto opened = decrypt_mapping_replacement(*c, r);
            // The prefix proves the row is still flagged sensitive and the rest proves it can be
            // opened: a row holding "secret" gives "<sealed>secret", one that cannot be opened
            // gives "<sealed>?".
            out[r.trigger] = "<sealed>" + (opened.ok() ? std::string(opened->view()) : std::string("?"));
        }
        return out;
    }
    std::optional<std::string> setting(const char* key) {
        auto c = store.lock();
        return get_setting(*c, key).value();
    }
    // The temporary stream is closed at the end of its statement, so the text is on disk before
    // the path is handed out. Reusing a name replaces the earlier content, as the restore loops do
    // with restore.json.
    std::filesystem::path file(const std::string& name, const std::string& text) {
        auto p = store.root() / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    // Builds the restore file with the program's own serializer, so the tests vary the mappings
    // and the two settings without repeating the JSON layout. It does not check the limits, which
    // lets over-long and duplicate triggers reach the restore.
    std::string backup_json(const std::vector<Mapping>& mappings, bool enabled = true, bool popup = true) {
        Config c;
        c.mappings = mappings;
        c.enabled = enabled;
        c.show_popup = popup;
        return serialize_config(c).value();
    }

    // The capture must be declared before the object that redirects to it: members are destroyed
    // in reverse order, so the redirection ends while its target still exists.
    CapturingConsole console_capture;
    ScopedConsole use_console{console_capture};
    platform::ScriptedFileDialogs dialogs;
};

// A dialog with no scripted answer counts as cancelled. All three switches must then return
// success, write one line to the error stream and leave the output stream empty, because giving up
// is the user's choice and not a fault.
TEST_F(BackupSwitchesTest, ACancelledDialogWritesItsLineAndIsNoFailure) {
    struct Case {
        // One table can drive all three switches because they share this signature.
        Status (*run)(const BackupServices&);
        const char* line;
        platform::ScriptedFileDialogs::Kind kind;
        const char* title;
        const char* filter;
        const char* extension;
        const char* proposed;
    };
    using Kind = platform::ScriptedFileDialogs::Kind;
    // The two backups open a save dialog with a proposed file name; the restore opens an open
    // dialog and proposes none. The symbol in the plain-text title is spelled as UTF-8 bytes, so
    // the test does not depend on the encoding of the source file.
    for (const auto& c : {Case{backup_encrypted_config, "Encrypted backup cancelled - no file selected\n", Kind::Save,
                               "Save Encrypted Config Backup", "Database files", "db", "config_backup.db"},
                          Case{backup_plaintext_config, "Plaintext backup cancelled - no file selected\n", Kind::Save,
                               "Save Plaintext Config Backup (\xE2\x9A\xA0\xEF\xB8\x8F exposes sensitive data)",
                               "JSON files", "json", "config_backup.json"},
                          Case{restore_config_from_backup, "Restore cancelled - no file selected\n", Kind::Open,
                               "Restore Config from Backup", "JSON files", "json", ""}}) {
        console_capture.clear();
        // New dialogs for each case keep the list of requests at exactly one, so index 0 is the
        // request of the switch just run.
        platform::ScriptedFileDialogs fresh;
        BackupServices s{store.handle, fresh, nullptr};
        EXPECT_TRUE(c.run(s).ok()) << c.title;
        EXPECT_EQ(console_capture.err_text(), c.line);
        EXPECT_EQ(console_capture.out_text(), "");
        const auto asked = fresh.asked();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].kind, c.kind);
        EXPECT_EQ(asked[0].request.title, c.title);
        EXPECT_EQ(asked[0].request.filter.name, c.filter);
        EXPECT_EQ(asked[0].request.filter.extension, c.extension);
        EXPECT_EQ(asked[0].request.default_name, c.proposed);
    }
}

TEST_F(BackupSwitchesTest, TheEncryptedBackupIsAConsistentCopyWithSecretsSealed) {
    sign_in();
    add("omw", "on my way");
    add("pw", "hunter2-secret", true);
    const auto target = store.root() / "copy.db";
    // The target already exists and is not a database, so opening the copy below succeeds only if
    // the backup replaced the old content entirely.
    std::ofstream(target) << "an older backup";
    dialogs.answer(target);
    ASSERT_TRUE(backup_encrypted_config(services()).ok()) << console_capture.err_text();
    EXPECT_EQ(console_capture.out_text(), "Encrypted config backed up successfully to: " + target.string() + "\n");
    EXPECT_EQ(console_capture.err_text(), "SUCCESS: Encrypted config backed up successfully to: " + target.string() + "\n");

    // Rows still in the write-ahead log are in the copy, and the secret only sealed.
    const std::string bytes = read(target);
    // Searching the raw bytes also covers parts of the file that no query would return.
    EXPECT_EQ(bytes.find("hunter2-secret"), std::string::npos);
    auto copy = open_database_at(target);
    ASSERT_TRUE(copy.ok()) << copy.error().full();
    auto c = lock_database(*copy);
    ASSERT_TRUE(c.ok());
    auto all = get_all_mappings(**c);
    ASSERT_TRUE(all.ok());
    ASSERT_EQ(all->size(), 2u);
    // The listing puts the newest row first: "pw" was added one clock second after "omw", so it is
    // at index 0. Without the clock step in add() this order would not be certain.
    EXPECT_EQ((*all)[0].trigger, "pw");
    EXPECT_TRUE((*all)[0].is_sensitive);
    // After a successful backup no file with the .partial suffix may stay beside the target.
    EXPECT_FALSE(std::filesystem::exists(store.root() / "copy.db.partial"));
}

// The parent folder does not exist, so the copy cannot be created. The error carries the step that
// failed but no path, and the console shows the same text behind "ERROR: ".
TEST_F(BackupSwitchesTest, AFailedCopyIsReported) {
    dialogs.answer(store.root() / "no-such-folder" / "copy.db");
    auto r = backup_encrypted_config(services());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "Failed to backup encrypted config: Failed to copy encrypted database");
    EXPECT_EQ(console_capture.err_text(),
              "ERROR: Failed to backup encrypted config: Failed to copy encrypted database\n");
}

TEST_F(BackupSwitchesTest, ThePlainTextBackupHoldsEveryTriggerDecryptedInItsLayout) {
    sign_in();
    add("omw", "on my way");
    // A \x escape takes in every hex digit that follows it. Here "t" is not one, so the escape
    // ends at a9; a following letter from a to f would have to go into a separate string literal.
    add("pw", "s3cr\xc3\xa9t", true);
    {
        // The inner block gives the locked connection back before the backup works on the same
        // store.
        auto c = store.lock();
        ASSERT_TRUE(set_setting(*c, "show_popup", "false").ok());
    }
    const auto target = store.root() / "plain.json";
    dialogs.answer(target);
    ASSERT_TRUE(backup_plaintext_config(services()).ok()) << console_capture.err_text();
    // Pins the file byte for byte: two-space indentation, newest trigger first, non-ASCII text as
    // raw UTF-8 and no line end after the last brace. "enabled" was never set in this test and
    // comes out as true, while "show_popup" carries the stored false.
    EXPECT_EQ(read(target),
              "{\n"
              "  \"version\": 2,\n"
              "  \"mappings\": [\n"
              "    {\n"
              "      \"trigger\": \"pw\",\n"
              "      \"replacement\": \"s3cr\xc3\xa9t\",\n"
              "      \"is_sensitive\": true\n"
              "    },\n"
              "    {\n"
              "      \"trigger\": \"omw\",\n"
              "      \"replacement\": \"on my way\",\n"
              "      \"is_sensitive\": false\n"
              "    }\n"
              "  ],\n"
              "  \"enabled\": true,\n"
              "  \"show_popup\": false\n"
              "}");
    EXPECT_EQ(console_capture.out_text(), "Plaintext config backed up successfully to: " + target.string() + "\n");
}

TEST_F(BackupSwitchesTest, ThePlainTextBackupOfAnEmptyStoreRestoresToNoTriggers) {
    const auto target = store.root() / "empty.json";
    dialogs.answer(target);
    ASSERT_TRUE(backup_plaintext_config(services()).ok());
    EXPECT_NE(read(target).find("\"mappings\": [],"), std::string::npos);
    // Added after the backup was taken, so the restore has something to remove. An empty backup
    // must clear the store: a restore replaces the triggers and does not merge them.
    add("later", "x");
    // Drops the lines of the backup, so the exact comparisons below see only what the restore
    // writes.
    console_capture.clear();
    dialogs.answer(target);
    ASSERT_TRUE(restore_config_from_backup(services()).ok()) << console_capture.err_text();
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(console_capture.out_text(), "Config restored successfully from: " + target.string() + "\nLoaded 0 mappings\n");
    EXPECT_EQ(console_capture.err_text(),
              "SUCCESS: Config restored successfully from: " + target.string() + "\nLoaded 0 mappings\n");
}

TEST_F(BackupSwitchesTest, WithAPinSetThePlainTextBackupWritesNothingUnlessThePinIsGiven) {
    add("omw", "on my way");
    ASSERT_TRUE(set_pin(store.handle, "1234").ok());
    const auto target = store.root() / "plain.json";
    struct Case {
        const char* name;
        // The three outcomes that must stop the backup are no callback at all, a callback that
        // answers false, and a callback that itself fails, whose message is appended to the error.
        std::function<Result<bool>()> verify;
        const char* error;
    };
    for (const auto& c : {Case{"no prompt", nullptr, "Failed to backup plaintext config: A PIN is set and cannot be asked for"},
                          Case{"wrong or given up", [] { return Result<bool>(false); },
                               "Failed to backup plaintext config: PIN not verified - no file written"},
                          Case{"prompt failed", [] { return Result<bool>(Error("window failed")); },
                               "Failed to backup plaintext config: PIN verification failed: window failed"}}) {
        platform::ScriptedFileDialogs fresh;
        // The dialog is ready to return a usable path, so a backup that got past the gate would
        // really create the file. The empty request list shows that the PIN is settled before any
        // dialog opens.
        fresh.answer(target);
        console_capture.clear();
        auto r = backup_plaintext_config(BackupServices{store.handle, fresh, c.verify});
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().full(), c.error);
        EXPECT_EQ(console_capture.err_text(), std::string("ERROR: ") + c.error + "\n");
        EXPECT_TRUE(fresh.asked().empty()) << c.name;
        EXPECT_FALSE(std::filesystem::exists(target)) << c.name;
    }

    int asked = 0;
    dialogs.answer(target);
    // The same store and target now succeed with a callback that answers true, which shows that
    // the refusals above came from the gate. The counter makes sure the user is asked exactly
    // once.
    ASSERT_TRUE(backup_plaintext_config(services([&] {
                    ++asked;
                    return Result<bool>(true);
                })).ok());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(std::filesystem::exists(target));
}

TEST_F(BackupSwitchesTest, WithoutAPinTheBackupDoesNotAsk) {
    dialogs.answer(store.root() / "plain.json");
    bool asked = false;
    // The callback would refuse, so the backup can succeed only if its answer is never sought; the
    // flag confirms that it was not called.
    ASSERT_TRUE(backup_plaintext_config(services([&] {
                    asked = true;
                    return Result<bool>(false);
                })).ok());
    EXPECT_FALSE(asked);
}

TEST_F(BackupSwitchesTest, ASensitiveTriggerWithoutSignInFailsTheBackupAndWritesNoFile) {
    // The row goes in as plain text and is then flagged by SQL, which yields a sensitive row
    // although nobody has signed in. The backup must fail as a whole, neither skipping the row nor
    // leaving a partial file.
    add("pw", "secret", false);
    {
        auto c = store.lock();
        ASSERT_TRUE(c->execute("UPDATE mappings SET is_sensitive = 1").ok());
    }
    const auto target = store.root() / "plain.json";
    dialogs.answer(target);
    auto r = backup_plaintext_config(services());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "Failed to backup plaintext config: No auth token available for decryption");
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(BackupSwitchesTest, RestoreChecksEveryMappingInOrder) {
    // Each "\xc3\xa9" is one character in two bytes, so wide_1000 has 1000 characters in 2000
    // bytes, and the extra "e" makes 1001 characters in 2001 bytes. This shows that the trigger
    // limit counts characters, while the replacement limit counts bytes.
    std::string wide_1000, wide_1001;
    for (int i = 0; i < 1000; ++i) wide_1000 += "\xc3\xa9";
    wide_1001 = wide_1000 + "e";
    struct Case {
        const char* name;
        std::vector<Mapping> mappings;
        // No value means the restore must succeed; otherwise this is the error text after its
        // common prefix.
        std::optional<std::string> fault;
    };
    // Positions in the messages count from 0, and both limits are inclusive: 1000 and 10000 pass,
    // one more fails. In the last case "dup" stands at 3 and 7 and an empty trigger at 5; the
    // duplicate is reported, because it already counts as a fault of mapping 3, before mapping 5
    // has its turn.
    const std::vector<Case> cases = {
        {"empty trigger", {{"a", "x"}, {"", "x"}}, "Mapping 1: trigger cannot be empty"},
        {"1000 characters in 2000 bytes", {{wide_1000, "x"}}, std::nullopt},
        {"1001 characters", {{"a", "x"}, {wide_1001, "x"}}, "Mapping 1: trigger too long: 1001 chars (max: 1000)"},
        {"10000 bytes", {{"a", std::string(10000, 'r')}}, std::nullopt},
        {"10001 bytes", {{"a", std::string(10001, 'r')}}, "Mapping 0: replacement too long: 10001 bytes (max: 10000)"},
        {"duplicate before a later fault",
         {{"t0", "x"}, {"t1", "x"}, {"t2", "x"}, {"dup", "x"}, {"t4", "x"}, {"", "x"}, {"t6", "x"}, {"dup", "y"}},
         "Duplicate trigger 'dup' found in mappings 3 and 7"},
    };
    for (const auto& c : cases) {
        {
            // Every case starts from an empty store, so that "kept" is its only row before the
            // restore.
            auto conn = store.lock();
            ASSERT_TRUE(conn->execute("DELETE FROM mappings").ok());
        }
        add("kept", "as it was");
        console_capture.clear();
        dialogs.answer(file("restore.json", backup_json(c.mappings)));
        auto r = restore_config_from_backup(services());
        if (!c.fault) {
            EXPECT_TRUE(r.ok()) << c.name << ": " << console_capture.err_text();
            // Both accepted cases hold one mapping, so a size of 1 also proves that "kept" was
            // replaced.
            EXPECT_EQ(stored().size(), c.mappings.size()) << c.name;
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().full(), "Failed to restore config: " + *c.fault);
        EXPECT_EQ(console_capture.err_text(), "ERROR: Failed to restore config: " + *c.fault + "\n");
        // The refused file may not change anything, not even when valid mappings come before the
        // faulty one.
        EXPECT_EQ(stored(), (std::map<std::string, std::string>{{"kept", "as it was"}})) << c.name;
    }
}

TEST_F(BackupSwitchesTest, RestoreTakesMoreMappingsThanTheOldCap) {
    std::vector<Mapping> many;
    // The triggers t0 to t1499 are all different. Duplicates would be refused, and stored() is
    // keyed by trigger, so its size counts distinct ones.
    for (int i = 0; i < 1500; ++i) many.push_back({"t" + std::to_string(i), "r"});
    dialogs.answer(file("restore.json", backup_json(many)));
    ASSERT_TRUE(restore_config_from_backup(services()).ok()) << console_capture.err_text();
    EXPECT_EQ(stored().size(), 1500u);
    EXPECT_NE(console_capture.out_text().find("\nLoaded 1500 mappings\n"), std::string::npos);
}

// Neither the parser's complaint nor the file's path or content appears in the message, only the
// step that failed.
TEST_F(BackupSwitchesTest, UnreadableRestoreFilesShowOnlyTheirText) {
    dialogs.answer(file("restore.json", "not json at all"));
    auto r = restore_config_from_backup(services());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "Failed to restore config: Failed to parse restore JSON");
    EXPECT_EQ(console_capture.err_text(), "ERROR: Failed to restore config: Failed to parse restore JSON\n");

    // This path was never created. The scripted dialog returns it all the same, which leads the
    // restore into its read error.
    dialogs.answer(store.root() / "absent.json");
    auto missing = restore_config_from_backup(services());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().full(), "Failed to restore config: Failed to read restore file");
}

TEST_F(BackupSwitchesTest, AFailedRestoreLeavesSettingsAndTriggersExactlyAsTheyWere) {
    add("omw", "on my way");
    {
        auto c = store.lock();
        // The restore files below carry false for both settings, so a setting applied before the
        // failure would show up as a change from this "true".
        ASSERT_TRUE(set_setting(*c, "enabled", "true").ok());
        // Makes the store refuse one trigger half-way through the replacement.
        ASSERT_TRUE(c->execute("CREATE TRIGGER refuse BEFORE INSERT ON mappings WHEN NEW.trigger = 'boom' "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                        .ok());
    }
    const auto before = stored();
    struct Case {
        const char* name;
        std::vector<Mapping> mappings;
    };
    // In both cases a valid mapping comes first, so a restore that saved rows one by one would
    // leave "a" behind. The first case fails for want of a sign-in; the second breaks no limit and
    // fails only when the database refuses "boom".
    for (const auto& c : {Case{"sensitive without sign-in", {{"a", "x"}, {"pw", "secret", true}}},
                          Case{"store refuses a row", {{"a", "x"}, {"boom", "y"}}}}) {
        dialogs.answer(file("restore.json", backup_json(c.mappings, false, false)));
        auto r = restore_config_from_backup(services());
        EXPECT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(stored(), before) << c.name;
        EXPECT_EQ(setting("enabled"), std::optional<std::string>("true")) << c.name;
    }
}

TEST_F(BackupSwitchesTest, APlainTextBackupRestoresWithSecretsSealedAndSettingsApplied) {
    sign_in();
    add("omw", "on my way");
    add("pw", "secret", true);
    const auto target = store.root() / "plain.json";
    dialogs.answer(target);
    ASSERT_TRUE(backup_plaintext_config(services()).ok());
    {
        // Rows are wiped and "enabled" is turned off after the backup, so whatever the checks find
        // afterwards can only come from the restored file.
        auto c = store.lock();
        ASSERT_TRUE(c->execute("DELETE FROM mappings").ok());
        ASSERT_TRUE(set_setting(*c, "enabled", "false").ok());
    }
    // This row is not in the backup and must be gone after the restore.
    add("other", "x");
    dialogs.answer(target);
    ASSERT_TRUE(restore_config_from_backup(services()).ok()) << console_capture.err_text();
    // The file held "secret" in plain text; the restore has to seal it again under the stored
    // sign-in and keep the sensitive flag.
    EXPECT_EQ(stored(), (std::map<std::string, std::string>{{"omw", "on my way"}, {"pw", "<sealed>secret"}}));
    EXPECT_EQ(setting("enabled"), std::optional<std::string>("true"));
    EXPECT_EQ(read(store.db_file()).find("\"secret\""), std::string::npos);
}

TEST_F(BackupSwitchesTest, TheSwitchesRunThroughTheNativeDialogs) {
    // The switches are given only the store handle here, so the dialogs have to reach them through
    // this scoped replacement, which lasts until the end of the test.
    platform::ScopedFileDialogs use(dialogs);
    for (const char* name : {"--backup-encrypted", "--backup-plaintext", "--restore-config"}) {
        auto r = run_command_line_switch(name, SwitchDeps{store.handle});
        ASSERT_TRUE(r.ok()) << name;
        // A cancelled dialog still ends the process: the switch has been dealt with, and normal
        // start-up must not follow.
        EXPECT_EQ(*r, SwitchOutcome::EndProcess);
    }
    EXPECT_EQ(console_capture.err_text(),
              "Encrypted backup cancelled - no file selected\n"
              "Plaintext backup cancelled - no file selected\n"
              "Restore cancelled - no file selected\n");
    EXPECT_EQ(dialogs.asked().size(), 3u);
}

}  // namespace
}  // namespace qv
