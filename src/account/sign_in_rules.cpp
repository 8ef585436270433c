#include "account/sign_in_rules.h"

#include "core/clock.h"

namespace qv {

bool is_expired(std::int64_t expires_at) { return clock().unix_now() >= expires_at; }

bool is_session_expired(std::int64_t created_at) {
    return clock().unix_now() - created_at > kSessionLifetimeSeconds;
}

}  // namespace qv
