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
    // Now is 2023-11-14 22:13:20 UTC; thirty days earlier is 2023-10-15 22:13:20 UTC.
    constexpr std::int64_t kNow = 1'700'000'000;
    FakeClock c(kNow);
    ScopedClock sc(c);
    struct Case {
        const char* name;
        std::int64_t created_at;
        bool over;
    };
    const Case cases[] = {
        {"made just now", kNow, false},
        {"29 days ago", kNow - 29 * 86'400, false},
        {"exactly 30 days ago (2023-10-15 22:13:20)", 1'697'408'000, false},
        {"30 days and a second ago", 1'697'407'999, true},
        {"31 days ago", kNow - 2'678'400, true},
        {"made in the future", kNow + 60, false},
    };
    for (const auto& k : cases) EXPECT_EQ(is_session_expired(k.created_at), k.over) << k.name;
}

}  // namespace
}  // namespace qv
