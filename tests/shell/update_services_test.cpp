/*
 * Drives the periodic timer with hand-made steady-clock points, so hours pass without waiting and
 * the calls to the schedule callback can be counted.
 */
#include <gtest/gtest.h>

#include "shell/update_services.h"

namespace qv {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

TEST(PeriodicUpdateTimer, DueAfterThePeriodAndOnlyWhenTheScheduleAgrees) {
    PeriodicUpdateTimer timer;
    const auto t0 = std::chrono::steady_clock::time_point{};
    int asked = 0;
    bool due = false;
    auto schedule = [&] {
        ++asked;
        return due;
    };
    EXPECT_FALSE(timer.poll(t0 + hours(100), 24, schedule)) << "not started before the first turn ends";
    timer.start(t0);
    EXPECT_FALSE(timer.poll(t0 + hours(23), 24, schedule));
    EXPECT_EQ(asked, 0) << "the schedule is asked only once the period ran out";
    EXPECT_FALSE(timer.poll(t0 + hours(24), 24, schedule));
    EXPECT_FALSE(timer.poll(t0 + hours(24) + minutes(1), 24, schedule));
    EXPECT_EQ(asked, 2) << "asked again on every turn while not due";
    due = true;
    EXPECT_TRUE(timer.poll(t0 + hours(25), 24, schedule));
    // The period restarted at hour 25, when poll returned true. 59 minutes later is one minute
    // short of the hour that an interval of 0 stands for, and hour 26 is exactly due.
    EXPECT_FALSE(timer.poll(t0 + hours(25) + minutes(59), 0, schedule)) << "an interval of 0 counts as one hour";
    EXPECT_TRUE(timer.poll(t0 + hours(26), 0, schedule));
}

}  // namespace
}  // namespace qv
