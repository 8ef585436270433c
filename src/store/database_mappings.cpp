// Trigger records: the rows of `mappings`. Every operation runs under the caller's database lock.
#include <charconv>
#include <utility>

#include "core/clock.h"
#include "core/utf.h"
#include "store/database.h"
#include "store/encryption.h"

namespace qv {

namespace {

// Column 2 (`replacement_type`) as written by any version of the program: an integer keeps its low
// 8 bits; a text holding a decimal number from 0 to 255 (an optional '+' sign, as older writers
// accepted) is that number; anything else reads as 0.
std::uint8_t read_replacement_format(const sqlite::Statement& row, int column) {
    if (auto v = row.column_int32(column)) return static_cast<std::uint8_t>(static_cast<std::uint32_t>(*v) & 0xFFu);
    auto text = row.column_text(column);
    if (!text) return 0;
    std::string_view s = *text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return 0;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || value > 255) return 0;
    return static_cast<std::uint8_t>(value);
}

}  // namespace

// One row of "SELECT id, trigger, replacement_type, replacement_data, is_sensitive, created_at,
// updated_at FROM mappings"; also used by the sync's single-row reads (database_sync.cpp).
Result<MappingRecord> read_mapping_row(const sqlite::Statement& row) {
    MappingRecord rec;
    auto id = row.column_int64(0);
    if (!id) return std::move(id).error();
    rec.id = *id;
    auto trigger = row.column_text(1);
    if (!trigger) return std::move(trigger).error();
    rec.trigger = std::move(*trigger);
    rec.replacement_format = read_replacement_format(row, 2);
    // Stores written by other versions may hold the replacement as TEXT; its bytes are the data.
    auto data = row.column_bytes_view(3);
    if (!data) return std::move(data).error();
    auto sensitive = row.column_int32(4);
    if (!sensitive) return std::move(sensitive).error();
    if (*sensitive == 1) {
        rec.is_sensitive = true;
        auto bytes = as_bytes(*data);
        rec.replacement_encrypted.emplace(bytes.begin(), bytes.end());
    } else if (*sensitive == 0) {
        rec.replacement_plaintext.emplace(is_valid_utf8(*data) ? *data : std::string_view());
    }
    // Any other flag value: not sensitive, and neither form is trusted.
    if (auto updated = row.column_int64(6)) rec.updated_at = *updated;
    return rec;
}

namespace {

Status count_above_zero_query(Connection& conn, const char* sql, const char* prepare_failure,
                              const char* execute_failure, bool& answer, std::optional<std::string_view> bound) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::move(stmt).error().context(prepare_failure);
    if (bound)
        if (auto b = stmt->bind_text(1, *bound); !b) return std::move(b).error().context(execute_failure);
    auto row = stmt->step();
    if (!row) return std::move(row).error().context(execute_failure);
    if (!*row) return Error("no result row").context(execute_failure);
    auto count = stmt->column_int32(0);
    if (!count) return std::move(count).error().context(execute_failure);
    answer = *count > 0;
    return {};
}

}  // namespace

Result<std::int64_t> insert_mapping(Connection& conn, const MappingRecord& record) {
    // A row whose text cannot be read back would make every later read of the triggers fail (and
    // a plain replacement would read back empty), so such text is refused before anything is written.
    if (!is_valid_utf8(record.trigger))
        return Error("Trigger is not valid UTF-8").context("Failed to insert mapping");
    if (!record.is_sensitive && record.replacement_plaintext && !is_valid_utf8(*record.replacement_plaintext))
        return Error("Replacement is not valid UTF-8").context("Failed to insert mapping");
    const std::int64_t now = clock().unix_now();
    ByteView data;
    if (record.is_sensitive) {
        if (!record.replacement_encrypted) return Error("Sensitive mapping missing encrypted data");
        data = *record.replacement_encrypted;
    } else {
        if (!record.replacement_plaintext) return Error("Non-sensitive mapping missing plaintext data");
        data = as_bytes(*record.replacement_plaintext);
    }
    auto run = [&]() -> Status {
        auto stmt = conn.prepare(
            "INSERT INTO mappings (trigger, replacement_type, replacement_data, is_sensitive, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?)");
        if (!stmt) return std::move(stmt).error();
        QV_TRY_STATUS(stmt->bind_text(1, record.trigger));
        QV_TRY_STATUS(stmt->bind_int64(2, record.replacement_format));
        QV_TRY_STATUS(stmt->bind_blob(3, data));
        QV_TRY_STATUS(stmt->bind_int64(4, record.is_sensitive ? 1 : 0));
        QV_TRY_STATUS(stmt->bind_int64(5, now));
        QV_TRY_STATUS(stmt->bind_int64(6, now));
        return stmt->run();
    };
    QV_TRY_STATUS(run().context("Failed to insert mapping"));
    return conn.last_insert_rowid();
}

Status delete_all_mappings(Connection& conn) { return conn.execute("DELETE FROM mappings"); }

// Kept beside the triggers: the flag describes them, and only clearing them removes it.
Status delete_sample_triggers_flag(Connection& conn) {
    return conn.execute("DELETE FROM settings WHERE key = 'sample_triggers_initialized'");
}

Result<bool> mapping_exists(Connection& conn, std::string_view trigger) {
    bool answer = false;
    QV_TRY_STATUS(count_above_zero_query(conn, "SELECT COUNT(*) FROM mappings WHERE trigger = ?",
                                         "Failed to prepare mapping existence query",
                                         "Failed to execute mapping existence query", answer, trigger));
    return answer;
}

Result<bool> has_sensitive_mappings(Connection& conn) {
    bool answer = false;
    QV_TRY_STATUS(count_above_zero_query(conn, "SELECT COUNT(*) FROM mappings WHERE is_sensitive = 1",
                                         "Failed to prepare sensitive check query",
                                         "Failed to execute sensitive check query", answer, std::nullopt));
    return answer;
}

Result<std::vector<MappingRecord>> get_all_mappings(Connection& conn) {
    // Sized up front: the lookup rebuild reads every trigger, and growing a large list copies it.
    std::size_t expected = 0;
    if (auto count = conn.prepare("SELECT COUNT(*) FROM mappings"); count.ok()) {
        if (auto row = count->step(); row.ok() && *row)
            if (auto n = count->column_int64(0); n.ok() && *n > 0) expected = static_cast<std::size_t>(*n);
    }
    auto stmt = conn.prepare(
        "SELECT id, trigger, replacement_type, replacement_data, is_sensitive, created_at, updated_at "
        "FROM mappings ORDER BY created_at DESC");
    if (!stmt) return std::move(stmt).error().context("Failed to prepare query");
    std::vector<MappingRecord> records;
    records.reserve(expected);
    for (bool first = true;; first = false) {
        auto row = stmt->step();
        // The first step runs the query (and its sort); later ones only move to the next row.
        if (!row) return std::move(row).error().context(first ? "Failed to execute query" : "Failed to parse mapping");
        if (!*row) break;
        auto rec = read_mapping_row(*stmt);
        if (!rec) return std::move(rec).error().context("Failed to parse mapping");
        records.push_back(std::move(*rec));
    }
    return records;
}

Status import_mappings(Connection& conn, const std::vector<ExportMappingEntry>& entries) {
    // The account key's user id, looked up once and only when an entry needs sealing.
    std::optional<std::string> sealing_uid;
    bool looked_up = false;

    for (const auto& entry : entries) {
        MappingRecord rec;
        rec.trigger = entry.trigger;
        rec.replacement_format = entry.replacement_format;
        if (entry.is_sensitive && entry.replacement_encrypted) {
            auto bytes = from_hex(*entry.replacement_encrypted);
            if (!bytes) return Error("Invalid replacement_encrypted hex for sensitive mapping");
            rec.is_sensitive = true;
            rec.replacement_encrypted = std::move(*bytes);
        } else if (entry.is_sensitive && entry.replacement_plaintext) {
            // A sensitive replacement is never stored in the clear: seal it for the signed-in account.
            if (!looked_up) {
                auto token = get_auth_token(conn);
                if (!token) return std::move(token).error().context("Failed to get auth token for encryption");
                if (*token) sealing_uid = (*token)->uid;
                looked_up = true;
            }
            if (!sealing_uid)
                return Error("Cannot import sensitive trigger '" + entry.trigger +
                             "' without signing in: sensitive replacements are stored only encrypted for an account");
            auto sealed = encrypt_with_user_key(*sealing_uid, *entry.replacement_plaintext);
            if (!sealed) return std::move(sealed).error();
            rec.is_sensitive = true;
            rec.replacement_encrypted = std::move(*sealed);
        } else if (entry.replacement_plaintext) {
            rec.replacement_plaintext = *entry.replacement_plaintext;
        } else {
            return Error("Invalid mapping for trigger '" + entry.trigger +
                         "': must have replacement_plaintext or (is_sensitive and replacement_encrypted)");
        }
        auto id = insert_mapping(conn, rec);
        if (!id) return std::move(id).error();
    }
    return {};
}

Result<SecretString> decrypt_mapping_replacement(Connection& conn, const MappingRecord& record) {
    if (!record.is_sensitive) {
        if (!record.replacement_plaintext) return Error("Non-sensitive mapping missing plaintext data");
        return SecretString(*record.replacement_plaintext);
    }
    if (!record.replacement_encrypted) return Error("No encrypted data for sensitive mapping");
    auto token = get_auth_token(conn);
    if (!token) return std::move(token).error().context("Failed to get auth token for decryption");
    if (!*token) return Error("No auth token available for decryption");
    if (record.replacement_encrypted->size() < 12) return Error("Encrypted data too short");
    return decrypt_with_user_key((*token)->uid, *record.replacement_encrypted);
}

}  // namespace qv
