#include "shell/sync_wiring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/console.h"
#include "shell/account_wiring.h"
#include "ui/windows/editor_cloud_pull.h"

namespace qv {
namespace {

using std::chrono::seconds;
using Steady = std::chrono::steady_clock;

constexpr std::int64_t kNow = 1'800'000'000;

TEST(CloudSyncSchedule, FirstPeriodRunsFromTheLoopStart) {
    const Steady::time_point start{};
    CloudSyncSchedule schedule(start);
    // A recent recorded sync does not matter while the loop's own period runs.
    EXPECT_FALSE(schedule.due(start + seconds(899), kNow, std::nullopt));
    EXPECT_TRUE(schedule.due(start + seconds(900), kNow, kNow));
}

TEST(CloudSyncSchedule, AStartedSyncBeginsTheNextPeriod) {
    const Steady::time_point start{};
    CloudSyncSchedule schedule(start);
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

TEST(LoopWorker, ReportsTheEndOfItsJobOnceAndRefusesASecondWhileBusy) {
    LoopWorker worker;
    std::atomic<bool> release{false};
    std::atomic<int> runs{0};
    ASSERT_TRUE(worker.start([&] {
        while (!release.load()) std::this_thread::yield();
        ++runs;
    }));
    EXPECT_TRUE(worker.busy());
    EXPECT_FALSE(worker.start([&] { ++runs; }));
    EXPECT_FALSE(worker.take_finished());
    release.store(true);
    while (!worker.take_finished()) std::this_thread::yield();
    EXPECT_FALSE(worker.take_finished());
    EXPECT_FALSE(worker.busy());
    EXPECT_EQ(runs.load(), 1);
}

// A job that throws ends its worker like any other job (the loop can start the next) and never
// the program; the editor's pull hands back an error instead.
TEST(LoopWorker, AJobThatThrowsStillFinishesAndTheNextOneRuns) {
    CapturingConsole console;
    ScopedConsole scoped{console};
    LoopWorker worker;
    ASSERT_TRUE(worker.start([] { throw std::runtime_error("lost reply"); }));
    while (!worker.take_finished()) std::this_thread::yield();
    std::atomic<int> runs{0};
    ASSERT_TRUE(worker.start([&] { ++runs; }));
    while (!worker.take_finished()) std::this_thread::yield();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_NE(console.err_text().find("[ERROR] Sign-in worker failed: lost reply"), std::string::npos);

    EditorCloudPull pull;
    ASSERT_TRUE(pull.start([]() -> Status { throw std::runtime_error("lost reply"); }));
    std::optional<Status> outcome;
    while (!(outcome = pull.take_finished())) std::this_thread::yield();
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error().message(), "The cloud pull ended unexpectedly");
}

}  // namespace
}  // namespace qv
