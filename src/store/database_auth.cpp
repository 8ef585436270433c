// The stored sign-in: the single row of `auth_tokens`. Its two tokens are sealed under the machine
// key and then under the per-user data protection service, so that neither a copy of the database
// nor another user of the machine can open them.
#include <utility>

#include "core/clock.h"
#include "store/database.h"
#include "store/encryption.h"
#include "platform/data_protection.h"

namespace qv {

namespace {

// The row as stored, before its tokens are opened.
struct StoredSignIn {
    std::string id_token;
    std::string refresh_token;
    std::string email;
    std::string uid;
    std::int64_t expires_at = 0;
    std::string hardware_id;
    std::optional<std::int64_t> last_validation_at;
    std::optional<std::int64_t> last_refresh_at;
    std::int64_t created_at = 0;

    StoredSignIn() = default;
    StoredSignIn(StoredSignIn&&) = default;
    StoredSignIn& operator=(StoredSignIn&&) = delete;
    StoredSignIn(const StoredSignIn&) = delete;
    StoredSignIn& operator=(const StoredSignIn&) = delete;
    ~StoredSignIn() {
        secure_wipe(id_token.data(), id_token.size());
        secure_wipe(refresh_token.data(), refresh_token.size());
    }
};

// Reads the first row. A query that cannot run fails with "Failed to execute auth token query" over
// the database's own error; a column of the wrong type fails with the database's own error.
Result<std::optional<StoredSignIn>> read_stored_sign_in(Connection& conn) {
    auto stmt = conn.prepare(
        "SELECT id_token, refresh_token, email, uid, expires_at, hardware_id, last_validation_at, "
        "last_refresh_at, created_at FROM auth_tokens LIMIT 1");
    if (!stmt) return std::move(stmt).error().context("Failed to prepare auth token query");
    auto row = stmt->step();
    if (!row) return std::move(row).error().context("Failed to execute auth token query");
    if (!*row) return std::optional<StoredSignIn>();

    std::optional<StoredSignIn> out(std::in_place);
    StoredSignIn& s = *out;
    auto text = [&](int col, std::string& dst) -> Status {
        auto v = stmt->column_text(col);
        if (!v) return std::move(v).error();
        dst = std::move(*v);
        return {};
    };
    QV_TRY_STATUS(text(0, s.id_token));
    QV_TRY_STATUS(text(1, s.refresh_token));
    QV_TRY_STATUS(text(2, s.email));
    QV_TRY_STATUS(text(3, s.uid));
    auto expires = stmt->column_int64(4);
    if (!expires) return std::move(expires).error();
    s.expires_at = *expires;
    QV_TRY_STATUS(text(5, s.hardware_id));
    auto validated = stmt->column_optional_int64(6);
    if (!validated) return std::move(validated).error();
    s.last_validation_at = *validated;
    auto refreshed = stmt->column_optional_int64(7);
    if (!refreshed) return std::move(refreshed).error();
    s.last_refresh_at = *refreshed;
    auto created = stmt->column_int64(8);
    if (!created) return std::move(created).error();
    s.created_at = *created;
    return out;
}

// Opens one stored token text: "dp1:" + hex (data protection over the machine-key seal), or the
// older bare hex of the machine-key seal alone.
Result<SecretString> open_token(std::string_view stored, const char* decode_failure, const char* decrypt_failure) {
    const bool protected_form = stored.substr(0, kProtectedTokenPrefix.size()) == kProtectedTokenPrefix;
    if (protected_form) stored.remove_prefix(kProtectedTokenPrefix.size());
    auto bytes = from_hex(stored);
    if (!bytes) return Error("invalid hexadecimal text").context(decode_failure);
    Bytes sealed = std::move(*bytes);
    if (protected_form) {
        auto inner = platform::data_protection().unprotect(sealed);
        if (!inner) return std::move(inner).error().context(decrypt_failure);
        sealed = std::move(*inner);
    }
    return decrypt_with_machine_key(sealed).context(decrypt_failure);
}

Result<AuthToken> open_sign_in(const StoredSignIn& s) {
    AuthToken token;
    auto id = open_token(s.id_token, "Failed to decode encrypted ID token", "Failed to decrypt ID token");
    if (!id) return std::move(id).error();
    token.id_token = std::move(*id);
    if (!s.refresh_token.empty()) {
        auto refresh =
            open_token(s.refresh_token, "Failed to decode encrypted refresh token", "Failed to decrypt refresh token");
        if (!refresh) return std::move(refresh).error();
        token.refresh_token = std::move(*refresh);
    }
    token.email = s.email;
    token.uid = s.uid;
    token.expires_at = s.expires_at;
    token.hardware_id = s.hardware_id;
    token.last_validation_at = s.last_validation_at;
    token.last_refresh_at = s.last_refresh_at;
    token.created_at = s.created_at;
    return token;
}

Result<std::string> seal_token(std::string_view plaintext) {
    auto sealed = encrypt_with_machine_key(as_bytes(plaintext));
    if (!sealed) return std::move(sealed).error();
    auto outer = platform::data_protection().protect(*sealed);
    if (!outer) return std::move(outer).error();
    return std::string(kProtectedTokenPrefix) + to_hex(*outer);
}

}  // namespace

Result<std::optional<AuthToken>> get_auth_token(Connection& conn) {
    auto stored = read_stored_sign_in(conn);
    if (!stored) return std::move(stored).error();
    if (!*stored) return std::optional<AuthToken>();
    auto token = open_sign_in(**stored);
    if (!token) return std::move(token).error();
    return std::optional<AuthToken>(std::move(*token));
}

Status store_auth_token(Connection& conn, const AuthToken& token) {
    auto id_token = seal_token(token.id_token.view());
    if (!id_token) return std::move(id_token).error().context("Failed to encrypt ID token");
    auto refresh_token = seal_token(token.refresh_token.view());
    if (!refresh_token) return std::move(refresh_token).error().context("Failed to encrypt refresh token");
    const std::int64_t now = clock().unix_now();

    auto tx = Transaction::begin(conn);
    if (!tx) return std::move(tx).error().context("Failed to store auth token");

    // A present sign-in keeps the start of its session. One that can no longer be opened (written on
    // another machine or by another user) says nothing trustworthy about this session: it is replaced.
    auto present = read_stored_sign_in(conn);
    if (!present) return std::move(present).error().context("Failed to check for existing token");
    std::int64_t created_at = token.created_at;
    if (*present) {
        if (auto opened = open_sign_in(**present)) created_at = opened->created_at;
    }

    if (auto st = conn.execute("DELETE FROM auth_tokens"); !st)
        return std::move(st).error().context("Failed to clear existing auth tokens");

    auto insert = [&]() -> Status {
        auto stmt = conn.prepare(
            "INSERT INTO auth_tokens (id_token, refresh_token, email, uid, expires_at, hardware_id, "
            "last_validation_at, last_refresh_at, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        if (!stmt) return std::move(stmt).error();
        QV_TRY_STATUS(stmt->bind_text(1, *id_token));
        QV_TRY_STATUS(stmt->bind_text(2, *refresh_token));
        QV_TRY_STATUS(stmt->bind_text(3, token.email));
        QV_TRY_STATUS(stmt->bind_text(4, token.uid));
        QV_TRY_STATUS(stmt->bind_int64(5, token.expires_at));
        QV_TRY_STATUS(stmt->bind_text(6, token.hardware_id));
        QV_TRY_STATUS(stmt->bind_optional_int64(7, token.last_validation_at));
        QV_TRY_STATUS(stmt->bind_optional_int64(8, token.last_refresh_at));
        QV_TRY_STATUS(stmt->bind_int64(9, created_at));
        QV_TRY_STATUS(stmt->bind_int64(10, now));
        QV_TRY_STATUS(stmt->run());
        return tx->commit();
    };
    return insert().context("Failed to store auth token");
}

Status remove_auth_token(Connection& conn) {
    return conn.execute("DELETE FROM auth_tokens").context("Failed to remove auth token");
}

}  // namespace qv
