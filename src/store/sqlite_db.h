// A small owning wrapper of the SQLite C API, shaped for the store: every failure is an Error whose
// text is SQLite's own message (sqlite3_errmsg) or, for a column of the wrong type, a short text
// naming the column; callers add their context ("Failed to insert mapping").
//
// Threading: SQLite is built without its own mutexes (SQLITE_THREADSAFE=2). A Connection and its
// Statements may be used from any thread, but only by one thread at a time; the store's
// Guarded<Connection> lock is what guarantees that.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qv::sqlite {

// The open flags the store uses (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX).
int default_open_flags();

enum class ColumnType { Integer, Float, Text, Blob, Null };

class Statement;

class Connection {
public:
    // Opens (and with SQLITE_OPEN_CREATE creates) the database file. The path is handed to SQLite
    // as UTF-8 on every platform.
    static Result<Connection> open(const std::filesystem::path& file, int flags = default_open_flags());

    Connection(Connection&& o) noexcept;
    Connection& operator=(Connection&& o) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs one statement of fixed SQL text (no parameters, no result rows wanted). Never give it text built from data:
    // use prepare() and bind instead.
    Status execute(std::string_view sql);
    Result<Statement> prepare(std::string_view sql);
    Status set_busy_timeout(int milliseconds);

    std::int64_t last_insert_rowid() const;
    int changes() const;
    // True while no transaction is open.
    bool autocommit() const;
    std::string errmsg() const;
    sqlite3* raw() const { return db_; }

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    Error last_error() const;
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    Statement(Statement&& o) noexcept;
    Statement& operator=(Statement&& o) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1, as in SQLite.
    Status bind_int64(int index, std::int64_t value);
    Status bind_text(int index, std::string_view value);
    Status bind_blob(int index, ByteView value);
    Status bind_null(int index);
    Status bind_optional_int64(int index, const std::optional<std::int64_t>& value);

    // true: a row is ready to be read; false: the statement has finished.
    Result<bool> step();
    // Steps a statement that returns no rows (INSERT, DELETE, ...) to its end.
    Status run();
    Status reset();

    // Columns are numbered from 0. Readers fail when the stored value has another type; none of
    // them converts between types the way sqlite3_column_* would.
    int column_count() const;
    ColumnType column_type(int index) const;
    // INTEGER only.
    Result<std::int64_t> column_int64(int index) const;
    // INTEGER within the 32-bit range only.
    Result<std::int32_t> column_int32(int index) const;
    // INTEGER or NULL (none).
    Result<std::optional<std::int64_t>> column_optional_int64(int index) const;
    // TEXT holding valid UTF-8 only.
    Result<std::string> column_text(int index) const;
    // BLOB only (a zero-length BLOB is an empty byte string).
    Result<Bytes> column_blob(int index) const;
    // The stored bytes of a TEXT or BLOB value, as they are.
    Result<Bytes> column_bytes(int index) const;
    // The same bytes without a copy; the view is valid until the next step(), reset() or read of
    // this column in another form.
    Result<std::string_view> column_bytes_view(int index) const;

private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
    Error last_error() const;
    Error type_error(int index, const char* wanted) const;
    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
};

}  // namespace qv::sqlite
