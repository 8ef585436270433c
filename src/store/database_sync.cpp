// The cloud sync's local bookkeeping: the per-user set of triggers last seen in step with the cloud,
// and the compare-and-set writes through which a sync applies cloud rows without overwriting an
// edit made while it ran. Every operation runs under the caller's database lock.
#include "core/clock.h"
#include "store/database.h"

namespace qv {

// database_mappings.cpp: one row of the mappings query.
Result<MappingRecord> read_mapping_row(const sqlite::Statement& row);

namespace {

// Each function that uses sync_seen calls this first, so a database without the table gains it on
// first use. Only local_updated_at may be NULL.
Status ensure_seen_table(Connection& conn) {
    return conn
        .execute("CREATE TABLE IF NOT EXISTS sync_seen ("
                 "user_id TEXT NOT NULL, "
                 "trigger TEXT NOT NULL, "
                 "cloud_updated_at INTEGER NOT NULL, "
                 "local_updated_at INTEGER, "
                 "PRIMARY KEY (user_id, trigger))")
        .context("Failed to create sync_seen table");
}

}  // namespace

// A user with no rows gets an empty vector, not an error. The query has no ORDER BY, so callers
// must not rely on the order of the entries.
Result<std::vector<SyncSeenEntry>> get_sync_seen(Connection& conn, std::string_view user_id) {
    QV_TRY_STATUS(ensure_seen_table(conn));
    auto stmt = conn.prepare("SELECT trigger, cloud_updated_at, local_updated_at FROM sync_seen WHERE user_id = ?");
    if (!stmt) return std::move(stmt).error().context("Failed to read sync state");
    QV_TRY_STATUS(stmt->bind_text(1, user_id).context("Failed to read sync state"));
    std::vector<SyncSeenEntry> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::move(row).error().context("Failed to read sync state");
        if (!*row) break;
        SyncSeenEntry e;
        auto trigger = stmt->column_text(0);
        auto cloud = stmt->column_int64(1);
        auto local = stmt->column_optional_int64(2);
        // One unreadable column fails the whole read instead of yielding a partial set. A NULL
        // local_updated_at passes, because local then holds an empty optional, which is not a
        // failed result.
        if (!trigger || !cloud || !local) return Error("unreadable row").context("Failed to read sync state");
        e.trigger = std::move(*trigger);
        e.cloud_updated_at = *cloud;
        e.local_updated_at = *local;
        out.push_back(std::move(e));
    }
    return out;
}

// Swaps the user's whole set in one transaction, committed only on the last line. An empty list
// just removes the user's rows; other users keep theirs.
Status replace_sync_seen(Connection& conn, std::string_view user_id, const std::vector<SyncSeenEntry>& entries) {
    QV_TRY_STATUS(ensure_seen_table(conn));
    auto tx = Transaction::begin(conn);
    if (!tx) return std::move(tx).error().context("Failed to store sync state");
    {
        auto del = conn.prepare("DELETE FROM sync_seen WHERE user_id = ?");
        if (!del) return std::move(del).error().context("Failed to store sync state");
        QV_TRY_STATUS(del->bind_text(1, user_id));
        QV_TRY_STATUS(del->run().context("Failed to store sync state"));
    }
    // OR REPLACE lets the last of two entries with the same trigger win, where a plain INSERT
    // would break the primary key: cloud_updated_at 10 and then 20 leaves one row with 20.
    auto ins = conn.prepare(
        "INSERT OR REPLACE INTO sync_seen (user_id, trigger, cloud_updated_at, local_updated_at) VALUES (?, ?, ?, ?)");
    if (!ins) return std::move(ins).error().context("Failed to store sync state");
    for (const auto& e : entries) {
        // SQLite refuses new bindings on a statement that was stepped and not reset, so this must
        // precede the binds.
        QV_TRY_STATUS(ins->reset());
        QV_TRY_STATUS(ins->bind_text(1, user_id));
        QV_TRY_STATUS(ins->bind_text(2, e.trigger));
        QV_TRY_STATUS(ins->bind_int64(3, e.cloud_updated_at));
        QV_TRY_STATUS(ins->bind_optional_int64(4, e.local_updated_at));
        QV_TRY_STATUS(ins->run().context("Failed to store sync state"));
    }
    return tx->commit().context("Failed to store sync state");
}

// Empties the set for all users, unlike replace_sync_seen. Without the table, the DELETE could not
// even be prepared.
Status clear_sync_seen(Connection& conn) {
    QV_TRY_STATUS(ensure_seen_table(conn));
    return conn.execute("DELETE FROM sync_seen").context("Failed to clear sync state");
}

// A missing trigger is a success holding an empty optional; errors mean a failed query or an
// unreadable row.
Result<std::optional<MappingRecord>> get_mapping(Connection& conn, std::string_view trigger) {
    // The same reading rules as get_all_mappings, for one row.
    auto stmt = conn.prepare(
        "SELECT id, trigger, replacement_type, replacement_data, is_sensitive, created_at, updated_at "
        "FROM mappings WHERE trigger = ?");
    if (!stmt) return std::move(stmt).error().context("Failed to prepare query");
    QV_TRY_STATUS(stmt->bind_text(1, trigger));
    auto row = stmt->step();
    if (!row) return std::move(row).error().context("Failed to parse mapping");
    if (!*row) return std::optional<MappingRecord>();
    auto rec = read_mapping_row(*stmt);
    if (!rec) return std::move(rec).error().context("Failed to parse mapping");
    return std::optional<MappingRecord>(std::move(*rec));
}

// Decides whether a row is still the one the caller saw. The id and created_at are left out;
// updated_at is in, so an edit that put the same text back at another time still counts as a
// change.
bool same_mapping_content(const MappingRecord& a, const MappingRecord& b) {
    return a.trigger == b.trigger && a.replacement_format == b.replacement_format &&
           a.replacement_plaintext == b.replacement_plaintext && a.replacement_encrypted == b.replacement_encrypted &&
           a.is_sensitive == b.is_sensitive && a.updated_at == b.updated_at;
}

// An empty expected means the caller saw no row for the trigger. False means the row no longer
// matches and nothing was written; true comes only after the commit.
Result<bool> upsert_cloud_mapping_if_unchanged(Connection& conn, const std::optional<MappingRecord>& expected,
                                               const CloudMappingWrite& write) {
    // The transaction opens before the read, so that the comparison and the write belong to one
    // unit.
    auto tx = Transaction::begin(conn);
    if (!tx) return std::move(tx).error().context("Failed to upsert mapping");
    auto current = get_mapping(conn, write.trigger);
    if (!current) return std::move(current).error().context("Failed to upsert mapping");
    // Catches a row added since the caller looked, and one deleted since. Past this line both are
    // set or both are empty, which makes dereferencing current below valid.
    if (expected.has_value() != current->has_value()) return false;
    if (expected && !same_mapping_content(*expected, **current)) return false;
    // The subselect carries the old created_at into the replacement row. With a row created at 100
    // and a clock of 500 it stays 100; with no row it becomes 500.
    auto stmt = conn.prepare(
        "INSERT OR REPLACE INTO mappings (trigger, replacement_type, replacement_data, is_sensitive, created_at, "
        "updated_at) VALUES (?, ?, ?, ?, COALESCE((SELECT created_at FROM mappings WHERE trigger = ?), ?), ?)");
    if (!stmt) return std::move(stmt).error().context("Failed to upsert mapping");
    QV_TRY_STATUS(stmt->bind_text(1, write.trigger));
    QV_TRY_STATUS(stmt->bind_int64(2, write.replacement_format));
    QV_TRY_STATUS(stmt->bind_blob(3, write.data));
    QV_TRY_STATUS(stmt->bind_int64(4, write.is_sensitive ? 1 : 0));
    QV_TRY_STATUS(stmt->bind_text(5, write.trigger));
    QV_TRY_STATUS(stmt->bind_int64(6, clock().unix_now()));
    QV_TRY_STATUS(stmt->bind_int64(7, write.updated_at));
    QV_TRY_STATUS(stmt->run().context("Failed to upsert mapping"));
    // The id itself is not used: the query only proves, before the commit, that the row is there.
    auto id = conn.prepare("SELECT id FROM mappings WHERE trigger = ?");
    if (!id) return std::move(id).error().context("Failed to get mapping ID after upsert");
    QV_TRY_STATUS(id->bind_text(1, write.trigger));
    auto found = id->step();
    if (!found || !*found) return Error("no row").context("Failed to get mapping ID after upsert");
    QV_TRY_STATUS(tx->commit().context("Failed to upsert mapping"));
    return true;
}

Result<bool> delete_mapping_if_unchanged(Connection& conn, const MappingRecord& expected) {
    auto tx = Transaction::begin(conn);
    if (!tx) return std::move(tx).error().context("Failed to delete mapping");
    auto current = get_mapping(conn, expected.trigger);
    if (!current) return std::move(current).error().context("Failed to delete mapping");
    // A row that is already gone gives false, just like a changed one.
    if (!*current || !same_mapping_content(expected, **current)) return false;
    auto stmt = conn.prepare("DELETE FROM mappings WHERE trigger = ?");
    if (!stmt) return std::move(stmt).error().context("Failed to delete mapping");
    QV_TRY_STATUS(stmt->bind_text(1, expected.trigger));
    QV_TRY_STATUS(stmt->run().context("Failed to delete mapping"));
    QV_TRY_STATUS(tx->commit().context("Failed to delete mapping"));
    return true;
}

}  // namespace qv
