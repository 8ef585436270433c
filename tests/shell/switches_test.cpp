/*
 * Runs command line switches through run_command_line_switch and checks what they leave behind:
 * the outcome or error, the text on both console streams, the rows in the store and the links
 * asked of the shell. The fixture puts a capturing console, an in-memory environment and a fake
 * shell in place through scoped objects, and points APPDATA into a temporary store folder. Tests
 * prepare rows or fakes first, run the switch, then read the state back through the helpers. The
 * last two tests need no fixture, because they only ask the predicates that classify a switch by
 * its name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/console.h"
#include "core/utf.h"
#include "store/database.h"
#include "log/logging.h"
#include "platform/shell.h"
#include "shell/startup_shortcut.h"
#include "support/store_fixture.h"
#include "shell/switches.h"
#include "fakes/fake_shell.h"

namespace qv {
namespace {

using testing::TempStore;

// Helpers take the store lock for their own duration only, so a switch run between two helper
// calls finds the lock free.
class SwitchesTest : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, not of this list: each fake
    // exists before the scoped object that installs it.
    SwitchesTest() : scoped_console_(console), scoped_env_(env), scoped_shell_(shell) {
        appdata_ = store.root() / "appdata";
        (void)env.set("APPDATA", path_to_utf8(appdata_));
        // An ofstream creates a file but not its folders, so bin must exist before the program
        // file is written below.
        std::filesystem::create_directories(store.root() / "bin");
        shell.exe = store.root() / "bin" / "quorvellane.exe";
        // With this set, the fake shell leaves a file at the link path, which the existence checks
        // after --add-startup depend on.
        shell.write_link_files = true;
        // The program must be a real file because the tests call std::filesystem::canonical on it,
        // and that fails for a missing path. The temporary stream closes at the end of this
        // statement.
        std::ofstream(*shell.exe) << "program";
    }
    // The logging flag is not a member of the fixture, so the one test that turns it on would
    // otherwise leave it on for the tests that follow.
    ~SwitchesTest() override { set_debug_logging_enabled(false); }

    // Spells the expected path out from appdata_ instead of asking the code under test, so a wrong
    // folder there shows up as a difference.
    std::filesystem::path shortcut() const {
        return appdata_ / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup" / "Quorvellane.lnk";
    }
    // ASSERT_TRUE leaves only this helper when it fails, not the calling test; the test goes on
    // with the failure recorded.
    void add_trigger(const std::string& trigger) {
        auto c = store.lock();
        MappingRecord r;
        r.trigger = trigger;
        r.replacement_plaintext = "text for " + trigger;
        ASSERT_TRUE(insert_mapping(*c, r).ok());
    }
    // A failed read records a test failure and answers 0. ASSERT_TRUE cannot be used here, since
    // it returns without a value.
    std::size_t trigger_count() {
        auto c = store.lock();
        auto all = get_all_mappings(*c);
        EXPECT_TRUE(all.ok());
        return all.ok() ? all->size() : 0;
    }
    // An empty optional means that the key has no row. A failed read gives the same answer, but it
    // also records a test failure, so the two cannot be confused in the result of the run.
    std::optional<std::string> setting(const char* key) {
        auto c = store.lock();
        auto v = get_setting(*c, key);
        EXPECT_TRUE(v.ok());
        return v.ok() ? *v : std::nullopt;
    }
    void set(const char* key, const char* value) {
        auto c = store.lock();
        ASSERT_TRUE(set_setting(*c, key, value).ok());
    }

    // Declared first and therefore destroyed last, after the fakes and the path that was derived
    // from its root.
    TempStore store;
    CapturingConsole console;
    // Must follow console: members are destroyed in reverse order, so the redirection ends while
    // the console it refers to still exists. The environment and shell pairs below follow the same
    // rule.
    ScopedConsole scoped_console_;
    platform::MemoryEnvironment env;
    platform::ScopedEnvironment scoped_env_;
    testing::FakeShell shell;
    platform::ScopedShell scoped_shell_;
    std::filesystem::path appdata_;
};

// --- the plain ones

struct TextCase {
    // Becomes the suffix of the test name, so it has to be unique in the suite and made of
    // letters, digits and underscores.
    const char* name;
    const char* argument;
    const char* out;
    const char* err;
};

// SwitchesTest already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class SwitchTexts : public SwitchesTest, public ::testing::WithParamInterface<TextCase> {};

// None of these works on the store: the composition root hands them none.
TEST_P(SwitchTexts, PrintsItsTextsAndEndsTheProcessWithoutTheStore) {
    const auto& c = GetParam();
    EXPECT_FALSE(switch_uses_store(c.argument));
    // The empty SwitchDeps carries no store handle, so a switch in this table has to finish
    // without one.
    auto r = run_command_line_switch(c.argument, SwitchDeps{});
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(*r, SwitchOutcome::EndProcess);
    EXPECT_EQ(console.out_text(), c.out);
    EXPECT_EQ(console.err_text(), c.err);
}

// Switch names are compared exactly: capitals or a leading blank make a known name unknown, and
// the argument is echoed unchanged. That is why " --debug" gives two blanks after the colon, and
// why the empty argument leaves one blank before the line end. The deep link is accepted silently,
// but only with its scheme in lower case.
INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchTexts,
    ::testing::Values(
        TextCase{"benchmark", "--benchmark",
                 "=== Trigger Lookup Performance Benchmark ===\nBenchmark temporarily disabled during database migration\n",
                 ""},
        TextCase{"show_database", "--show-database", "Debug commands are only available in debug builds\n", ""},
        TextCase{"unknown", "--frobnicate", "", "Unknown argument: --frobnicate\n"},
        TextCase{"debug_in_capitals", "--DEBUG", "", "Unknown argument: --DEBUG\n"},
        TextCase{"debug_after_blank", " --debug", "", "Unknown argument:  --debug\n"},
        TextCase{"empty", "", "", "Unknown argument: \n"},
        TextCase{"deep_link_already_handled", "qvell://auth?idToken=abcdefghijklmnop", "", ""},
        TextCase{"deep_link_in_capitals", "QVELL://auth", "", "Unknown argument: QVELL://auth\n"}),
    [](const ::testing::TestParamInfo<TextCase>& tp) { return std::string(tp.param.name); });

TEST_F(SwitchesTest, DebugTurnsLoggingOnAndLetsStartUpGoOn) {
    // Starts from a known off state, so that the check after the run proves the switch itself
    // turned logging on.
    set_debug_logging_enabled(false);
    auto r = run_command_line_switch("--debug", SwitchDeps{store.handle});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, SwitchOutcome::ContinueStartup);
    EXPECT_TRUE(debug_logging_enabled());
    EXPECT_EQ(console.out_text(), "");
    // The log path is built from the store's configuration folder, so this message needs the
    // handle, although switch_uses_store answers false for --debug.
    EXPECT_EQ(console.err_text(),
              "Debug file logging enabled. Log file: " + path_to_utf8(store.config_dir() / "debug.log") + "\n");
}

// --- clearing the triggers

TEST_F(SwitchesTest, ClearDatabaseDeletesEveryTriggerAndTheSampleFlagOnly) {
    add_trigger("omw");
    add_trigger("addr");
    set("sample_triggers_initialized", "true");
    set("show_popup", "false");
    auto r = run_command_line_switch("--clear-database", SwitchDeps{store.handle});
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(*r, SwitchOutcome::EndProcess);
    EXPECT_EQ(console.out_text(),
              "Before clear:\n"
              "\n"
              "Deleted all mappings and reset sample triggers flag in transaction\n"
              "\n"
              "After clear:\n"
              "\n"
              "Database cleared successfully. You can now re-add your triggers through the triggers editor.\n");
    EXPECT_EQ(console.err_text(), "");
    EXPECT_EQ(trigger_count(), 0u);
    EXPECT_EQ(setting("sample_triggers_initialized"), std::nullopt);
    // The unrelated setting survives, which shows that the clear removes the sample flag by its
    // key and does not empty the settings table.
    EXPECT_EQ(setting("show_popup"), "false");
}

// Both clearing switches leave the same state in the store, but their progress texts differ, so
// each text is pinned separately.
TEST_F(SwitchesTest, TestEmptySaveDoesTheSameDeletionsWithItsOwnTexts) {
    add_trigger("omw");
    set("sample_triggers_initialized", "true");
    auto r = run_command_line_switch("--test-empty-save", SwitchDeps{store.handle});
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(console.out_text(),
              "Before test:\n"
              "Cleared all mappings from database\n"
              "Cleared sample triggers flag - database will stay empty\n"
              "\n"
              "After test:\n"
              "\n"
              "Test completed - database should stay empty on next startup\n");
    EXPECT_EQ(trigger_count(), 0u);
    EXPECT_EQ(setting("sample_triggers_initialized"), std::nullopt);
}

TEST_F(SwitchesTest, ClearDatabaseWithoutASampleFlagSucceeds) {
    {
        auto c = store.lock();
        // Removes the flag explicitly, so the case holds whether or not a new store starts with
        // one.
        ASSERT_TRUE(delete_setting(*c, "sample_triggers_initialized").ok());
    }
    auto r = run_command_line_switch("--clear-database", SwitchDeps{store.handle});
    EXPECT_TRUE(r.ok());
}

TEST_F(SwitchesTest, ABrokenDatabaseLockEndsTheClearWithItsError) {
    add_trigger("omw");
    store.handle->poison_for_testing();
    for (const char* arg : {"--clear-database", "--test-empty-save"}) {
        auto r = run_command_line_switch(arg, SwitchDeps{store.handle});
        ASSERT_FALSE(r.ok());
        // rfind with start position 0 can match only at the beginning, so a result of 0 means that
        // the message starts with this prefix.
        EXPECT_EQ(r.error().message().rfind("Failed to acquire database lock: ", 0), 0u) << r.error().message();
    }
    // Even the "Before" heading is absent, so the lock is taken before the first line is written.
    // The check covers both switches, as the console is not cleared between them.
    EXPECT_EQ(console.out_text(), "");
}

// The deletions share one transaction, but console output is not part of it. The mappings go first
// and their line is printed; then the settings deletion aborts, and the rollback brings the
// mapping back while the printed line stays.
TEST_F(SwitchesTest, AFailedDeletionRollsBackAndKeepsTheLinesAlreadyWritten) {
    add_trigger("omw");
    set("sample_triggers_initialized", "true");
    {
        // Make the second deletion fail after the first one ran.
        auto c = store.lock();
        // This is an SQLite trigger, not a text trigger. SQLite fires it once for each row to be
        // deleted, so the flag set above is needed: with no matching row, the deletion would
        // succeed.
        ASSERT_TRUE((*c).execute("CREATE TRIGGER qv_test_block BEFORE DELETE ON settings "
                                 "BEGIN SELECT RAISE(ABORT, 'settings are read-only'); END")
                        .ok());
    }
    auto r = run_command_line_switch("--test-empty-save", SwitchDeps{store.handle});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().full().find("settings are read-only"), std::string::npos) << r.error().full();
    EXPECT_EQ(console.out_text(), "Before test:\nCleared all mappings from database\n");
    EXPECT_EQ(trigger_count(), 1u);
    EXPECT_EQ(setting("sample_triggers_initialized"), "true");
}

// --- first-run flag

TEST_F(SwitchesTest, ResetFirstRunDeletesTheFlag) {
    set("first_run_notification_shown", "true");
    auto r = run_command_line_switch("--reset-first-run", SwitchDeps{store.handle});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, SwitchOutcome::EndProcess);
    EXPECT_EQ(setting("first_run_notification_shown"), std::nullopt);
    EXPECT_EQ(console.out_text(), "First run notification flag reset. The notification will show on next launch.\n");
    EXPECT_EQ(console.err_text(), "SUCCESS: First run notification will be shown on next launch\n");
}

TEST_F(SwitchesTest, ResetFirstRunWithABrokenLockFailsWithItsOwnText) {
    store.handle->poison_for_testing();
    auto r = run_command_line_switch("--reset-first-run", SwitchDeps{store.handle});
    ASSERT_FALSE(r.ok());
    // full() equals the plain sentence, so the lock error behind it is not appended, unlike in the
    // clearing switches.
    EXPECT_EQ(r.error().full(), "Failed to access database");
    EXPECT_EQ(console.err_text(), "Failed to access database\n");
    EXPECT_EQ(console.out_text(), "");
}

TEST_F(SwitchesTest, ResetFirstRunOnADatabaseErrorNamesOnlyTheCause) {
    set("first_run_notification_shown", "true");
    {
        auto c = store.lock();
        ASSERT_TRUE((*c).execute("CREATE TRIGGER qv_test_block BEFORE DELETE ON settings "
                                 "BEGIN SELECT RAISE(ABORT, 'settings are read-only'); END")
                        .ok());
    }
    auto r = run_command_line_switch("--reset-first-run", SwitchDeps{store.handle});
    ASSERT_FALSE(r.ok());
    // One link in the chain means that the cause was merged into the message instead of being
    // wrapped. The checks below confirm that the database's own text is kept and the intermediate
    // "Failed to delete setting" is dropped.
    EXPECT_EQ(r.error().chain().size(), 1u);
    EXPECT_EQ(r.error().message().rfind("Failed to reset first run flag: ", 0), 0u) << r.error().full();
    EXPECT_NE(r.error().message().find("settings are read-only"), std::string::npos) << r.error().full();
    EXPECT_EQ(r.error().full().find("Failed to delete setting"), std::string::npos) << r.error().full();
    EXPECT_EQ(console.err_text(), r.error().message() + "\n");
    EXPECT_EQ(console.out_text(), "");
    EXPECT_EQ(setting("first_run_notification_shown"), "true");
}

// --- start with Windows

TEST_F(SwitchesTest, AddStartupCreatesTheShortcutToTheProgramInItsOwnFolder) {
    auto r = run_command_line_switch("--add-startup", SwitchDeps{store.handle});
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(*r, SwitchOutcome::EndProcess);
    EXPECT_EQ(console.out_text(), "Quorvellane added to Windows startup successfully\n");
    EXPECT_EQ(console.err_text(), "SUCCESS: Quorvellane will now start with Windows\n");
    EXPECT_TRUE(std::filesystem::exists(shortcut()));
    EXPECT_TRUE(startup_shortcut_exists());
    ASSERT_EQ(shell.links().size(), 1u);
    EXPECT_EQ(shell.links()[0].link, shortcut());
    // Compared in canonical form, because the temporary root may itself contain symbolic links or
    // relative parts that the switch resolves before it creates the link.
    EXPECT_EQ(shell.links()[0].target, std::filesystem::canonical(*shell.exe));
    EXPECT_EQ(shell.links()[0].working_dir, std::filesystem::canonical(*shell.exe).parent_path());
}

TEST_F(SwitchesTest, AddingTwiceLeavesOneShortcut) {
    ASSERT_TRUE(run_command_line_switch("--add-startup", SwitchDeps{store.handle}).ok());
    ASSERT_TRUE(run_command_line_switch("--add-startup", SwitchDeps{store.handle}).ok());
    // The shell is asked both times; there is no early exit for an existing shortcut. Both calls
    // use the same path, so two requests still leave one file in the folder.
    EXPECT_EQ(shell.links().size(), 2u);
    std::size_t files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(shortcut().parent_path())) ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(SwitchesTest, WithoutAppDataTheShortcutIsUnknownAndAddingFails) {
    env.unset("APPDATA");
    // Without APPDATA there is no path to look at, and the query answers false instead of
    // reporting an error. Adding, in contrast, has to fail.
    EXPECT_FALSE(startup_shortcut_exists());
    auto r = run_command_line_switch("--add-startup", SwitchDeps{store.handle});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "Failed to add Quorvellane to startup: Failed to get APPDATA environment variable");
    EXPECT_EQ(console.err_text(),
              "ERROR: Failed to add Quorvellane to startup: Failed to get APPDATA environment variable\n");
    EXPECT_EQ(console.out_text(), "");
}

TEST_F(SwitchesTest, AShellLinkFailureIsReportedWithItsStep) {
    // Makes the fake shell refuse the link with this text, which must come through unchanged
    // behind the switch's own prefix.
    shell.link_error = "Failed to create IShellLink: Class not registered (0x80040154)";
    auto r = run_command_line_switch("--add-startup", SwitchDeps{store.handle});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(),
              "Failed to add Quorvellane to startup: Failed to create IShellLink: Class not registered (0x80040154)");
}

TEST_F(SwitchesTest, AShortcutThatDoesNotAppearIsAFailure) {
    shell.write_link_files = false;  // the shell reports success without writing anything
    auto r = run_command_line_switch("--add-startup", SwitchDeps{store.handle});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(),
              "Failed to add Quorvellane to startup: Shortcut creation appeared successful but file does not exist at: " +
                  path_to_utf8(shortcut()));
}

TEST_F(SwitchesTest, RemoveStartupDeletesTheShortcutAndSucceedsWhenThereIsNone) {
    ASSERT_TRUE(run_command_line_switch("--add-startup", SwitchDeps{store.handle}).ok());
    // Drops the output of the add, so that the texts below belong to the removal alone.
    console.clear();
    // The first pass deletes an existing shortcut and the second finds none. Both must give the
    // same outcome and texts, so removal can be repeated.
    for (int i = 0; i < 2; ++i) {
        auto r = run_command_line_switch("--remove-startup", SwitchDeps{store.handle});
        ASSERT_TRUE(r.ok()) << r.error().full();
        EXPECT_EQ(console.out_text(), "Quorvellane removed from Windows startup successfully\n");
        EXPECT_EQ(console.err_text(), "SUCCESS: Quorvellane will no longer start with Windows\n");
        EXPECT_FALSE(startup_shortcut_exists());
        console.clear();
    }
}

TEST_F(SwitchesTest, RemoveStartupWithoutAppDataFails) {
    env.unset("APPDATA");
    auto r = run_command_line_switch("--remove-startup", SwitchDeps{store.handle});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "Failed to remove Quorvellane from startup: Failed to get APPDATA environment variable");
    EXPECT_EQ(console.err_text(),
              "ERROR: Failed to remove Quorvellane from startup: Failed to get APPDATA environment variable\n");
}

// The root opens the store only for these; each of them reads or writes it.
TEST(StoreSwitches, TheSwitchesThatWorkOnTheStoreAreTheOnlyOnesGivenIt) {
    for (const char* name : {"--pin-setup", "--pin-reset", "--triggers-editor", "--backup-encrypted",
                             "--backup-plaintext", "--clear-database", "--test-empty-save", "--reset-first-run",
                             "--restore-config", "--about"})
        EXPECT_TRUE(switch_uses_store(name)) << name;
    for (const char* name : {"--debug", "--add-startup", "--remove-startup", "--Clear-Database"})
        EXPECT_FALSE(switch_uses_store(name)) << name;
}

// Here too the comparison is exact, as the capitalised name shows.
TEST(StartupShortcutSwitches, OnlyTheTwoShortcutSwitchesSkipTheSingleInstanceTest) {
    EXPECT_TRUE(is_startup_shortcut_switch("--add-startup"));
    EXPECT_TRUE(is_startup_shortcut_switch("--remove-startup"));
    EXPECT_FALSE(is_startup_shortcut_switch("--about"));
    EXPECT_FALSE(is_startup_shortcut_switch("--Add-Startup"));
}

}  // namespace
}  // namespace qv
