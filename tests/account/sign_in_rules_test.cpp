#include <gtest/gtest.h>

#include "account/sign_in_rules.h"
#include "core/clock.h"

namespace qv {
namespace {

TEST(AuthExpiry, IdTokenExpiresAtTheInstantItself) {
    FakeClock c(10'000);
    ScopedClock sc(c);
    EXPECT_FALSE(is_expired(10'001));
    EXPECT_TRUE(is_expired(10'000));
    EXPECT_TRUE(is_expired(9'999));
}

TEST(AuthExpiry, SessionIsOverOnlyAfterMoreThanThirtyDays) {
    FakeClock c(10'000'000);
    ScopedClock sc(c);
    EXPECT_FALSE(is_session_expired(10'000'000 - kSessionLifetimeSeconds));
    EXPECT_TRUE(is_session_expired(10'000'000 - kSessionLifetimeSeconds - 1));
}

}  // namespace
}  // namespace qv
