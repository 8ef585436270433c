// Account sign-in. For now the expiry rules of a stored sign-in, which the store, the engine and the
// tray consult; the sign-in flows arrive with the account issue.
#pragma once

#include <cstdint>

namespace qv {

inline constexpr std::int64_t kSessionLifetimeSeconds = 2'592'000;  // 30 days

// True when the current time (whole Unix seconds) is at or past the ID token's expiry.
bool is_expired(std::int64_t expires_at);
// True when more than 30 days have passed since the sign-in was made (exactly 30 days is not over).
bool is_session_expired(std::int64_t created_at);

}  // namespace qv
