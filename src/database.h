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
#include "sqlite_db.h"

namespace qv {

using Connection = sqlite::Connection;
using DatabaseHandle = std::shared_ptr<Guarded<Connection>>;
using LockedConnection = Guarded<Connection>::Locked;

// --- connection and schema
DatabaseHandle db_connection();
// Opens and initialises a store at an explicit path (the schema, migrations and default settings of
// the process-wide one); the process-wide handle uses database_path().
Result<DatabaseHandle> open_database_at(const std::filesystem::path& file);
Result<std::filesystem::path> database_path();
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

struct ColumnInfo {
    std::string name;
    std::string declared_type;
};

// --- transactions: rolled back on destruction unless committed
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
    explicit Transaction(Connection* c) : conn_(c) {}
    Connection* conn_;
};

// --- settings
Result<std::optional<std::string>> get_setting(Connection& conn, std::string_view key);
Status set_setting(Connection& conn, std::string_view key, std::string_view value);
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

Result<std::int64_t> insert_mapping(Connection& conn, const MappingRecord& record);
Result<bool> mapping_exists(Connection& conn, std::string_view trigger);
Result<std::vector<MappingRecord>> get_all_mappings(Connection& conn);
Result<bool> has_sensitive_mappings(Connection& conn);
Status import_mappings(Connection& conn, const std::vector<ExportMappingEntry>& entries);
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

Result<std::optional<AuthToken>> get_auth_token(Connection& conn);
Status store_auth_token(Connection& conn, const AuthToken& token);
Status remove_auth_token(Connection& conn);
Result<bool> is_cloud_sync_available(const DatabaseHandle& handle);

// --- PIN record
Result<bool> has_pin(Connection& conn);
Result<bool> has_pin_shared();
Status set_pin(Connection& conn, std::string_view pin);
Status set_pin_shared(std::string_view pin);
Result<bool> verify_pin(std::string_view candidate);

}  // namespace qv
