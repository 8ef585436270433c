// The store's connection and schema: first run, column migrations of older stores, default settings,
// the export-reminder reset, the process-wide handle and its lock, and transactions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>

#include "core/clock.h"
#include "core/console.h"
#include "account/sign_in_rules.h"
#include "store/database.h"
#include "support/store_fixture.h"

namespace qv {
namespace {

using testing::StoreOptions;
using testing::StoreTest;
using testing::TempStore;

// Every row of a query whose columns are all read as text (NULL as "<null>").
std::vector<std::vector<std::string>> rows_of(Connection& conn, const char* sql) {
    std::vector<std::vector<std::string>> out;
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    // The ASSERT macros return without a value and cannot be used in a function that has a result,
    // so a failed prepare is recorded by EXPECT and the function is left by hand.
    if (!stmt.ok()) return out;
    int n = stmt->column_count();
    for (;;) {
        auto row = stmt->step();
        EXPECT_TRUE(row.ok());
        // A failed step and the end of the rows both stop the loop, but only the failure is
        // recorded, by the line above.
        if (!row.ok() || !*row) break;
        std::vector<std::string> r;
        for (int i = 0; i < n; ++i) {
            switch (stmt->column_type(i)) {
                case sqlite::ColumnType::Null: r.push_back("<null>"); break;
                // Integers are turned into decimal text so that expected rows can be written as
                // strings alone.
                case sqlite::ColumnType::Integer: r.push_back(std::to_string(*stmt->column_int64(i))); break;
                default: {
                    auto b = stmt->column_bytes(i);
                    r.push_back(b.ok() ? to_string(*b) : "<unreadable>");
                }
            }
        }
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<std::string> column_names(Connection& conn, const char* pragma) {
    std::vector<std::string> names;
    for (auto& r : rows_of(conn, pragma)) names.push_back(r[1]);
    return names;
}

// Builds a database file the way an older build left it, before the store opens it.
void prepare_old_store(const TempStore& store, std::initializer_list<const char*> statements) {
    // SQLite creates a missing file but not missing folders.
    std::filesystem::create_directories(store.db_file().parent_path());
    // This opens SQLite directly and not through the store, so no schema setup or migration
    // touches the file before the given statements have run.
    auto conn = sqlite::Connection::open(store.db_file());
    ASSERT_TRUE(conn.ok()) << conn.error().full();
    // A failed ASSERT leaves only this helper. The calling test records the failure but carries
    // on.
    for (const char* sql : statements) ASSERT_TRUE(conn->execute(sql).ok()) << sql << ": " << conn->errmsg();
}

// Marks the run as the editor's (or not) for a scope.
class ScopedEditorRun {
public:
    explicit ScopedEditorRun(bool editor_run) { set_editor_run(editor_run); }
    // The destructor sets false and does not bring back an earlier value, so one scope must not be
    // nested in another that still needs true.
    ~ScopedEditorRun() { set_editor_run(false); }
};

TEST(DatabaseFirstRun, CreatesTheFolderChainTheFileTheFourTablesAndExactlyTheDefaultSettings) {
    ScopedEditorRun editor_run(false);
    TempStore store(StoreOptions{.open_database = false});
    // With no folder here beforehand, the folders and the file found after open() must have been
    // created by it.
    ASSERT_FALSE(std::filesystem::exists(store.root() / "roaming"));

    ASSERT_TRUE(store.open().ok());
    EXPECT_TRUE(std::filesystem::is_directory(store.config_dir()));
    EXPECT_TRUE(std::filesystem::is_regular_file(store.db_file()));

    auto c = store.lock();
    // Ordering by rowid lists the tables as they were created, so the expected list also fixes
    // that order. The name filter leaves out SQLite's internal tables, such as the one it keeps
    // for AUTOINCREMENT.
    EXPECT_EQ(column_names(*c, "SELECT type, name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                               "ORDER BY rowid"),
              (std::vector<std::string>{"mappings", "settings", "pin_auth", "auth_tokens"}));
    EXPECT_EQ(column_names(*c, "PRAGMA table_info(mappings)"),
              (std::vector<std::string>{"id", "trigger", "replacement_type", "replacement_data", "is_sensitive",
                                        "created_at", "updated_at"}));
    EXPECT_EQ(column_names(*c, "PRAGMA table_info(settings)"), (std::vector<std::string>{"key", "value", "updated_at"}));
    EXPECT_EQ(column_names(*c, "PRAGMA table_info(pin_auth)"),
              (std::vector<std::string>{"id", "pin_hash", "salt", "created_at", "updated_at"}));
    EXPECT_EQ(column_names(*c, "PRAGMA table_info(auth_tokens)"),
              (std::vector<std::string>{"id", "id_token", "refresh_token", "email", "uid", "expires_at", "hardware_id",
                                        "last_validation_at", "last_refresh_at", "created_at", "updated_at"}));

    // The times are compared exactly with the store's test clock, so the defaults must be stamped
    // from that clock and not from SQLite's own time functions.
    const std::string now = std::to_string(store.clock().unix_now());
    // The whole table is compared, so a default that is added, removed or renamed fails here and
    // not only a changed value.
    EXPECT_EQ(rows_of(*c, "SELECT key, value, updated_at FROM settings ORDER BY key"),
              (std::vector<std::vector<std::string>>{{"enabled", "true", now},
                                                     {"export_reminder_shown", "false", now},
                                                     {"show_popup", "true", now},
                                                     {"version", "2", now}}));
}

// foreign_keys belongs to the connection and is not kept in the file, so it has to be read on the
// very connection the store hands out.
TEST_F(StoreTest, ConnectionRunsInWalModeWithForeignKeysOn) {
    auto c = store.lock();
    EXPECT_EQ(rows_of(*c, "PRAGMA journal_mode"), (std::vector<std::vector<std::string>>{{"wal"}}));
    EXPECT_EQ(rows_of(*c, "PRAGMA foreign_keys"), (std::vector<std::vector<std::string>>{{"1"}}));
}

TEST(DatabaseMigration, AnOldMappingsTableGainsReplacementTypeAndItsRowsReadZero) {
    TempStore store(StoreOptions{.open_database = false});
    prepare_old_store(store, {"CREATE TABLE mappings (id INTEGER PRIMARY KEY, trigger TEXT NOT NULL UNIQUE, "
                              "replacement_data BLOB NOT NULL, is_sensitive INTEGER DEFAULT 0, created_at INTEGER, "
                              "updated_at INTEGER)",
                              "INSERT INTO mappings (trigger, replacement_data, is_sensitive, created_at, updated_at) "
                              "VALUES ('omw', CAST('on my way' AS BLOB), 0, 5, 5)"});
    ASSERT_TRUE(store.open().ok());
    auto c = store.lock();
    auto names = column_names(*c, "PRAGMA table_info(mappings)");
    // A column added to an existing table goes to the end, while a new store has replacement_type
    // in third place. Code that reads mappings must therefore name its columns and not rely on
    // their positions.
    ASSERT_EQ(names.back(), "replacement_type");
    auto all = get_all_mappings(*c);
    ASSERT_TRUE(all.ok()) << all.error().full();
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ((*all)[0].replacement_format, 0);
    EXPECT_EQ((*all)[0].replacement_plaintext, "on my way");
    // The raw query shows that the column itself yields 0 for the old row, not a NULL that the
    // mapping reader turned into 0.
    EXPECT_EQ(rows_of(*c, "SELECT replacement_type FROM mappings"), (std::vector<std::vector<std::string>>{{"0"}}));
}

// The old table lacks refresh_token, last_validation_at and last_refresh_at. Each is appended, so
// the last three names show both that they exist and the order in which they were added.
TEST(DatabaseMigration, AnOldAuthTokensTableGainsItsThreeColumnsInOrderAndKeepsItsRow) {
    TempStore store(StoreOptions{.open_database = false});
    prepare_old_store(store, {"CREATE TABLE auth_tokens (id INTEGER PRIMARY KEY AUTOINCREMENT, id_token TEXT NOT NULL, "
                              "email TEXT NOT NULL, uid TEXT NOT NULL, expires_at INTEGER NOT NULL, "
                              "hardware_id TEXT NOT NULL, created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')), "
                              "updated_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')))",
                              "INSERT INTO auth_tokens (id_token, email, uid, expires_at, hardware_id, created_at) "
                              "VALUES ('00', 'a@b.c', 'u1', 10, 'hw', 7)"});
    ASSERT_TRUE(store.open().ok());
    auto c = store.lock();
    auto names = column_names(*c, "PRAGMA table_info(auth_tokens)");
    // Fewer than three names would put end() - 3 before the start of the vector.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"refresh_token", "last_validation_at", "last_refresh_at"}));
    // The old row gets an empty refresh_token but NULL for the two times, so code that reads such
    // a row must expect both forms.
    EXPECT_EQ(rows_of(*c, "SELECT refresh_token, last_validation_at, last_refresh_at FROM auth_tokens"),
              (std::vector<std::vector<std::string>>{{"", "<null>", "<null>"}}));
}

// Opening the same store again must not write the default over a setting that is already there.
TEST(DatabaseRestart, KeepsAStoredSettingAndItsTimeInsteadOfTheDefault) {
    TempStore store;
    {
        auto c = store.lock();
        ASSERT_TRUE(set_setting(*c, "enabled", "false").ok());
    }
    store.clock().advance(std::chrono::hours(1));
    ASSERT_TRUE(store.open().ok());
    auto c = store.lock();
    // The value was stored before the clock moved on by one hour, so its time has to be 3600
    // seconds behind the present one. A time equal to now would mean that the second open had
    // rewritten the row.
    EXPECT_EQ(rows_of(*c, "SELECT value, updated_at FROM settings WHERE key = 'enabled'"),
              (std::vector<std::vector<std::string>>{{"false", std::to_string(store.clock().unix_now() - 3600)}}));
}

// Each pass uses a fresh store. With editor_run false the stored "true" goes back to "false" on
// the second open, and with editor_run true it stays "true".
TEST(DatabaseRestart, ExportReminderIsResetUnlessTheRunOpensTheEditor) {
    for (bool editor_run : {false, true}) {
        TempStore store;
        {
            auto c = store.lock();
            ASSERT_TRUE(set_setting(*c, "export_reminder_shown", "true").ok());
        }
        // The flag is set only after the first open and the stored setting, so the open that
        // follows is the one it affects.
        ScopedEditorRun scoped(editor_run);
        ASSERT_TRUE(store.open().ok());
        auto c = store.lock();
        auto v = get_setting(*c, "export_reminder_shown");
        ASSERT_TRUE(v.ok());
        EXPECT_EQ(v->value_or("<none>"), editor_run ? "true" : "false") << editor_run;
    }
}

TEST(DatabasePath, IsConfigDbInTheRoamingConfigurationFolderCreatedOnDemand) {
    TempStore store(StoreOptions{.open_database = false});
    // No store is opened here, so the folder checked below was created by database_path itself.
    auto p = database_path();
    ASSERT_TRUE(p.ok()) << p.error().full();
    EXPECT_EQ(*p, store.root() / "roaming" / "Ruxo" / "Quorvellane" / "config" / "config.db");
    EXPECT_TRUE(std::filesystem::is_directory(p->parent_path()));
}

TEST(DatabasePath, FailsWithoutTheUserFolders) {
    TempStore store(StoreOptions{.open_database = false});
    // The root is valid but the folders are reported as unavailable, so the failure comes from
    // looking the folders up and not from creating one.
    platform::RootedFolders none(store.root(), /*available=*/false);
    platform::ScopedFolders scoped(none);
    auto p = database_path();
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().message(), "Failed to determine project directories");
}

TEST(DatabasePath, FailsWhenTheConfigurationFolderCannotBeCreated) {
    TempStore store(StoreOptions{.open_database = false});
    std::filesystem::create_directories(store.root() / "roaming");
    // An ordinary file takes the name of a folder on the path, so nothing can be created below it.
    // This does not depend on the permissions of the user who runs the test.
    std::ofstream(store.root() / "roaming" / "Ruxo") << "a file where a folder belongs";
    auto p = database_path();
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().message(), "Failed to create config directory");
}

// The error of the key derivation comes out of open() with its text unchanged, and the numeric
// code appears only in the line printed to the console.
TEST(DatabaseOpen, WithoutAMachineIdentifierFailsWithTheKeyDerivationError) {
    CapturingConsole console;
    ScopedConsole scoped(console);
    TempStore store(StoreOptions{.open_database = false, .machine_guid = std::nullopt});
    auto h = store.open();
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error().message(), "Failed to open Cryptography registry key") << h.error().full();
    EXPECT_EQ(console.err_text(), "Failed to open Cryptography registry key, error: 2\n");
}

TEST(DatabaseOpen, AFileThatIsNotADatabaseFailsInitialisation) {
    TempStore store(StoreOptions{.open_database = false});
    std::filesystem::create_directories(store.config_dir());
    // SQLite does not examine the content when it opens a file, only when a statement first needs
    // it. The failure therefore appears at the journal mode, with SQLite's own text as the root
    // cause.
    std::ofstream(store.db_file(), std::ios::binary) << std::string(4096, 'x');
    auto h = store.open();
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error().message(), "Failed to set journal mode");
    EXPECT_EQ(h.error().root(), "file is not a database");
}

using DatabaseDeathTest = ::testing::Test;

void open_program_store_without_machine_identifier() {
    TempStore store(StoreOptions{.open_database = false, .machine_guid = std::nullopt});
    (void)open_program_database();
    // This is reached only if opening returns. The exit code 0 then differs from the expected 1,
    // so the test fails.
    std::exit(0);
}

TEST_F(DatabaseDeathTest, AProgramStoreWithoutAMachineIdentifierEndsTheProcessWithTheCriticalLine) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The function runs in a child process, so its exit does not end the test program. Both the
    // exit code and the text on standard error have to match.
    EXPECT_EXIT(open_program_store_without_machine_identifier(), ::testing::ExitedWithCode(1),
                "CRITICAL: Failed to initialize database: Failed to open Cryptography registry key");
}

TEST(ProgramStore, OpensAnInitialisedStoreAtTheConfigurationFolder) {
    TempStore store(StoreOptions{.open_database = false});
    ASSERT_FALSE(std::filesystem::exists(store.db_file()));
    // The file did not exist before this call, so the store found below was created and
    // initialised by it.
    const DatabaseHandle program = open_program_database();
    ASSERT_TRUE(program);
    EXPECT_TRUE(std::filesystem::exists(store.db_file()));
    auto conn = lock_database(program);
    ASSERT_TRUE(conn.ok()) << conn.error().full();
    // The first star takes the locked connection out of the Result, and the second reaches the
    // connection it guards.
    auto enabled = get_setting(**conn, "enabled");
    ASSERT_TRUE(enabled.ok()) << enabled.error().full();
    EXPECT_EQ(*enabled, std::optional<std::string>("true"));
}

// The functions that take the handle lock it themselves, so each must pass on the same lock error.
// The poison is set once and never cleared, which also shows that a refused call does not lift it.
TEST_F(StoreTest, APoisonedLockFailsEveryOperationWithTheDatabaseLockText) {
    const std::string expected = std::string("Failed to acquire database lock: ") + kPoisonedLockText;
    store.handle->poison_for_testing();
    auto locked = lock_database(store.handle);
    ASSERT_FALSE(locked.ok());
    EXPECT_EQ(locked.error().message(), expected);

    auto has = has_pin(store.handle);
    ASSERT_FALSE(has.ok());
    EXPECT_EQ(has.error().message(), expected);
    auto set = set_pin(store.handle, "1234");
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().message(), expected);
    auto verify = verify_pin(store.handle, "1234");
    ASSERT_FALSE(verify.ok());
    EXPECT_EQ(verify.error().message(), expected);
    auto sync = is_cloud_sync_available(store.handle);
    ASSERT_FALSE(sync.ok());
    EXPECT_EQ(sync.error().message(), expected);
}

// The guard is destroyed while the exception unwinds, and that is what poisons the lock. Leaving
// the scope normally, as the other tests do, only releases it.
TEST_F(StoreTest, AHolderThatUnwindsByExceptionPoisonsTheLock) {
    try {
        auto c = store.lock();
        throw std::runtime_error("failed while holding the lock");
    } catch (const std::runtime_error&) {
    }
    auto locked = lock_database(store.handle);
    ASSERT_FALSE(locked.ok());
    EXPECT_EQ(locked.error().message().rfind("Failed to acquire database lock: ", 0), 0u);
}

TEST_F(StoreTest, ReadColumnInfoYieldsEachColumnThenNone) {
    auto c = store.lock();
    auto stmt = c->prepare("PRAGMA table_info(settings)");
    ASSERT_TRUE(stmt.ok());
    std::vector<std::pair<std::string, std::string>> seen;
    for (;;) {
        // Each call steps the statement once. It gives an error, a column, or an empty optional
        // when the rows are used up, so success alone does not mean there is a column to read.
        auto col = read_column_info(*stmt);
        ASSERT_TRUE(col.ok()) << col.error().full();
        if (!*col) break;
        seen.emplace_back((*col)->name, (*col)->declared_type);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                        {"key", "TEXT"}, {"value", "TEXT"}, {"updated_at", "INTEGER"}}));
}

TEST_F(StoreTest, ReadColumnInfoFailsWhenNameOrTypeIsNotText) {
    auto c = store.lock();
    // In a table_info row the name is at index 1 and the type at index 2. Here the name is the
    // integer 1 and the type is proper text, so the name is what makes the read fail.
    auto stmt = c->prepare("SELECT 0, 1, 'TEXT'");
    ASSERT_TRUE(stmt.ok());
    EXPECT_FALSE(read_column_info(*stmt).ok());
}

// --- transactions

Result<std::optional<std::string>> setting(LockedConnection& c, const char* key) { return get_setting(*c, key); }

TEST_F(StoreTest, ACommittedTransactionKeepsItsWork) {
    auto c = store.lock();
    {
        auto tx = Transaction::begin(*c);
        ASSERT_TRUE(tx.ok());
        ASSERT_TRUE(set_setting(*c, "k", "v").ok());
        ASSERT_TRUE(tx->commit().ok());
        // The first commit has ended the transaction, so a second one reports an error. The checks
        // after the block show that neither this nor the destructor undoes the committed work.
        EXPECT_FALSE(tx->commit().ok());
    }
    EXPECT_TRUE(c->autocommit());
    EXPECT_EQ(setting(c, "k")->value_or("<none>"), "v");
}

// The setting is written successfully and only the missing commit undoes it, when tx goes out of
// scope. Returning early from a function therefore leaves nothing behind.
TEST_F(StoreTest, ATransactionDroppedWithoutCommitIsRolledBack) {
    auto c = store.lock();
    {
        auto tx = Transaction::begin(*c);
        ASSERT_TRUE(tx.ok());
        ASSERT_TRUE(set_setting(*c, "k", "v").ok());
    }
    EXPECT_TRUE(c->autocommit());
    EXPECT_FALSE(setting(c, "k")->has_value());
}

// The first inner transaction is dropped and takes only its own setting with it, while "outer",
// written before it, stays. The second commits, but its work becomes final only with the outer
// commit.
TEST_F(StoreTest, ATransactionInsideAnotherUndoesOnlyItsOwnWorkAndTheOuterOneDecides) {
    auto c = store.lock();
    {
        auto outer = Transaction::begin(*c);
        ASSERT_TRUE(outer.ok());
        ASSERT_TRUE(set_setting(*c, "outer", "1").ok());
        {
            auto inner = Transaction::begin(*c);
            ASSERT_TRUE(inner.ok()) << inner.error().full();
            ASSERT_TRUE(set_setting(*c, "dropped", "1").ok());
        }
        {
            auto inner = Transaction::begin(*c);
            ASSERT_TRUE(inner.ok());
            ASSERT_TRUE(set_setting(*c, "kept", "1").ok());
            ASSERT_TRUE(inner->commit().ok());
        }
        // The inner commit must not end the outer transaction, so SQLite is still out of
        // autocommit mode here.
        EXPECT_FALSE(c->autocommit());
        ASSERT_TRUE(outer->commit().ok());
    }
    EXPECT_TRUE(setting(c, "outer")->has_value());
    EXPECT_TRUE(setting(c, "kept")->has_value());
    EXPECT_FALSE(setting(c, "dropped")->has_value());

    {
        auto outer = Transaction::begin(*c);
        ASSERT_TRUE(outer.ok());
        auto inner = Transaction::begin(*c);
        ASSERT_TRUE(inner.ok());
        ASSERT_TRUE(set_setting(*c, "inner_of_dropped_outer", "1").ok());
        // The inner commit succeeds, yet the outer transaction is never committed. At the end of
        // the block inner is destroyed before outer, and the rollback of outer removes the setting
        // as well.
        ASSERT_TRUE(inner->commit().ok());
    }
    EXPECT_FALSE(setting(c, "inner_of_dropped_outer")->has_value());
}

}  // namespace
}  // namespace qv
