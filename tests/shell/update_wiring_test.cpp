/*
 * Checks how update checks are started, run and followed by a tray menu rebuild. The first fixture
 * gives the wiring fake dependencies that queue background jobs and log which check ran, so a test
 * steps through the flow itself: a turn or a tray click queues a job, run_jobs executes it, and a
 * later turn asks for the rebuild. Time is whatever point is passed to turn, so intervals are
 * tested to the minute without waiting. The second fixture puts the updater's own check back,
 * feeds it JSON replies from an in-process service and records toasts, dialogs and shutdown
 * requests.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/console.h"
#include "fakes/update_service_fake.h"
#include "platform/fake/memory_tray.h"
#include "shell/tray_menu.h"
#include "shell/update_wiring.h"
#include "support/store_fixture.h"
#include "update/client.h"

namespace qv {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// The wiring with every thread body replaced by a recorder and the background runner by a queue,
// so a test decides when a "thread" runs.
class UpdateWiringTest : public ::testing::Test {
protected:
    // The callbacks capture the fixture, not copies of its fields, so a test can change
    // schedule_due or offered_skipped after the wiring is built and the next call sees the new
    // value.
    UpdateWiringDeps deps() {
        UpdateWiringDeps d;
        d.services.database = store.handle;
        d.run_in_background = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
        d.schedule_due = [this] {
            ++schedule_asked;
            return schedule_due;
        };
        d.rebuild_menu_soon = [this] { ++rebuilds_asked; };
        d.startup_check = [this](const update::UpdateServices&) { ran.push_back("startup"); };
        d.periodic_check = [this](const update::UpdateServices&) { ran.push_back("periodic"); };
        d.manual_check = [this](const update::UpdateServices&) { ran.push_back("manual"); };
        d.offered_update = [this](const update::UpdateServices&) {
            ran.push_back("offered");
            return offered_skipped;
        };
        return d;
    }
    void run_jobs() {
        // The queue is moved out first, so a job that queues another one appends to the emptied
        // member instead of invalidating the loop. The clear is needed because a moved-from vector
        // has no guaranteed content.
        auto pending = std::move(jobs);
        jobs.clear();
        for (auto& j : pending) j();
    }
    void set(const char* key, const char* value) {
        auto c = store.lock();
        // A failed ASSERT returns from this helper alone; the test body goes on, with the failure
        // recorded.
        ASSERT_TRUE(set_setting(*c, key, value).ok());
    }
    std::optional<std::string> get(const char* key) {
        auto c = store.lock();
        auto v = get_setting(*c, key);
        // A failed read and a missing setting both come back as nullopt, so a caller can't tell
        // them apart.
        return v.ok() ? *v : std::nullopt;
    }
    bool take_rebuild_request() { return take_tray_menu_rebuild_request(store.handle); }
    // Runs one tray item through the tray's own dispatch, as a click would.
    void click(const TrayCommandServices& tray, TrayCommand item) {
        TrayCommands commands(tray);
        EXPECT_FALSE(commands.run(item, menu));
    }

    // Members are built in this order and destroyed in reverse, so the console exists before
    // scoped_console refers to it and the tray icon before the menu does.
    qv::testing::TempStore store;
    qv::CapturingConsole console;
    qv::ScopedConsole scoped_console{console};
    std::vector<std::function<void()>> jobs;
    std::vector<std::string> ran;
    int schedule_asked = 0;
    bool schedule_due = true;
    int rebuilds_asked = 0;
    bool offered_skipped = false;
    const Clock::time_point t0{};
    platform::MemoryTray tray_icon;
    TrayMenu menu{tray_icon, [] { return TrayMenuState{}; },
                  [] { return Result<platform::RgbaImage>(tray_white_icon()); }};
};

TEST_F(UpdateWiringTest, StartupCheckRunsOffTheCallingThreadAndThenAsksForAMenuRebuild) {
    UpdateWiring w(deps());
    w.start_startup_check();
    EXPECT_TRUE(ran.empty()) << "start-up returns before the check runs";
    ASSERT_EQ(jobs.size(), 1u);
    // The job is still queued here, so this turn has no finished check to report and must not ask
    // for a rebuild.
    w.turn(t0);
    EXPECT_EQ(rebuilds_asked, 0);
    run_jobs();
    EXPECT_EQ(ran, std::vector<std::string>{"startup"});
    w.turn(t0 + seconds(1));
    EXPECT_EQ(rebuilds_asked, 1);
    w.turn(t0 + seconds(2));
    EXPECT_EQ(rebuilds_asked, 1) << "one rebuild per finished check";
}

TEST_F(UpdateWiringTest, PeriodicCheckStartsAfterTheStoredIntervalFromTheFirstTurn) {
    set("next_update_check_hours", "2");
    UpdateWiring w(deps());
    w.turn(t0);  // the first turn starts the period
    // One minute short of the stored two hours, so not even the schedule may be consulted yet.
    w.turn(t0 + hours(1) + minutes(59));
    EXPECT_EQ(schedule_asked, 0);
    EXPECT_TRUE(jobs.empty());
    w.turn(t0 + hours(2));
    EXPECT_EQ(schedule_asked, 1);
    ASSERT_EQ(jobs.size(), 1u) << "the periodic check runs on its own thread";
    run_jobs();
    EXPECT_EQ(ran, std::vector<std::string>{"periodic"});
    // The check started at hour 2 and restarted the period: hour 3 is one hour into it, hour 4
    // completes it. run_jobs emptied the queue, so a job found now would be a new one.
    w.turn(t0 + hours(3));
    EXPECT_TRUE(jobs.empty()) << "the period restarts when a check starts";
    w.turn(t0 + hours(4));
    EXPECT_EQ(jobs.size(), 1u);
}

TEST_F(UpdateWiringTest, PeriodicCheckWaitsForTheUpdatersScheduleAskingEveryTurn) {
    UpdateWiring w(deps());  // no stored interval: 24 hours
    w.turn(t0);
    schedule_due = false;
    w.turn(t0 + hours(23));
    EXPECT_EQ(schedule_asked, 0);
    w.turn(t0 + hours(24));
    w.turn(t0 + hours(24) + seconds(1));
    EXPECT_EQ(schedule_asked, 2);
    EXPECT_TRUE(jobs.empty());
    schedule_due = true;
    // A refusal by the schedule does not restart the 24 hours. The check starts on the first turn
    // after the schedule agrees, here one second after the last refusal.
    w.turn(t0 + hours(24) + seconds(2));
    EXPECT_EQ(jobs.size(), 1u);
}

TEST_F(UpdateWiringTest, AZeroIntervalCountsAsOneHourAndIsReadAgainWhileRunning) {
    set("next_update_check_hours", "0");
    UpdateWiring w(deps());
    w.turn(t0);
    w.turn(t0 + minutes(59));
    EXPECT_TRUE(jobs.empty());
    w.turn(t0 + hours(1));
    EXPECT_EQ(jobs.size(), 1u);
    run_jobs();
    set("next_update_check_hours", "5");  // as a finished check stores it
    w.turn(t0 + hours(1) + seconds(10));
    // The last check started at hour 1, so five hours make the next one due at hour 6. Had the old
    // interval of 0 been kept, it would have been due from hour 2, and this turn would have queued
    // a job.
    w.turn(t0 + hours(5) + minutes(59));
    EXPECT_TRUE(jobs.empty()) << "the new interval counts from the last periodic check";
    w.turn(t0 + hours(6));
    EXPECT_EQ(jobs.size(), 1u);
}

TEST_F(UpdateWiringTest, CheckForUpdatesReturnsAtOnceAndRebuildsTheMenuWhenDone) {
    UpdateWiring w(deps());
    TrayCommandServices tray;
    w.register_tray_commands(tray);
    ASSERT_TRUE(tray.later.count(TrayCommand::CheckForUpdates));
    click(tray, TrayCommand::CheckForUpdates);
    EXPECT_TRUE(ran.empty());
    EXPECT_FALSE(take_rebuild_request());
    run_jobs();
    EXPECT_EQ(ran, std::vector<std::string>{"manual"});
    EXPECT_TRUE(take_rebuild_request());
    // A finished manual check shows up in two places: the rebuild request taken through the store
    // handle above, and rebuild_menu_soon on the next turn.
    w.turn(t0);
    EXPECT_EQ(rebuilds_asked, 1);
}

TEST_F(UpdateWiringTest, OfferedUpdateRebuildsTheMenuOnlyAfterASkippedVersion) {
    UpdateWiring w(deps());
    TrayCommandServices tray;
    w.register_tray_commands(tray);
    ASSERT_TRUE(tray.later.count(TrayCommand::UpdateAvailable));
    // Both passes share one wiring and one counter, so the pass without a skip goes first, while
    // rebuilds_asked must still be 0.
    for (bool skipped : {false, true}) {
        offered_skipped = skipped;
        click(tray, TrayCommand::UpdateAvailable);
        run_jobs();
        EXPECT_EQ(take_rebuild_request(), skipped);
        w.turn(t0);
        EXPECT_EQ(rebuilds_asked, skipped ? 1 : 0);
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"offered", "offered"}));
}

// The tray command with the updater's own check behind it, against an in-process update service.
class CheckForUpdatesCommandTest : public UpdateWiringTest {
protected:
    UpdateWiringDeps real_deps() {
        UpdateWiringDeps d = deps();
        // With these two left empty the wiring runs the updater's own code, which then reaches the
        // fake client, toast and dialog set below.
        d.manual_check = nullptr;
        d.offered_update = nullptr;
        d.services.make_client = [this]() -> update::UpdateResult<update::UpdaterClient> {
            auto c = update::create_updater_client(service, "http://127.0.0.1:9", store.handle);
            // The hardware id is answered with "none", so the request does not depend on the
            // machine running the test.
            if (c.ok()) c->hardware_id = [] { return std::optional<std::string>(); };
            return c;
        };
        d.services.toast = [this](std::string, std::string text, update::UpdateToastKind) { toasts.push_back(text); };
        d.services.show_dialog = [this](const update::UpdateDecision& decision) {
            shown.push_back(decision.kind);
            return dialog_answer;
        };
        d.services.request_shutdown = [this] { ++shutdowns; };
        return d;
    }
    // The flags are spliced in as the first members of "data", and the literal after them starts
    // with a comma. They must therefore be non-empty and have no comma at either end, or the body
    // is not valid JSON.
    void reply(const std::string& flags, bool with_update) {
        const std::string body =
            R"({"success":true,"data":{)" + flags +
            R"(,"nextCheckInHours":24,"currentVersion":"1.0.75","latestVersion":"1.0.76")" +
            (with_update ? R"(,"update":{"version":"1.0.76","downloadUrl":"https://dl.example/q.exe","sha256Checksum":"ab","signatureType":"authenticode","releaseDate":"2025-03-01","changelog":"c"})"
                         : "") +
            "}}";
        // The body is captured by copy because the handler is called after this function has
        // returned.
        service.set_handler([body](const platform::HttpRequest&) { return qv::testing::json_reply(200, body); });
    }
    void click_check_for_updates() {
        UpdateWiring w(real_deps());
        TrayCommandServices tray;
        w.register_tray_commands(tray);
        click(tray, TrayCommand::CheckForUpdates);
        // The queue is run while the wiring and the tray services are still in scope, since both
        // are locals of this helper.
        run_jobs();
    }
    static std::string flags(bool available, bool blocked) {
        return std::string(R"("updateAvailable":)") + (available ? "true" : "false") +
               R"(,"forceUpdate":false,"forceRollback":false,"currentVersionBlocked":)" + (blocked ? "true" : "false") +
               R"(,"maintenanceMode":false)";
    }

    qv::testing::UpdateServiceFake service;
    std::vector<std::string> toasts;
    std::vector<update::DecisionKind> shown;
    update::DialogOutcome dialog_answer;
    int shutdowns = 0;
};

TEST_F(CheckForUpdatesCommandTest, NoUpdateSaysTheRunningVersionIsTheLatest) {
    reply(flags(false, false), false);
    click_check_for_updates();
    EXPECT_TRUE(shown.empty());
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back(), "Quorvellane 1.0.75 is the latest version.");
    EXPECT_TRUE(take_rebuild_request());
}

TEST_F(CheckForUpdatesCommandTest, AnOfferedReleaseOpensTheUpdateWindowAndASkipIsRemembered) {
    reply(flags(true, false), true);
    dialog_answer = {update::UpdateDialogChoice::Skip, false};
    click_check_for_updates();
    EXPECT_EQ(shown, std::vector<update::DecisionKind>{update::DecisionKind::UpdateAvailable});
    EXPECT_EQ(toasts.back(), "Version 1.0.76 will not be shown again.");
    EXPECT_EQ(get("skipped_update_versions"), "1.0.76");
}

TEST_F(CheckForUpdatesCommandTest, LeavingTheBlockedVersionWindowRequestsTheShutdown) {
    reply(flags(false, true), true);
    // The counters add up over both passes: two windows were shown but one shutdown was requested,
    // so just one of the two choices leads to it.
    for (auto choice : {update::UpdateDialogChoice::Closed, update::UpdateDialogChoice::Exit}) {
        dialog_answer = {choice, false};
        click_check_for_updates();
    }
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(shutdowns, 1);
}

TEST_F(CheckForUpdatesCommandTest, AnUnreachableServiceIsReportedInAToast) {
    service.set_handler([](const platform::HttpRequest&) {
        return qv::testing::transport_failure(platform::TransportFailure::connect, "connection refused");
    });
    click_check_for_updates();
    ASSERT_FALSE(toasts.empty());
    // rfind with start position 0 matches at the beginning or not at all, so this is a prefix
    // test; the rest of the text depends on the transport error.
    EXPECT_EQ(toasts.back().rfind("Failed to check for updates: ", 0), 0u) << toasts.back();
    EXPECT_TRUE(shown.empty());
}

}  // namespace
}  // namespace qv
