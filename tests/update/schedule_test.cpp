/*
 * Covers when an update check is due, which versions are skipped, the gate that admits one check
 * at a time, the clean-up and announcement done around an applied update, and the timer for
 * periodic checks. The fixture gives each test a temporary settings store with a clock that can be
 * set, so ages are exact and no test has to wait. The timer gets its time points and its schedule
 * callback from the caller, so it is tested without a store.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/console.h"
#include "support/store_fixture.h"
#include "update/schedule.h"
#include "update/startup.h"

namespace qv::update {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

class UpdateScheduleTest : public ::testing::Test {
protected:
    // ASSERT_TRUE returns from the function it stands in, so a failed write ends only this helper;
    // the calling test runs on with the failure recorded.
    void put(const char* key, const std::string& value) {
        auto conn = store.lock();
        ASSERT_TRUE(set_setting(*conn, key, value).ok());
    }
    std::optional<std::string> get(const char* key) {
        auto conn = store.lock();
        auto v = get_setting(*conn, key);
        return v.ok() ? *v : std::nullopt;
    }
    qv::testing::TempStore store;
    qv::CapturingConsole console;
    qv::ScopedConsole scoped_console{console};
};

TEST_F(UpdateScheduleTest, DueWhenNeverCheckedOrTimestampUnreadable) {
    EXPECT_TRUE(should_check_for_updates(store.handle));
    // A stamp must be a plain non-negative number of seconds. Anything else counts as never
    // checked, so a damaged setting leads to a check instead of blocking it.
    for (const char* stamp : {"2025-01-01T00:00:00Z", "-5", "12a", ""}) {
        put("last_update_check_timestamp", stamp);
        EXPECT_TRUE(should_check_for_updates(store.handle)) << stamp;
    }
}

TEST_F(UpdateScheduleTest, ElapsedHoursAgainstTheInterval) {
    // Read once from the store clock, which the loop does not move, so each row's age is exact.
    const std::int64_t now = store.clock().unix_now();
    // Age counts in whole hours: 23 h 59 min is 23 and not due against 24, while exactly 24 h is
    // due.
    struct Case {
        std::int64_t ago_seconds;
        const char* hours;
        bool due;
    } cases[] = {
        {23 * 3600 + 59 * 60, nullptr, false},
        {24 * 3600, nullptr, true},
        {24 * 3600, "+24", true},
        {2 * 3600, "2", true},
        {2 * 3600, "3", false},
        {5 * 3600, "-5", false},          // unreadable interval: 24 h
        {5 * 3600, "abc", false},
        {5 * 3600, "4294967296", false},
        {30 * 60, "0", false},            // an interval of 0 counts as the one-hour floor
        {3600, "0", true},
        {-3600, "0", false},              // a future timestamp is 0 hours old
        {-3600, "24", false},
    };
    for (const auto& c : cases) {
        put("last_update_check_timestamp", std::to_string(now - c.ago_seconds));
        if (c.hours) put("next_update_check_hours", c.hours);
        else {
            auto conn = store.lock();
            // A null row stands for a missing interval, so the key is deleted rather than left
            // with a value from an earlier row.
            ASSERT_TRUE(delete_setting(*conn, "next_update_check_hours").ok());
        }
        EXPECT_EQ(should_check_for_updates(store.handle), c.due) << c.ago_seconds << " / " << (c.hours ? c.hours : "none");
    }
}

TEST_F(UpdateScheduleTest, SkippedVersionsGrowOnceEach) {
    auto conn_clear = [&] {
        auto conn = store.lock();
        ASSERT_TRUE(delete_setting(*conn, "skipped_update_versions").ok());
    };
    conn_clear();
    skip_update_version(store.handle, "1.0.76");
    EXPECT_EQ(get("skipped_update_versions"), "1.0.76");
    skip_update_version(store.handle, "1.0.77");
    EXPECT_EQ(get("skipped_update_versions"), "1.0.76,1.0.77");
    // With spaces around the comma, 1.0.76 must still be found, so nothing is appended and the
    // stored text is not rewritten.
    put("skipped_update_versions", "1.0.76 , 1.0.77");
    skip_update_version(store.handle, "1.0.76");
    EXPECT_EQ(get("skipped_update_versions"), "1.0.76 , 1.0.77");
}

TEST(UpdateCheckGate, OneCheckAtATime) {
    auto first = try_begin_update_check();
    ASSERT_TRUE(first);
    // The refused ticket is destroyed at once and must not open the gate that first still holds;
    // the attempt inside the block checks this.
    EXPECT_FALSE(try_begin_update_check());
    {
        // Moving hands the hold over to the new ticket. The gate opens when that one leaves the
        // block, although first still exists.
        CheckTicket moved = std::move(first);
        EXPECT_FALSE(try_begin_update_check());
    }
    EXPECT_TRUE(try_begin_update_check());
}

TEST_F(UpdateScheduleTest, StaleInstallersOlderThanADayAreRemoved) {
    const auto tmp = store.root() / "tmp";
    std::filesystem::create_directories(tmp);
    const auto now = std::chrono::system_clock::now();
    // The files are dated by the system clock, so the store clock is set to the same moment; the
    // ages in the table then hold by either clock.
    store.clock().set_unix(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
    // Name and age must both fit. The 25-hour file goes and the 23-hour one stays, while a capital
    // Q, an upper-case .EXE or a foreign name keeps a file at any of the ages tried. A date in the
    // future does not count as old.
    struct Case {
        const char* name;
        std::chrono::hours age;
        bool stays;
    } cases[] = {
        {"quorvellane_update_1_Quorvellane-1.0.76-setup.exe", std::chrono::hours(25), false},
        {"quorvellane_update_2_Quorvellane-1.0.76-setup.exe", std::chrono::hours(23), true},
        {"Quorvellane_update_3_Quorvellane-1.0.76-setup.exe", std::chrono::hours(100), true},
        {"quorvellane_update_4.EXE", std::chrono::hours(100), true},
        {"other.exe", std::chrono::hours(100), true},
        {"quorvellane_update_5_future.exe", std::chrono::hours(-5), true},
    };
    for (const auto& c : cases) {
        std::ofstream(tmp / c.name) << "x";
        // last_write_time expects the file clock, so the system time is converted first.
        const auto written = std::chrono::file_clock::from_sys(now - c.age);
        std::filesystem::last_write_time(tmp / c.name, written);
    }
    remove_stale_installers();
    for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(tmp / c.name), c.stays) << c.name;
}

TEST_F(UpdateScheduleTest, AppliedUpdateIsAnnouncedOnceAndTheFlagRemoved) {
    // The line break after the version is stripped, and an empty flag file is still announced,
    // just with no version in the text.
    struct Case {
        const char* content;
        const char* toast;
    } cases[] = {
        {"1.0.76\n", "Quorvellane has been updated to version 1.0.76."},
        {"", "Quorvellane has been updated to version ."},
    };
    for (const auto& c : cases) {
        std::filesystem::create_directories(store.config_dir());
        const auto flag = store.config_dir() / "update_applied.flag";
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before the flag is read.
        std::ofstream(flag) << c.content;
        std::vector<std::pair<std::string, UpdateToastKind>> toasts;
        announce_applied_update([&](std::string, std::string t, UpdateToastKind k) { toasts.emplace_back(t, k); });
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_EQ(toasts[0].first, c.toast);
        EXPECT_EQ(toasts[0].second, UpdateToastKind::Success);
        EXPECT_FALSE(std::filesystem::exists(flag));
        toasts.clear();
        // The flag is gone by now, so a second start has nothing to announce.
        announce_applied_update([&](std::string, std::string t, UpdateToastKind k) { toasts.emplace_back(t, k); });
        EXPECT_TRUE(toasts.empty());
    }
}

// A leading plus is accepted, but spaces, units and fractions are not. 4294967295 is the largest
// 32-bit value, so one more falls back to 24. "0" comes back as 0; the one-hour floor is applied
// by the schedule and the timer, not here.
TEST(UpdateCheckHoursSetting, ReadsDecimalHoursAndFallsBackTo24) {
    struct Case {
        std::optional<std::string> text;
        std::uint32_t hours;
    } cases[] = {
        {std::nullopt, 24}, {"", 24},          {"6", 6},          {"+6", 6},   {"0", 0},
        {"-6", 24},         {" 6", 24},        {"6h", 24},        {"+", 24},   {"4294967295", 4294967295u},
        {"4294967296", 24}, {"99999999999999999999", 24},          {"1.5", 24},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_update_check_hours(c.text), c.hours) << c.text.value_or("<none>");
}

TEST(PeriodicUpdateTimer, DueAfterThePeriodAndOnlyWhenTheScheduleAgrees) {
    PeriodicUpdateTimer timer;
    const auto t0 = std::chrono::steady_clock::time_point{};
    int asked = 0;
    bool due = false;
    // Counts its calls, so the test can tell a poll that stopped at the period from one that asked
    // and was told no.
    auto schedule = [&] {
        ++asked;
        return due;
    };
    EXPECT_FALSE(timer.poll(t0 + hours(100), 24, schedule)) << "not started before the first turn ends";
    timer.start(t0);
    EXPECT_FALSE(timer.poll(t0 + hours(23), 24, schedule));
    EXPECT_EQ(asked, 0) << "the schedule is asked only once the period ran out";
    EXPECT_FALSE(timer.poll(t0 + hours(24), 24, schedule));
    // A refusal from the schedule does not restart the period, so a minute later it is asked
    // again.
    EXPECT_FALSE(timer.poll(t0 + hours(24) + minutes(1), 24, schedule));
    EXPECT_EQ(asked, 2) << "asked again on every turn while not due";
    due = true;
    EXPECT_TRUE(timer.poll(t0 + hours(25), 24, schedule));
    // The successful poll at 25 h restarted the period. Only 59 minutes have passed since, below
    // the one-hour floor, whereas 26 h is exactly one hour later and due.
    EXPECT_FALSE(timer.poll(t0 + hours(25) + minutes(59), 0, schedule)) << "an interval of 0 counts as one hour";
    EXPECT_TRUE(timer.poll(t0 + hours(26), 0, schedule));
}

}  // namespace
}  // namespace qv::update
