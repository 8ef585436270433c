// The local store: one SQLite connection behind one lock, its schema and migrations,
// and the record operations on settings, triggers, the stored sign-in and the PIN.
//
// The composition root opens the store once and hands the handle (DatabaseHandle) to every service
// it builds, through its constructor or deps struct; a free function that needs the store takes
// `const DatabaseHandle&`. Record operations take the connection already locked by the caller:
//     Status enable(const DatabaseHandle& database) {
//         auto conn = lock_database(database);   // "Failed to acquire database lock: ..." on failure
//         if (!conn) return std::move(conn).error();
//         auto v = get_setting(**conn, "enabled");
//         ...
//     }
// The lock is not re-entrant: a holder never locks the same handle again.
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

// Tells the store that this run was started to open the triggers editor directly ("--triggers-editor"),
// which is the run that shows the export reminder: its first initialisation then leaves the
// reminder's setting alone instead of resetting it. Call before the database is first used.
void set_editor_run(bool editor_run) noexcept;


using Connection = sqlite::Connection;
using DatabaseHandle = std::shared_ptr<Guarded<Connection>>;
using LockedConnection = Guarded<Connection>::Locked;

// --- connection and schema
// Opens and initialises a store at an explicit path: the schema, migrations and default settings.
Result<DatabaseHandle> open_database_at(const std::filesystem::path& file);
// The program's store, for the composition root, which opens it once and hands the handle to
// everything it builds: open_database_at(database_path()). A store that cannot be opened is fatal:
// prints "CRITICAL: Failed to initialize database: <message>" and ends the process with status 1.
DatabaseHandle open_program_database();
// The configuration folder (created with its parents when missing) joined with "config.db".
Result<std::filesystem::path> database_path();
// Takes the handle's lock; a lock whose previous holder failed gives
// "Failed to acquire database lock: <lock error>".
Result<LockedConnection> lock_database(const DatabaseHandle& handle);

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
// How a setting holding a whole number is read everywhere: decimal digits with an optional leading
// '+', nothing else (no sign of minus, no spaces, no fraction), within 64 bits.
std::optional<std::int64_t> parse_setting_number(std::string_view text);
// The setting read as parse_setting_number reads it; a missing key, an unreadable row or a value
// that is not such a number is none.
std::optional<std::int64_t> get_number_setting(Connection& conn, std::string_view key);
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

// --- PIN record (a salted PBKDF2 hash; the store accepts any text as a PIN)
// The forms that take a handle (and verify_pin) lock it themselves: never call
// them while holding the database lock. They stretch the PIN (100,000 rounds) without the lock held,
// so the store stays free for everyone else meanwhile; the lock is held only to read or write the row.
Result<bool> has_pin(Connection& conn);
Result<bool> has_pin(const DatabaseHandle& database);
// A PIN as it is stored: a fresh random salt and the PIN's stretched hash. Making one costs the full
// key stretching; make it before taking the database lock.
struct PinRecord {
    Bytes hash;
    Bytes salt;
};
// Fails only when no random salt can be drawn ("Failed to generate PIN salt").
Result<PinRecord> make_pin_record(std::string_view pin);
// Replaces the PIN record in one transaction (a failure leaves the previous PIN in force).
Status store_pin_record(Connection& conn, const PinRecord& record);
// make_pin_record and store_pin_record in one: stretches while the caller holds the lock.
Status set_pin(Connection& conn, std::string_view pin);
Status set_pin(const DatabaseHandle& database, std::string_view pin);
// True when the candidate matches; an error ("Failed to get PIN data") when no PIN is set.
Result<bool> verify_pin(const DatabaseHandle& database, std::string_view candidate);

}  // namespace qv

// --- the triggers editor's save and the PIN reset (store/database_editor.cpp)
namespace qv {

// A stored row as the editor loaded it: its id and its trigger at that time. The pair guards against
// an id that was freed and reused (by a sync) while the editor was open.
struct StoredMappingKey {
    std::int64_t id = 0;
    std::string trigger;
};

// One row the editor changed since it was loaded; `stored` names the row it replaces.
struct EditedMapping {
    StoredMappingKey stored;
    std::string trigger;
    // The plain replacement; sealed with the signed-in account's key when `is_sensitive`.
    SecretString replacement;
    bool is_sensitive = false;
    std::uint8_t replacement_format = 0;
    // Keep the row's stored replacement bytes and sensitive flag (its replacement could not be
    // opened for the editor, so the editor never held it); only the trigger changes.
    bool keep_stored_replacement = false;
};

// Writes only what the editor changed, in one transaction: the deleted rows are removed, each edited
// row is rewritten under its id (its created_at kept, updated_at now; a row that is no longer stored
// under that id and trigger is inserted afresh), and, when
// `list_emptied`, the setting `sample_triggers_initialized` is deleted. Rows not named are not
// touched, so their updated_at does not move. A sensitive row needs the stored sign-in: without it
// the save fails with "Cannot encrypt sensitive trigger '<trigger>': User not authenticated". Any
// failure rolls everything back. The caller holds the database lock.
Status save_mapping_changes(Connection& conn, const std::vector<StoredMappingKey>& deleted,
                            const std::vector<EditedMapping>& edited, bool list_emptied);

// Forgotten-PIN reset: deletes every sensitive trigger and stores the new PIN in one transaction, so
// either both happen or neither. Errors: "Failed to delete sensitive mappings" or the PIN's own
// ("Failed to insert PIN", ...). The caller holds the database lock.
Status reset_pin_deleting_sensitive(Connection& conn, const PinRecord& new_pin);
Status reset_pin_deleting_sensitive(Connection& conn, std::string_view new_pin);
// The same on a handle, taking its lock ("Failed to acquire database lock: ...")
// after stretching the PIN.
Status reset_pin_deleting_sensitive(const DatabaseHandle& database, std::string_view new_pin);

// --- sign-in generation and the sign-out reset
// The sign-in generation is a process-wide counter that moves on every time the stored sign-in
// changes hands: a new session stored, the sign-in removed, the store reset by a sign-out. A worker
// that read the sign-in, went to the network and now wants to write what it got (a refreshed token,
// cloud triggers) captures the generation before it leaves the lock and writes only when, under the
// lock again, the generation is still the same. The caller holds the database lock for both calls.
std::uint64_t sign_in_generation(Connection& conn);
void advance_sign_in_generation(Connection& conn);

// Stores a sign-in completed just now. When the stored row belongs to another user, or can no longer
// be opened, it is replaced by a new session (the new record's own created_at); the same user keeps
// the stored session start. Advances the generation. One transaction: a failure leaves the previous
// row whole.
Status store_new_sign_in(Connection& conn, const AuthToken& token);
// Removes the stored sign-in and advances the generation ("Failed to remove auth token").
Status remove_sign_in(Connection& conn);

// Puts the store back into the state of a new installation for a sign-out, in one transaction: every
// trigger, the stored sign-in and the PIN are deleted and the sync, backup and update bookkeeping is
// reset (see database_sign_out.cpp for the list). All or nothing: the first failing step rolls the
// whole reset back and its text names the step. Advances the generation when it commits.
Status reset_store_for_sign_out(Connection& conn);

}  // namespace qv

// --- cloud sync bookkeeping (database_sync.cpp)
namespace qv {

// One trigger this device had in step with the cloud at its last successful sync: the cloud
// document's edit time and the local row's edit time then (whole Unix seconds). Kept per user id,
// so a deletion on one side propagates only for triggers both sides once held.
struct SyncSeenEntry {
    std::string trigger;
    std::int64_t cloud_updated_at = 0;
    std::optional<std::int64_t> local_updated_at;
};

Result<std::vector<SyncSeenEntry>> get_sync_seen(Connection& conn, std::string_view user_id);
// Replaces the user's whole set in one transaction.
Status replace_sync_seen(Connection& conn, std::string_view user_id, const std::vector<SyncSeenEntry>& entries);
// Forgets every user's set (the sign-out reset: the device then counts as never synced).
Status clear_sync_seen(Connection& conn);

// The row of one trigger, or none.
Result<std::optional<MappingRecord>> get_mapping(Connection& conn, std::string_view trigger);

// A row written from the cloud: replacement_data holds the text's bytes or the cipher bytes as a
// BLOB, as insert_mapping stores them.
struct CloudMappingWrite {
    std::string trigger;
    std::uint8_t replacement_format = 0;
    Bytes data;
    bool is_sensitive = false;
    std::int64_t updated_at = 0;
};

// Inserts or replaces the row (an existing row keeps its created_at) only while the trigger's row
// is still `expected` (none: no row) as the caller read it; true when written, false when the row
// changed meanwhile and was left alone.
Result<bool> upsert_cloud_mapping_if_unchanged(Connection& conn, const std::optional<MappingRecord>& expected,
                                               const CloudMappingWrite& write);
// Deletes the trigger's row only while it is still `expected`; true when deleted.
Result<bool> delete_mapping_if_unchanged(Connection& conn, const MappingRecord& expected);
// Whether two rows hold the same trigger, content, sensitivity and edit time (ids are not compared).
bool same_mapping_content(const MappingRecord& a, const MappingRecord& b);

}  // namespace qv
