// The local store: one process-wide SQLite connection behind one lock, its schema and migrations,
// and the record operations on settings, triggers, the stored sign-in and the PIN.
//
// Record operations take the connection already locked by the caller:
//     auto db = db_connection();
//     auto conn = lock_database(db);          // "Failed to acquire database lock: ..." on failure
//     if (!conn) return std::move(conn).error();
//     auto v = get_setting(**conn, "enabled");
// The lock is not re-entrant: a holder never calls db_connection() and locks again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/error.h"
#include "core/lock.h"
#include "core/secret.h"
#include "store/sqlite_db.h"

namespace qv {

using Connection = sqlite::Connection;
using DatabaseHandle = std::shared_ptr<Guarded<Connection>>;
using LockedConnection = Guarded<Connection>::Locked;

// --- connection and schema
// The process-wide handle. The first call (from any thread; concurrent first callers wait) opens and
// initialises the store at database_path(); a failure there prints
// "CRITICAL: Failed to initialize database: <message>" and ends the process. Every call returns a
// new reference to the same handle, or the one a test installed with ScopedDatabaseForTesting.
DatabaseHandle db_connection();
// Opens and initialises a store at an explicit path (the schema, migrations and default settings of
// the process-wide one); the process-wide handle uses database_path().
Result<DatabaseHandle> open_database_at(const std::filesystem::path& file);
// The configuration folder (created with its parents when missing) joined with "config.db".
Result<std::filesystem::path> database_path();
// Takes the handle's lock; a lock whose previous holder failed gives
// "Failed to acquire database lock: <lock error>".
Result<LockedConnection> lock_database(const DatabaseHandle& handle);

// Tests: installs a handle as what db_connection() returns, for the life of the object.
class ScopedDatabaseForTesting {
public:
    explicit ScopedDatabaseForTesting(DatabaseHandle handle);
    ~ScopedDatabaseForTesting();
    ScopedDatabaseForTesting(const ScopedDatabaseForTesting&) = delete;
    ScopedDatabaseForTesting& operator=(const ScopedDatabaseForTesting&) = delete;
private:
    DatabaseHandle previous_;
};

// One column of a "PRAGMA table_info(...)" result: its name and declared type.
struct ColumnInfo {
    std::string name;
    std::string declared_type;
};
// Steps the table-info query once: the next column, none after the last row, or an error when
// column 1 or 2 of the row is not text.
Result<std::optional<ColumnInfo>> read_column_info(sqlite::Statement& table_info_rows);

// --- transactions: rolled back on destruction unless committed
// BEGIN IMMEDIATE takes the write lock at once, so a transaction never fails half-way for a
// concurrent writer. Opened while another transaction is already open on the connection (a caller
// that groups several store operations), it becomes a savepoint inside that one: commit() releases
// the savepoint and the outer transaction decides; destruction without commit() undoes only the
// inner work.
class Transaction {
public:
    static Result<Transaction> begin(Connection& conn);
    Status commit();
    ~Transaction();
    Transaction(Transaction&& o) noexcept;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction& operator=(Transaction&&) = delete;
private:
    Transaction(Connection* c, bool nested) : conn_(c), nested_(nested) {}
    Connection* conn_;
    bool nested_ = false;
};

// --- settings (values are text; interpretation is the reader's)
// None when the key was never written.
Result<std::optional<std::string>> get_setting(Connection& conn, std::string_view key);
// Inserts or replaces the value, stamping updated_at with the current time.
Status set_setting(Connection& conn, std::string_view key, std::string_view value);
// Deletes the row; a missing key is success.
Status delete_setting(Connection& conn, std::string_view key);

// --- trigger records
struct MappingRecord {
    std::optional<std::int64_t> id;
    std::string trigger;
    std::uint8_t replacement_format = 0;
    std::optional<std::string> replacement_plaintext;
    std::optional<Bytes> replacement_encrypted;
    bool is_sensitive = false;
    std::optional<std::int64_t> updated_at;
};

// One entry of the trigger export file as read.
struct ExportMappingEntry {
    std::string trigger;
    std::optional<std::string> replacement_plaintext;
    std::optional<std::string> replacement_encrypted;  // lower- or upper-case hexadecimal
    std::uint8_t replacement_format = 0;
    bool is_sensitive = false;
};

// Inserts the record (its id and updated_at are ignored) and returns the new row id. A trigger that
// already exists fails ("Failed to insert mapping") and leaves the table unchanged.
Result<std::int64_t> insert_mapping(Connection& conn, const MappingRecord& record);
// Deletes every trigger. A failure is the database's own error, for the caller to name; inside the
// caller's transaction nothing is gone until it commits.
Status delete_all_mappings(Connection& conn);
// Deletes the "sample_triggers_initialized" setting, which goes whenever the triggers are cleared;
// a missing one is success. A failure is the database's own error.
Status delete_sample_triggers_flag(Connection& conn);
// Exact, case-sensitive comparison.
Result<bool> mapping_exists(Connection& conn, std::string_view trigger);
// Every row, newest created first; any unreadable row fails the whole call ("Failed to parse
// mapping"), never a partial list.
Result<std::vector<MappingRecord>> get_all_mappings(Connection& conn);
Result<bool> has_sensitive_mappings(Connection& conn);
// Inserts the entries in order and stops at the first failure (earlier entries stay unless the
// caller rolls back its own transaction). An entry marked sensitive that carries only plain text is
// sealed with the stored sign-in's account key, and refused when nobody is signed in.
Status import_mappings(Connection& conn, const std::vector<ExportMappingEntry>& entries);
// The plain text of the replacement; a sensitive one is opened with the stored sign-in's account key.
Result<SecretString> decrypt_mapping_replacement(Connection& conn, const MappingRecord& record);

// --- stored sign-in
struct AuthToken {
    SecretString id_token;
    SecretString refresh_token;
    std::string email;
    std::string uid;
    std::int64_t expires_at = 0;
    std::string hardware_id;
    std::optional<std::int64_t> last_validation_at;
    std::optional<std::int64_t> last_refresh_at;
    std::int64_t created_at = 0;
};

// The tokens are stored sealed twice: under the machine key, then under the per-user data protection
// service, written as "dp1:" followed by lower-case hexadecimal. A row holding the older form (the
// machine-key seal alone, as bare hexadecimal) is still read, and is rewritten in the current form by
// the next store_auth_token.
inline constexpr std::string_view kProtectedTokenPrefix = "dp1:";

// None when nobody is signed in; an error when the row cannot be read, decoded or opened.
Result<std::optional<AuthToken>> get_auth_token(Connection& conn);
// Replaces the stored sign-in in one transaction (a failure leaves the previous row whole). A
// present row keeps its created_at, so a refreshed token keeps the start of its session; a present
// row that can no longer be opened counts as absent and is replaced.
Status store_auth_token(Connection& conn, const AuthToken& token);
Status remove_auth_token(Connection& conn);
// Locks the handle itself: never call it while holding the database lock.
Result<bool> is_cloud_sync_available(const DatabaseHandle& handle);

// --- PIN record (a salted PBKDF2 hash; the store accepts any text as a PIN)
// The *_shared forms and verify_pin take the process-wide handle and its lock themselves: never call
// them while holding the database lock. verify_pin holds the lock during the 100,000-round hash.
Result<bool> has_pin(Connection& conn);
Result<bool> has_pin_shared();
// Replaces the PIN record in one transaction (a failure leaves the previous PIN in force).
Status set_pin(Connection& conn, std::string_view pin);
Status set_pin_shared(std::string_view pin);
// True when the candidate matches; an error ("Failed to get PIN data") when no PIN is set.
Result<bool> verify_pin(std::string_view candidate);

}  // namespace qv
