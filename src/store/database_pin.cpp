// The PIN record: the single row of `pin_auth`, a salted PBKDF2 hash of the PIN's UTF-8 bytes.
#include <utility>

#include "store/database.h"
#include "store/encryption.h"
#include "platform/crypto.h"

namespace qv {

namespace {
// Length in bytes of the salt drawn for a new record. verify_pin hashes with whatever salt the row
// holds, so this size matters only when a PIN is set.
constexpr std::size_t kPinSaltSize = 32;
}  // namespace

// COUNT(*) yields a row even for an empty table: 0 gives false, 1 gives true. A missing row is
// therefore an error, not "no PIN", and callers must keep the two apart.
Result<bool> has_pin(Connection& conn) {
    auto run = [&]() -> Result<bool> {
        auto stmt = conn.prepare("SELECT COUNT(*) FROM pin_auth");
        if (!stmt) return std::move(stmt).error();
        auto row = stmt->step();
        if (!row) return std::move(row).error();
        if (!*row) return Error("no result row");
        auto count = stmt->column_int64(0);
        if (!count) return std::move(count).error();
        return *count > 0;
    };
    return run().context("Failed to check PIN setup");
}

Result<bool> has_pin(const DatabaseHandle& database) {
    auto conn = lock_database(database);
    if (!conn) return std::move(conn).error();
    return has_pin(**conn);
}

// Touches no database, so the slow hashing can run before a lock or transaction is taken. Each
// call draws a new salt, so the same PIN set twice gives two different hashes.
Result<PinRecord> make_pin_record(std::string_view pin) {
    auto salt = platform::random_bytes(kPinSaltSize);
    if (!salt) return std::move(salt).error().context("Failed to generate PIN salt");
    Bytes hash = hash_pin(pin, *salt);
    return PinRecord{std::move(hash), std::move(*salt)};
}

// Also runs inside reset_pin_deleting_sensitive's transaction; the new PIN is then final only once
// that outer one commits.
Status store_pin_record(Connection& conn, const PinRecord& record) {
    // Delete and insert together: a failed insert leaves the previous PIN in force, never none.
    auto tx = Transaction::begin(conn);
    if (!tx) return std::move(tx).error();
    // Clearing the whole table keeps it to one row, which verify_pin relies on: its LIMIT 1 has no
    // ORDER BY.
    QV_TRY_STATUS(conn.execute("DELETE FROM pin_auth"));
    auto insert = [&]() -> Status {
        auto stmt = conn.prepare("INSERT INTO pin_auth (pin_hash, salt) VALUES (?, ?)");
        if (!stmt) return std::move(stmt).error();
        QV_TRY_STATUS(stmt->bind_blob(1, record.hash));
        QV_TRY_STATUS(stmt->bind_blob(2, record.salt));
        QV_TRY_STATUS(stmt->run());
        // Committed inside the lambda so that a failed commit gets the same context as a failed
        // insert.
        return tx->commit();
    };
    return insert().context("Failed to insert PIN");
}

Status set_pin(Connection& conn, std::string_view pin) {
    auto record = make_pin_record(pin);
    if (!record) return std::move(record).error();
    return store_pin_record(conn, *record);
}

// Hashes before locking, so other users of the database do not wait for it; the Connection
// overload hashes under its caller's lock.
Status set_pin(const DatabaseHandle& database, std::string_view pin) {
    auto record = make_pin_record(pin);
    if (!record) return std::move(record).error();
    auto conn = lock_database(database);
    if (!conn) return std::move(conn).error();
    return store_pin_record(**conn, *record);
}

// False means a wrong PIN; having no PIN set is an error.
Result<bool> verify_pin(const DatabaseHandle& database, std::string_view candidate) {
    // The row is read under the lock; the stretching runs after it is released.
    auto stored = [&]() -> Result<PinRecord> {
        auto conn = lock_database(database);
        if (!conn) return std::move(conn).error();
        auto read = [&]() -> Result<PinRecord> {
            auto stmt = (*conn)->prepare("SELECT pin_hash, salt FROM pin_auth LIMIT 1");
            if (!stmt) return std::move(stmt).error();
            auto row = stmt->step();
            if (!row) return std::move(row).error();
            if (!*row) return Error("no PIN is set");
            auto hash = stmt->column_blob(0);
            if (!hash) return std::move(hash).error();
            auto salt = stmt->column_blob(1);
            if (!salt) return std::move(salt).error();
            return PinRecord{std::move(*hash), std::move(*salt)};
        };
        return read().context("Failed to get PIN data");
    }();
    if (!stored) return std::move(stored).error();
    Bytes computed = hash_pin(candidate, stored->salt);
    // The comparison time does not show how many leading bytes matched, as an early-exit
    // comparison could.
    return constant_time_equal(computed, stored->hash);
}

}  // namespace qv
