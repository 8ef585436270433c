/*
 * Checks two time rules: when the sync loop is due to start a sync, and when an automatic backup
 * is made. The loop's period is measured on the steady clock, while recorded syncs and backups are
 * Unix seconds compared with kNow.
 */
#include "sync/sync_schedule.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv::sync {
namespace {

using std::chrono::seconds;
using Steady = std::chrono::steady_clock;

constexpr std::int64_t kNow = 1'800'000'000;

TEST(CloudSyncSchedule, FirstPeriodRunsFromTheLoopStart) {
    const Steady::time_point start{};
    CloudSyncSchedule schedule(start);
    // A recent recorded sync does not matter while the loop's own period runs.
    EXPECT_FALSE(schedule.due(start + seconds(899), kNow, std::nullopt));
    // Due although a sync was recorded this very second, because the loop's own 900 s have passed.
    EXPECT_TRUE(schedule.due(start + seconds(900), kNow, kNow));
}

TEST(CloudSyncSchedule, AStartedSyncBeginsTheNextPeriod) {
    const Steady::time_point start{};
    CloudSyncSchedule schedule(start);
    // A sync started at 900 s moves the next due time to 900 + 900 = 1800 s.
    schedule.handled(start + seconds(900), true);
    EXPECT_FALSE(schedule.due(start + seconds(1799), kNow, std::nullopt));
    EXPECT_TRUE(schedule.due(start + seconds(1800), kNow, std::nullopt));
}

TEST(CloudSyncSchedule, PeriodEndedWhileSignedOutWaitsForTheRecordedSyncToAge) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> last_sync;
        bool due;
    };
    const Case cases[] = {
        {"none recorded", std::nullopt, true},
        {"ten minutes old", kNow - 600, false},
        {"exactly 900 s old", kNow - 900, true},
        {"in the future", kNow + 60, false},
    };
    for (const auto& c : cases) {
        const Steady::time_point start{};
        CloudSyncSchedule schedule(start);
        // False means that the period ended without a sync; from then on the age of the recorded
        // sync decides. An age of 600 s is too young, 900 s is enough, and a future time gives -60
        // s, which is not due.
        schedule.handled(start + seconds(900), false);
        EXPECT_EQ(schedule.due(start + seconds(901), kNow, c.last_sync), c.due) << c.name;
    }
}

TEST(AutomaticBackupDecision, FollowsTheThirtyDayRule) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool make;
        std::optional<std::int64_t> days;
    };
    // The limit is 30 * 86,400 = 2,592,000 s, and days are whole ones: 2,591,999 s counts as 29. A
    // value that can't be parsed makes no backup and gives no days, unlike a missing value, which
    // makes one.
    const Case cases[] = {
        {"none recorded", std::nullopt, true, std::nullopt},
        {"29 days old", std::to_string(kNow - 29 * 86'400), false, 29},
        {"exactly 30 days old", std::to_string(kNow - 2'592'000), true, 30},
        {"one second short of 30 days", std::to_string(kNow - 2'591'999), false, 29},
        {"in the future", std::to_string(kNow + 86'400), false, -1},
        {"not a number", std::string("yesterday"), false, std::nullopt},
        {"trailing text", std::string("123x"), false, std::nullopt},
        {"empty", std::string(), false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto d = automatic_backup_decision(c.stored, kNow);
        EXPECT_EQ(d.make, c.make) << c.name;
        EXPECT_EQ(d.days, c.days) << c.name;
    }
}

}  // namespace
}  // namespace qv::sync
