/*
 * Tests stored Unix times against the injected clock, and joins both tests with the stored e-mail
 * to decide on sync.
 */
#include "account/sign_in_rules.h"

#include "core/clock.h"

namespace qv {

bool is_expired(std::int64_t expires_at) { return clock().unix_now() >= expires_at; }

bool is_session_expired(std::int64_t created_at) {
    return clock().unix_now() - created_at > kSessionLifetimeSeconds;
}

Result<bool> is_cloud_sync_available(const DatabaseHandle& handle) {
    auto conn = lock_database(handle);
    if (!conn) return std::move(conn).error();
    auto token = get_auth_token(**conn);
    // A failed read counts as no sign-in; only a failed lock is returned as an error.
    if (!token || !*token) return false;
    const AuthToken& t = **token;
    return !is_expired(t.expires_at) && !is_session_expired(t.created_at) && !t.email.empty();
}

}  // namespace qv
