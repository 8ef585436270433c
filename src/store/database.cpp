// The process-wide connection, its initialisation (schema, column migrations, default settings),
// transactions and the settings table. Trigger, sign-in and PIN records live in database_*.cpp.
#include "store/database.h"

#include <atomic>
#include <charconv>

#include <cstdlib>
#include <system_error>
#include <utility>

#include "core/clock.h"
#include "core/console.h"
#include "core/utf.h"
#include "store/encryption.h"
#include "store/user_folders.h"

namespace qv {

namespace {
// Set by the shell before the database is first used, in a run started to open the editor directly.
std::atomic<bool> g_editor_run{false};
}  // namespace

// Relaxed ordering is enough because the flag stands alone and publishes no other data.
// initialise() reads it once, near its end, so a call made after a store was opened changes
// nothing for that store.
void set_editor_run(bool editor_run) noexcept { g_editor_run.store(editor_run, std::memory_order_relaxed); }


namespace {

// Five seconds: how long a statement waits for a lock held by another connection before it fails
// as busy.
constexpr int kBusyTimeoutMs = 5000;

// UNIQUE on trigger is what makes a plain insert of an existing trigger fail. The id has no
// AUTOINCREMENT, so SQLite may hand a deleted row's id to a later one, which is why
// StoredMappingKey pairs the id with the trigger.
constexpr const char* kCreateMappings =
    "CREATE TABLE IF NOT EXISTS mappings ("
    "id INTEGER PRIMARY KEY, "
    "trigger TEXT NOT NULL UNIQUE, "
    "replacement_type INTEGER DEFAULT 0, "
    "replacement_data BLOB NOT NULL, "
    "is_sensitive INTEGER DEFAULT 0, "
    "created_at INTEGER, "
    "updated_at INTEGER)";

// The primary key on key is what INSERT OR IGNORE and INSERT OR REPLACE below conflict on, so a
// key has at most one row.
constexpr const char* kCreateSettings =
    "CREATE TABLE IF NOT EXISTS settings ("
    "key TEXT PRIMARY KEY, "
    "value TEXT NOT NULL, "
    "updated_at INTEGER)";

constexpr const char* kCreatePinAuth =
    "CREATE TABLE IF NOT EXISTS pin_auth ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "pin_hash BLOB NOT NULL, "
    "salt BLOB NOT NULL, "
    "created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')), "
    "updated_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')))";

// Nothing in the schema limits this table to one row; store_auth_token keeps it so by deleting
// before it inserts. A column added here must also get an ALTER TABLE step in initialise(), or
// stores created earlier will lack it.
constexpr const char* kCreateAuthTokens =
    "CREATE TABLE IF NOT EXISTS auth_tokens ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "id_token TEXT NOT NULL, "
    "refresh_token TEXT NOT NULL DEFAULT '', "
    "email TEXT NOT NULL, "
    "uid TEXT NOT NULL, "
    "expires_at INTEGER NOT NULL, "
    "hardware_id TEXT NOT NULL, "
    "last_validation_at INTEGER, "
    "last_refresh_at INTEGER, "
    "created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')), "
    "updated_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')))";

// Success is judged by the error code alone, because create_directories returns false without an
// error when the folder already exists.
Status create_folder_chain(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return Error(ec.message());
    return {};
}

// Runs one fixed statement, adding `failure` as the context of its error.
Status exec(Connection& conn, const char* sql, const char* failure) {
    return conn.execute(sql).context(failure);
}

// The statement's first parameter must be the time. Errors leave here without context, so the
// caller adds its own.
Status exec_with_time(Connection& conn, const char* sql, std::int64_t now) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::move(stmt).error();
    QV_TRY_STATUS(stmt->bind_int64(1, now));
    return stmt->run();
}

// Every column name of `table` ("PRAGMA table_info(...)"; the table name is one of ours, never data).
Result<std::vector<ColumnInfo>> table_columns(Connection& conn, const char* pragma) {
    auto stmt = conn.prepare(pragma);
    if (!stmt) return std::move(stmt).error();
    std::vector<ColumnInfo> columns;
    for (;;) {
        auto col = read_column_info(*stmt);
        if (!col) return std::move(col).error().context("Failed to get table info");
        // Two layers are unwrapped: the Result says whether the step worked, the optional inside
        // it whether there was a row. An empty optional is the normal end of the loop.
        if (!*col) break;
        columns.push_back(std::move(**col));
    }
    return columns;
}

// The comparison is exact, although SQLite ignores case in column names, so pass the name spelled
// as in the CREATE TABLE text.
bool has_column(const std::vector<ColumnInfo>& columns, std::string_view name) {
    for (const auto& c : columns)
        if (c.name == name) return true;
    return false;
}

// Runs at every open, so each step must be harmless when repeated: tables are created only if
// absent, columns added only if missing, defaults inserted only for absent keys. No transaction
// surrounds the steps; after a failure the earlier ones stay, and the next open carries on from
// there.
Status initialise(Connection& conn) {
    // A start-up condition: a machine whose key cannot be derived could not open its stored sign-in.
    // The key itself is not kept.
    {
        auto key = derive_machine_key();
        if (!key) return std::move(key).error();
        secure_wipe(key->data(), key->size());
    }
    // Set ahead of the statements below, so that they already wait for a lock instead of failing
    // at once.
    QV_TRY_STATUS(conn.set_busy_timeout(kBusyTimeoutMs));
    {
        auto stmt = conn.prepare("PRAGMA journal_mode = WAL");
        if (!stmt) return std::move(stmt).error().context("Failed to set journal mode");
        auto row = stmt->step();
        if (!row) return std::move(row).error().context("Failed to set journal mode");
        if (!*row) return Error("no result row").context("Failed to set journal mode");
        auto mode = stmt->column_text(0);
        if (!mode) return std::move(mode).error().context("Failed to set journal mode");
    }
    // SQLite keeps this switch per connection, not in the file, so it has to be set at every open.
    // It has no effect inside a transaction.
    QV_TRY_STATUS(exec(conn, "PRAGMA foreign_keys = ON", "Failed to enable foreign keys"));

    QV_TRY_STATUS(exec(conn, kCreateMappings, "Failed to create mappings table"));
    QV_TRY_STATUS(exec(conn, kCreateSettings, "Failed to create settings table"));
    QV_TRY_STATUS(exec(conn, kCreatePinAuth, "Failed to create pin_auth table"));
    QV_TRY_STATUS(exec(conn, kCreateAuthTokens, "Failed to create auth_tokens table"));

    {
        // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so an older one gains its
        // missing column here. This must follow the table creation, since ALTER TABLE needs the
        // table to exist.
        auto columns = table_columns(conn, "PRAGMA table_info(mappings)");
        if (!columns) return std::move(columns).error();
        if (!has_column(*columns, "replacement_type"))
            QV_TRY_STATUS(exec(conn, "ALTER TABLE mappings ADD COLUMN replacement_type INTEGER DEFAULT 0",
                               "Failed to add replacement_type column"));
    }
    {
        auto columns = table_columns(conn, "PRAGMA table_info(auth_tokens)");
        if (!columns) return std::move(columns).error();
        // SQLite adds a NOT NULL column only with a non-null default, so the DEFAULT clause cannot
        // be dropped.
        if (!has_column(*columns, "refresh_token"))
            QV_TRY_STATUS(exec(conn, "ALTER TABLE auth_tokens ADD COLUMN refresh_token TEXT NOT NULL DEFAULT ''",
                               "Failed to add refresh_token column"));
        // This column and last_refresh_at are nullable: rows already present read as NULL, which
        // the sign-in code turns into an empty optional.
        if (!has_column(*columns, "last_validation_at"))
            QV_TRY_STATUS(exec(conn, "ALTER TABLE auth_tokens ADD COLUMN last_validation_at INTEGER",
                               "Failed to add last_validation_at column"));
        if (!has_column(*columns, "last_refresh_at"))
            QV_TRY_STATUS(exec(conn, "ALTER TABLE auth_tokens ADD COLUMN last_refresh_at INTEGER",
                               "Failed to add last_refresh_at column"));
    }

    const std::int64_t now = clock().unix_now();
    // OR IGNORE protects stored choices: if 'enabled' already holds 'false', the insert is skipped
    // and both the value and its updated_at stay.
    QV_TRY_STATUS(exec_with_time(conn,
                                 "INSERT OR IGNORE INTO settings (key, value, updated_at) VALUES ('enabled', 'true', ?)",
                                 now)
                      .context("Failed to insert enabled setting"));
    QV_TRY_STATUS(
        exec_with_time(conn, "INSERT OR IGNORE INTO settings (key, value, updated_at) VALUES ('show_popup', 'true', ?)",
                       now)
            .context("Failed to insert show_popup setting"));
    // Written only when the key is absent, so a store that already has a version row keeps its old
    // value.
    QV_TRY_STATUS(exec_with_time(conn,
                                 "INSERT OR IGNORE INTO settings (key, value, updated_at) VALUES ('version', '2', ?)",
                                 now)
                      .context("Failed to insert version setting"));

    // The export reminder is shown again in every run, except in a run started to open the editor
    // directly (which is the run that shows it). A failure here costs only a reminder.
    if (!g_editor_run.load(std::memory_order_relaxed)) {
        (void)exec_with_time(
            conn, "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES ('export_reminder_shown', 'false', ?)",
            clock().unix_now());
    }
    return {};
}

// Being noreturn lets open_program_database() use its results straight after the check. std::exit
// does not unwind the stack, so destructors of the callers' local objects do not run.
[[noreturn]] void fail_initialisation(const Error& error) {
    console().err("CRITICAL: Failed to initialize database: " + error.message() + "\n");
    console().err("Failed to initialize database: " + error.message() + "\n");
    std::exit(1);
}

}  // namespace

// ---------------------------------------------------------------- connection

Result<std::filesystem::path> database_path() {
    auto folder = config_dir();
    if (!folder) return std::move(folder).error();
    return *folder / "config.db";
}

Result<DatabaseHandle> open_database_at(const std::filesystem::path& file) {
    // A bare file name such as "config.db" has an empty parent path, for which there is no folder
    // to create.
    if (file.has_parent_path())
        QV_TRY_STATUS(create_folder_chain(file.parent_path()).context("Failed to create database directory"));
    auto conn = Connection::open(file);
    if (!conn) return std::move(conn).error().context("Failed to open database");
    QV_TRY_STATUS(initialise(*conn));
    // The connection is wrapped for sharing only after initialise() succeeds, so no caller
    // receives a handle to a half-prepared store.
    return std::make_shared<Guarded<Connection>>(std::move(*conn));
}

DatabaseHandle open_program_database() {
    auto path = database_path();
    if (!path) fail_initialisation(path.error());
    auto handle = open_database_at(*path);
    if (!handle) fail_initialisation(handle.error());
    return std::move(*handle);
}

// The handle must not be null, as it is dereferenced unchecked. Callers unwrap twice, first the
// Result and then the lock, hence `**conn`.
Result<LockedConnection> lock_database(const DatabaseHandle& handle) {
    auto locked = handle->lock();
    if (!locked) return Error("Failed to acquire database lock: " + locked.error().message());
    return std::move(*locked);
}

Result<std::optional<ColumnInfo>> read_column_info(sqlite::Statement& rows) {
    auto row = rows.step();
    if (!row) return std::move(row).error();
    if (!*row) return std::optional<ColumnInfo>();
    // In a table_info row, column 0 is the position, 1 the name and 2 the declared type.
    auto name = rows.column_text(1);
    if (!name) return std::move(name).error();
    auto type = rows.column_text(2);
    if (!type) return std::move(type).error();
    return std::optional<ColumnInfo>(ColumnInfo{std::move(*name), std::move(*type)});
}

// ---------------------------------------------------------------- transactions

Result<Transaction> Transaction::begin(Connection& conn) {
    // SQLite leaves autocommit mode while a transaction is open, and a second BEGIN would fail
    // there, so inner work uses a savepoint. Deeper levels share one name; SQLite resolves it to
    // the most recent savepoint, so transactions must finish innermost first.
    const bool nested = !conn.autocommit();
    auto st = conn.execute(nested ? "SAVEPOINT qv_nested" : "BEGIN IMMEDIATE");
    if (!st) return std::move(st).error().context("Failed to begin transaction");
    // Only a pointer is kept, so the connection must outlive the transaction.
    return Transaction(&conn, nested);
}

// Emptying the source matters: its destructor then returns early instead of rolling back work that
// now belongs to the new object.
Transaction::Transaction(Transaction&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)), nested_(o.nested_) {}

Status Transaction::commit() {
    if (!conn_) return Error("Transaction already finished");
    // On failure conn_ stays set, so the caller may try commit() again, and otherwise the
    // destructor rolls back.
    auto st = conn_->execute(nested_ ? "RELEASE qv_nested" : "COMMIT");
    if (!st) return std::move(st).error().context("Failed to commit transaction");
    conn_ = nullptr;
    return {};
}

Transaction::~Transaction() {
    if (!conn_) return;
    // ROLLBACK TO undoes the work but leaves the savepoint open, so RELEASE must follow to remove
    // it. Errors are dropped because a destructor has no way to return them.
    if (nested_) {
        (void)conn_->execute("ROLLBACK TO qv_nested");
        (void)conn_->execute("RELEASE qv_nested");
    } else if (!conn_->autocommit()) {
        // SQLite may already have rolled back on its own after some errors (a full disk).
        (void)conn_->execute("ROLLBACK");
    }
}

// ---------------------------------------------------------------- settings

Result<std::optional<std::string>> get_setting(Connection& conn, std::string_view key) {
    // The outcomes stay distinct: an error for a failed query or unreadable value, an empty
    // optional for no row, otherwise the text.
    auto stmt = conn.prepare("SELECT value FROM settings WHERE key = ?");
    if (!stmt) return std::move(stmt).error().context("Failed to prepare setting query");
    if (auto b = stmt->bind_text(1, key); !b) return std::move(b).error().context("Failed to execute setting query");
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return std::optional<std::string>();
    auto value = stmt->column_text(0);
    if (!value) return std::move(value).error();
    return std::optional<std::string>(std::move(*value));
}

// "+42" gives 42 and "007" gives 7, while "++5", "12a" and "9223372036854775808" (one above the
// 64-bit maximum) give none.
std::optional<std::int64_t> parse_setting_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // from_chars accepts a leading minus for signed types, so this digit test is what rejects "-5"
    // and "+-5".
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first non-digit without an error, so "12a" is caught only by
    // comparing the stop position with the end.
    if (ec != std::errc() || stop != end) return std::nullopt;
    return value;
}

std::optional<std::int64_t> get_number_setting(Connection& conn, std::string_view key) {
    auto value = get_setting(conn, key);
    // A database error and a missing key look the same from here on; a caller that must tell them
    // apart uses get_setting().
    if (!value || !*value) return std::nullopt;
    return parse_setting_number(**value);
}

Status set_setting(Connection& conn, std::string_view key, std::string_view value) {
    // Every later read of the key would fail on text that is not UTF-8, so it is never written.
    if (!is_valid_utf8(key) || !is_valid_utf8(value))
        return Error("Setting text is not valid UTF-8").context("Failed to set setting");
    // The lambda gathers every early return, so one context call covers prepare, bind and run
    // failures alike; delete_setting() does the same.
    auto run = [&]() -> Status {
        auto stmt = conn.prepare("INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?, ?, ?)");
        if (!stmt) return std::move(stmt).error();
        QV_TRY_STATUS(stmt->bind_text(1, key));
        QV_TRY_STATUS(stmt->bind_text(2, value));
        QV_TRY_STATUS(stmt->bind_int64(3, clock().unix_now()));
        return stmt->run();
    };
    return run().context("Failed to set setting");
}

Status delete_setting(Connection& conn, std::string_view key) {
    auto run = [&]() -> Status {
        auto stmt = conn.prepare("DELETE FROM settings WHERE key = ?");
        if (!stmt) return std::move(stmt).error();
        QV_TRY_STATUS(stmt->bind_text(1, key));
        return stmt->run();
    };
    return run().context("Failed to delete setting");
}

}  // namespace qv
