// The triggers editor's save (only the rows it changed) and the forgotten-PIN reset, each in one
// transaction on the caller's locked connection.
#include <utility>

#include "core/clock.h"
#include "store/database.h"
#include "store/encryption.h"

namespace qv {

namespace {

struct StoredRow {
    std::optional<std::int64_t> id;  // none: inserted with a new id
    std::int64_t created_at = 0;
    Bytes data;
    bool is_sensitive = false;
    std::int64_t format = 0;
};

// The parts of a stored row that a rewrite keeps; none when no row has that id and trigger.
Result<std::optional<StoredRow>> read_stored_row(Connection& conn, const StoredMappingKey& key) {
    auto stmt = conn.prepare(
        "SELECT created_at, replacement_data, is_sensitive, replacement_type FROM mappings WHERE id = ? AND "
        "trigger = ?");
    if (!stmt) return std::move(stmt).error();
    QV_TRY_STATUS(stmt->bind_int64(1, key.id));
    QV_TRY_STATUS(stmt->bind_text(2, key.trigger));
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return std::optional<StoredRow>();
    StoredRow stored;
    stored.id = key.id;
    if (auto created = stmt->column_optional_int64(0); created && *created) stored.created_at = **created;
    auto data = stmt->column_bytes(1);
    if (!data) return std::move(data).error();
    stored.data = std::move(*data);
    auto sensitive = stmt->column_int32(2);
    if (!sensitive) return std::move(sensitive).error();
    stored.is_sensitive = *sensitive == 1;
    if (auto format = stmt->column_int64(3)) stored.format = *format;
    return std::optional<StoredRow>(std::move(stored));
}

Status delete_row(Connection& conn, const StoredMappingKey& key) {
    auto stmt = conn.prepare("DELETE FROM mappings WHERE id = ? AND trigger = ?");
    if (!stmt) return std::move(stmt).error();
    QV_TRY_STATUS(stmt->bind_int64(1, key.id));
    QV_TRY_STATUS(stmt->bind_text(2, key.trigger));
    return stmt->run();
}

}  // namespace

Status save_mapping_changes(Connection& conn, const std::vector<StoredMappingKey>& deleted,
                            const std::vector<EditedMapping>& edited, bool list_emptied) {
    // The key source of sensitive rows: the stored sign-in's user id. A read error counts as none.
    std::optional<std::string> uid;
    if (auto token = get_auth_token(conn); token && token->has_value()) uid = (*token)->uid;

    // Everything that can fail without touching the table is done first.
    std::vector<Bytes> sealed(edited.size());
    for (std::size_t i = 0; i < edited.size(); ++i) {
        const EditedMapping& row = edited[i];
        if (row.keep_stored_replacement || !row.is_sensitive) continue;
        if (!uid) return Error("Cannot encrypt sensitive trigger '" + row.trigger + "': User not authenticated");
        auto data = encrypt_with_user_key(*uid, row.replacement.view());
        if (!data)
            return Error("Failed to encrypt sensitive data for trigger '" + row.trigger + "': " +
                         data.error().message());
        sealed[i] = std::move(*data);
    }

    auto tx = Transaction::begin(conn);
    if (!tx) return std::move(tx).error();
    for (const StoredMappingKey& key : deleted)
        if (auto d = delete_row(conn, key); !d) return std::move(d).error().context("Failed to delete mapping");

    // Every edited row is removed before any is written back, so two rows that swap triggers do not
    // collide on the unique trigger column half-way.
    const std::int64_t now = clock().unix_now();
    std::vector<StoredRow> before(edited.size());
    for (std::size_t i = 0; i < edited.size(); ++i) {
        auto stored = read_stored_row(conn, edited[i].stored);
        if (!stored) return std::move(stored).error().context("Failed to read mapping");
        if (*stored) {
            before[i] = std::move(**stored);
            if (auto d = delete_row(conn, edited[i].stored); !d)
                return std::move(d).error().context("Failed to update mapping");
        } else if (edited[i].keep_stored_replacement) {
            return Error("Trigger '" + edited[i].trigger + "' is no longer stored; its replacement cannot be kept");
        } else {
            before[i].created_at = now;  // removed meanwhile (by a sync): the edit stores it again
        }
    }

    for (std::size_t i = 0; i < edited.size(); ++i) {
        const EditedMapping& row = edited[i];
        const StoredRow& old = before[i];
        ByteView data;
        bool sensitive = row.is_sensitive;
        std::int64_t format = row.replacement_format;
        if (row.keep_stored_replacement) {
            data = old.data;
            sensitive = old.is_sensitive;
            format = old.format;
        } else if (row.is_sensitive) {
            data = sealed[i];
        } else {
            data = as_bytes(row.replacement.view());
        }
        auto write = [&]() -> Status {
            auto stmt = conn.prepare(
                "INSERT INTO mappings (id, trigger, replacement_type, replacement_data, is_sensitive, created_at, "
                "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
            if (!stmt) return std::move(stmt).error();
            QV_TRY_STATUS(old.id ? stmt->bind_int64(1, *old.id) : stmt->bind_null(1));
            QV_TRY_STATUS(stmt->bind_text(2, row.trigger));
            QV_TRY_STATUS(stmt->bind_int64(3, format));
            QV_TRY_STATUS(stmt->bind_blob(4, data));
            QV_TRY_STATUS(stmt->bind_int64(5, sensitive ? 1 : 0));
            QV_TRY_STATUS(stmt->bind_int64(6, old.created_at));
            QV_TRY_STATUS(stmt->bind_int64(7, now));
            return stmt->run();
        };
        if (auto w = write(); !w)
            return std::move(w).error().context("Failed to save trigger '" + row.trigger + "'");
    }

    if (list_emptied)
        QV_TRY_STATUS(conn.execute("DELETE FROM settings WHERE key = 'sample_triggers_initialized'"));
    return tx->commit();
}

Status reset_pin_deleting_sensitive(Connection& conn, const PinRecord& new_pin) {
    auto tx = Transaction::begin(conn);
    if (!tx) return std::move(tx).error();
    if (auto d = conn.execute("DELETE FROM mappings WHERE is_sensitive = 1"); !d)
        return std::move(d).error().context("Failed to delete sensitive mappings");
    // The PIN's own transaction becomes a savepoint of this one: its failure undoes the deletion too.
    QV_TRY_STATUS(store_pin_record(conn, new_pin));
    return tx->commit();
}

Status reset_pin_deleting_sensitive(Connection& conn, std::string_view new_pin) {
    auto record = make_pin_record(new_pin);
    if (!record) return std::move(record).error();
    return reset_pin_deleting_sensitive(conn, *record);
}

Status reset_pin_deleting_sensitive(const DatabaseHandle& database, std::string_view new_pin) {
    auto record = make_pin_record(new_pin);
    if (!record) return std::move(record).error();
    auto conn = lock_database(database);
    if (!conn) return std::move(conn).error();
    return reset_pin_deleting_sensitive(**conn, *record);
}

}  // namespace qv
