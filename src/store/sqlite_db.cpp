/*
 * Wraps SQLite handles in owning, move-only objects and turns its result codes into errors.
 * Connection::prepare compiles SQL into a Statement, which is then bound, stepped and read column
 * by column; execute does the same for text without parameters. Column readers check index and
 * stored type before taking a value, so SQLite's silent conversions do not come into play. Error
 * texts are read from the connection, which is why each Statement also keeps the database pointer.
 */
#include "store/sqlite_db.h"

#include <sqlite3.h>

#include <climits>
#include <utility>

#include "core/utf.h"

namespace qv::sqlite {

// Defined here so that users of the header need not include sqlite3.h.
int default_open_flags() { return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX; }

namespace {

const char* type_name(int t) {
    switch (t) {
        case SQLITE_INTEGER: return "INTEGER";
        case SQLITE_FLOAT: return "REAL";
        case SQLITE_TEXT: return "TEXT";
        case SQLITE_BLOB: return "BLOB";
        default: return "NULL";
    }
}

}  // namespace

// ---------------------------------------------------------------- Connection

Result<Connection> Connection::open(const std::filesystem::path& file, int flags) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path_to_utf8(file).c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle that holds the message; it is null when
        // SQLite could not allocate one. The text must be copied before the close, which frees it.
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return Error(msg);
    }
    // Codes may now carry extra detail in their upper bits, so a test for one particular error
    // must allow for that. OK, ROW and DONE are unaffected.
    sqlite3_extended_result_codes(db, 1);
    return Connection(db);
}

// Statements hold the sqlite3 pointer, not this object, so they stay usable when the Connection is
// moved.
Connection::Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(o.db_, nullptr);
    }
    return *this;
}

Connection::~Connection() {
    // The v2 close waits for statements that are still open: SQLite frees the database once the
    // last one is finalised.
    if (db_) sqlite3_close_v2(db_);
}

Error Connection::last_error() const { return Error(errmsg()); }

std::string Connection::errmsg() const { return db_ ? sqlite3_errmsg(db_) : "database is not open"; }

Status Connection::execute(std::string_view sql) {
    auto stmt = prepare(sql);
    if (!stmt) return std::move(stmt).error();
    return stmt->run();
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // The length is passed, so the text need not end in a NUL. No tail pointer is taken: only the
    // first statement in the text is compiled.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return last_error();
    }
    if (!stmt) return Error("not an SQL statement");  // empty text or only a comment
    return Statement(stmt, db_);
}

Status Connection::set_busy_timeout(int milliseconds) {
    if (sqlite3_busy_timeout(db_, milliseconds) != SQLITE_OK) return last_error();
    return {};
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Connection::changes() const { return sqlite3_changes(db_); }
bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

// ---------------------------------------------------------------- Statement

Statement::Statement(Statement&& o) noexcept
    : stmt_(std::exchange(o.stmt_, nullptr)), db_(std::exchange(o.db_, nullptr)) {}

Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        if (stmt_) sqlite3_finalize(stmt_);
        stmt_ = std::exchange(o.stmt_, nullptr);
        db_ = std::exchange(o.db_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

// Reads the connection's latest error, so it must be called before any other SQLite call on that
// connection replaces it.
Error Statement::last_error() const { return Error(sqlite3_errmsg(db_)); }

// Builds, for example, "Invalid column type NULL at index 1 (cloud_updated_at), expected INTEGER".
// The stored value itself is left out.
Error Statement::type_error(int index, const char* wanted) const {
    const char* name = sqlite3_column_name(stmt_, index);
    std::string text = "Invalid column type " + std::string(type_name(sqlite3_column_type(stmt_, index))) +
                       " at index " + std::to_string(index);
    if (name) text += " (" + std::string(name) + ")";
    text += ", expected ";
    text += wanted;
    return Error(std::move(text));
}

Status Statement::bind_int64(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return last_error();
    return {};
}

Status Statement::bind_text(int index, std::string_view value) {
    // An empty view may have a null data pointer, which SQLite would bind as NULL.
    const char* data = value.data() ? value.data() : "";
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go away once this
    // returns.
    if (sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        return last_error();
    return {};
}

Status Statement::bind_blob(int index, ByteView value) {
    // A zero-length BLOB, not NULL, for an empty byte string.
    int rc = value.empty() ? sqlite3_bind_zeroblob(stmt_, index, 0)
                           : sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) return last_error();
    return {};
}

Status Statement::bind_null(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return last_error();
    return {};
}

Status Statement::bind_optional_int64(int index, const std::optional<std::int64_t>& value) {
    return value ? bind_int64(index, *value) : bind_null(index);
}

// After false, a further step without reset() would run the statement again from the start.
Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return last_error();
}

// Rows are stepped over and dropped, so a statement that does return some still runs to its end.
Status Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return std::move(r).error();
        if (!*r) return {};
    }
}

// Clearing leaves all parameters NULL, so each one must be bound again. sqlite3_reset repeats the
// error of the last step: after a failed run() this also fails, although the statement has been
// reset.
Status Statement::reset() {
    sqlite3_clear_bindings(stmt_);
    if (sqlite3_reset(stmt_) != SQLITE_OK) return last_error();
    return {};
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

ColumnType Statement::column_type(int index) const {
    switch (sqlite3_column_type(stmt_, index)) {
        case SQLITE_INTEGER: return ColumnType::Integer;
        case SQLITE_FLOAT: return ColumnType::Float;
        case SQLITE_TEXT: return ColumnType::Text;
        case SQLITE_BLOB: return ColumnType::Blob;
        default: return ColumnType::Null;
    }
}

Result<std::int64_t> Statement::column_int64(int index) const {
    if (index < 0 || index >= sqlite3_column_count(stmt_)) return Error("Invalid column index " + std::to_string(index));
    // The type is compared, not converted: the TEXT value '5' is an error here, not the number 5.
    if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) return type_error(index, "INTEGER");
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

// Refuses what would not fit instead of cutting it: 3000000000 is above 2147483647 and gives an
// error.
Result<std::int32_t> Statement::column_int32(int index) const {
    auto v = column_int64(index);
    if (!v) return std::move(v).error();
    if (*v < INT32_MIN || *v > INT32_MAX)
        return Error("Integer " + std::to_string(*v) + " out of range at index " + std::to_string(index));
    return static_cast<std::int32_t>(*v);
}

Result<std::optional<std::int64_t>> Statement::column_optional_int64(int index) const {
    // Only a NULL in an existing column becomes an empty optional. A bad index falls through to
    // column_int64, which reports it.
    if (index >= 0 && index < sqlite3_column_count(stmt_) && sqlite3_column_type(stmt_, index) == SQLITE_NULL)
        return std::optional<std::int64_t>();
    auto v = column_int64(index);
    if (!v) return std::move(v).error();
    return std::optional<std::int64_t>(*v);
}

Result<std::string> Statement::column_text(int index) const {
    if (index < 0 || index >= sqlite3_column_count(stmt_)) return Error("Invalid column index " + std::to_string(index));
    if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return type_error(index, "TEXT");
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    // Asked after sqlite3_column_text, so that the count belongs to the UTF-8 form. Using it keeps
    // NUL bytes inside the text.
    int n = sqlite3_column_bytes(stmt_, index);
    std::string s = p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
    // SQLite stores TEXT without checking its encoding, so bad bytes are caught here.
    if (auto valid = check_utf8(s); !valid) return std::move(valid).error();
    return s;
}

Result<Bytes> Statement::column_blob(int index) const {
    if (index < 0 || index >= sqlite3_column_count(stmt_)) return Error("Invalid column index " + std::to_string(index));
    if (sqlite3_column_type(stmt_, index) != SQLITE_BLOB) return type_error(index, "BLOB");
    return column_bytes(index);
}

Result<Bytes> Statement::column_bytes(int index) const {
    auto view = column_bytes_view(index);
    if (!view) return std::move(view).error();
    auto bytes = as_bytes(*view);
    return Bytes(bytes.begin(), bytes.end());
}

Result<std::string_view> Statement::column_bytes_view(int index) const {
    if (index < 0 || index >= sqlite3_column_count(stmt_)) return Error("Invalid column index " + std::to_string(index));
    // The type must be read before the value, since a conversion by SQLite would leave it
    // undefined.
    int t = sqlite3_column_type(stmt_, index);
    const char* p = nullptr;
    if (t == SQLITE_BLOB) p = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
    else if (t == SQLITE_TEXT) p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    else return type_error(index, "BLOB or TEXT");
    int n = sqlite3_column_bytes(stmt_, index);
    // SQLite gives a null pointer for a zero-length BLOB; that is an empty value here, not an
    // error.
    if (!p || n <= 0) return std::string_view();
    return std::string_view(p, static_cast<std::size_t>(n));
}

}  // namespace qv::sqlite
