// The expiry rules of a stored sign-in, which the account, the tray and sync consult.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "store/database.h"

namespace qv {

inline constexpr std::int64_t kSessionLifetimeSeconds = 2'592'000;  // 30 days

// True when the current time (whole Unix seconds) is at or past the ID token's expiry.
bool is_expired(std::int64_t expires_at);
// True when more than 30 days have passed since the sign-in was made (exactly 30 days is not over).
bool is_session_expired(std::int64_t created_at);

// Whether cloud sync may run now: a stored sign-in with an e-mail whose ID token is unexpired and
// whose 30-day session is not over. Locks the handle itself: never call it while holding the
// database lock.
Result<bool> is_cloud_sync_available(const DatabaseHandle& handle);

}  // namespace qv
