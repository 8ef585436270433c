/*
 * Checks how an update decision turns into an action, first through the plain table from decision
 * and dialog answer to action, then through the background, start-up, periodic and manual checks
 * built on it. The fixture fills an UpdateServices with lambdas that record dialogs, toasts,
 * installs and shutdown requests, while the client talks to a fake service and a temporary
 * settings store. A test sets the canned reply and the dialog answer first, runs a check, then
 * compares the recordings, stored settings and console text. The gate that admits one check at a
 * time belongs to no fixture, so a ticket held by a test body blocks the checks it runs.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <string>
#include <vector>

#include "core/console.h"
#include "log/logging.h"
#include "fakes/update_service_fake.h"
#include "support/store_fixture.h"
#include "update/policy.h"
#include "update/schedule.h"

namespace qv::update {
namespace {

using qv::testing::json_reply;

// The values equal those of the update object in reply_with, so a decision built by hand and one
// read from a reply name the same release. Optional fields stay unset.
UpdateInfo release() {
    UpdateInfo u;
    u.version = "1.0.76";
    u.download_url = "https://dl.example/q.exe";
    u.sha256_checksum = "ab";
    u.signature_type = "authenticode";
    u.release_date = "2025-03-01";
    u.changelog = "c";
    return u;
}

TEST(UpdatePolicyTable, DecisionTimesChoice) {
    using C = UpdateDialogChoice;
    using A = PolicyAction;
    struct Case {
        DecisionKind decision;
        C choice;
        // True when the dialog reports that it already ran the install. Proceed then maps to
        // Nothing, so the same release is not installed a second time.
        bool installed;
        A action;
    } cases[] = {
        {DecisionKind::Blocked, C::Exit, false, A::Shutdown},
        {DecisionKind::Blocked, C::Proceed, true, A::Nothing},
        {DecisionKind::Blocked, C::Closed, false, A::CriticalToast},
        {DecisionKind::Blocked, C::Later, false, A::CriticalToast},
        {DecisionKind::ForceRollback, C::Proceed, false, A::InstallRollback},
        {DecisionKind::ForceRollback, C::Proceed, true, A::Nothing},
        {DecisionKind::ForceRollback, C::Later, false, A::Nothing},
        {DecisionKind::ForceRollback, C::Closed, false, A::Nothing},
        {DecisionKind::ForceUpdate, C::Proceed, false, A::InstallUpdate},
        {DecisionKind::ForceUpdate, C::Proceed, true, A::Nothing},  // the window already installed it
        {DecisionKind::ForceUpdate, C::Later, false, A::Nothing},
        {DecisionKind::UpdateAvailable, C::Closed, false, A::AnnounceToast},
        {DecisionKind::Maintenance, C::Closed, false, A::Nothing},
        {DecisionKind::NoUpdate, C::Closed, false, A::Nothing},
    };
    // The message prints the numbers of decision and choice but not installed, so the two
    // ForceUpdate and Proceed rows look alike in a failure; the expected action tells them apart.
    for (const auto& c : cases)
        EXPECT_EQ(policy_action(c.decision, DialogOutcome{c.choice, c.installed}), c.action)
            << static_cast<int>(c.decision) << "/" << static_cast<int>(c.choice);
}

// The service lambdas capture the fixture, so they read dialog_answer, install_fails and reply
// when they are called. A test can therefore change these after SetUp and between two checks.
class UpdatePolicyTest : public ::testing::Test {
protected:
    void SetUp() override {
        services.database = store.handle;
        services.make_client = [this]() -> UpdateResult<UpdaterClient> {
            auto c = create_updater_client(service, "https://site.example", store.handle);
            // Replaces the hardware lookup with one that yields no value, so the outcome does not
            // depend on the machine running the test. A failed result has no client to change and
            // is passed on as it is.
            if (c.ok()) c->hardware_id = [] { return std::optional<std::string>(); };
            return c;
        };
        // Answers at once with the preset outcome and keeps the kind, so a test can tell both
        // whether a dialog opened and for which decision.
        services.show_dialog = [this](const UpdateDecision& d) {
            shown.push_back(d.kind);
            return dialog_answer;
        };
        services.toast = [this](std::string title, std::string text, UpdateToastKind kind) {
            // Joins the parts with bars so that a toast compares as one string. The last part is
            // the numeric value of the kind, for example 0 on the announcements and 3 on the
            // failures expected below.
            toasts.push_back(title + "|" + text + "|" + std::to_string(static_cast<int>(kind)));
        };
        services.request_shutdown = [this] { ++shutdowns; };
        services.install = [this](const UpdaterClient&, const UpdateInfo& info) -> Status {
            // Recorded before the failure switch is looked at, so installs lists attempts, not
            // successes.
            installs.push_back(info.version);
            // The error has an inner cause and an outer context, which lets a test see which of
            // the two reaches the user.
            if (install_fails) return Error("Checksum mismatch").context("Failed to download and verify update");
            return {};
        };
    }
    // data_flags must hold at least one JSON member and no trailing comma, because the text that
    // follows it starts with a comma. latestVersion is 1.0.76 even when with_update is false and
    // no update object is sent. The handler reads reply when a request arrives, so a later call
    // changes what the service answers.
    void reply_with(const std::string& data_flags, bool with_update = true) {
        reply = R"({"success":true,"data":{)" + data_flags +
                R"(,"nextCheckInHours":24,"currentVersion":"1.0.75","latestVersion":"1.0.76")" +
                (with_update ? R"(,"update":{"version":"1.0.76","downloadUrl":"https://dl.example/q.exe","sha256Checksum":"ab","signatureType":"authenticode","releaseDate":"2025-03-01","changelog":"c"})"
                             : "") +
                "}}";
        service.set_handler([this](const platform::HttpRequest&) { return json_reply(200, reply); });
    }
    // A missing setting and a failed read both come back as nullopt, so comparing with a text
    // fails in either case.
    std::optional<std::string> get(const char* key) {
        auto conn = store.lock();
        auto v = get_setting(*conn, key);
        return v.ok() ? *v : std::nullopt;
    }

    // The letters stand for the keys in the order they are written below. For example flags(false,
    // true, false, false, false) sets only forceUpdate, which the periodic test expects to become
    // a ForceUpdate decision although updateAvailable is false.
    static std::string flags(bool a, bool f, bool r, bool b, bool m) {
        auto t = [](bool x) { return std::string(x ? "true" : "false"); };
        return R"("updateAvailable":)" + t(a) + R"(,"forceUpdate":)" + t(f) + R"(,"forceRollback":)" + t(r) +
               R"(,"currentVersionBlocked":)" + t(b) + R"(,"maintenanceMode":)" + t(m);
    }

    qv::testing::TempStore store;
    qv::CapturingConsole console;
    // Must stay declared after console: it is built from that member, and reverse destruction
    // order ends it while the console still exists.
    qv::ScopedConsole scoped_console{console};
    qv::testing::UpdateServiceFake service;
    UpdateServices services;
    std::string reply;
    DialogOutcome dialog_answer;
    std::vector<DecisionKind> shown;
    std::vector<std::string> toasts;
    std::vector<std::string> installs;
    int shutdowns = 0;
    bool install_fails = false;
};

// Outside a manual check an available update opens no dialog. The only sign is one toast that
// sends the user to the tray menu.
TEST_F(UpdatePolicyTest, BackgroundUpdateAvailableOnlyAnnounces) {
    UpdateDecision d{DecisionKind::UpdateAvailable, release(), std::nullopt, 24};
    auto client = services.make_client();
    apply_update_policy(d, *client, services);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(toasts, std::vector<std::string>{
                          "Quorvellane|Quorvellane 1.0.76 is available. Click 'Check for Updates' in the tray menu to install.|0"});
}

TEST_F(UpdatePolicyTest, FailedForcedRollbackIsShownWithItsOuterText) {
    UpdateDecision d{DecisionKind::ForceRollback, release(), std::string("Go back"), 24};
    // Proceed with installed false is the pair that maps to InstallRollback, so the install
    // service is called and can fail.
    dialog_answer = {UpdateDialogChoice::Proceed, false};
    install_fails = true;
    auto client = services.make_client();
    apply_update_policy(d, *client, services);
    EXPECT_EQ(installs, std::vector<std::string>{"1.0.76"});
    // The exact match shows that the toast stops at the outer context; the inner "Checksum
    // mismatch" does not reach it. The message of the decision, "Go back", goes to the console
    // warning instead.
    EXPECT_EQ(toasts, std::vector<std::string>{"Quorvellane|Failed to install rollback: Failed to download and verify update|3"});
    EXPECT_NE(console.err_text().find("[WARN] [UPDATER] Force rollback required: Go back\n"), std::string::npos);
    EXPECT_NE(console.err_text().find("[ERROR] [UPDATER] Failed to install rollback: Failed to download and verify update\n"),
              std::string::npos);
}

TEST_F(UpdatePolicyTest, StartupCheckAsksForAMenuRebuildAfterEverySuccess) {
    // With every flag false there is nothing to show, yet the check must still write the rebuild
    // setting.
    reply_with(flags(false, false, false, false, false));
    startup_update_check_thread(services);
    EXPECT_EQ(get("menu_rebuild_needed"), "true");
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(toasts.empty());
}

TEST_F(UpdatePolicyTest, FailedStartupCheckChangesNothing) {
    {
        // Stores "false" beforehand so that an untouched setting can be told from one the check
        // wrote. The block gives the connection back before the check runs on the same store.
        auto conn = store.lock();
        ASSERT_TRUE(set_setting(*conn, "menu_rebuild_needed", "false").ok());
    }
    service.set_handler([](const platform::HttpRequest&) { return json_reply(500, ""); });
    startup_update_check_thread(services);
    EXPECT_EQ(get("menu_rebuild_needed"), "false");
    // The phrase appears twice because the error text already begins with it and the log line puts
    // it in front again.
    EXPECT_NE(console.err_text().find("[WARN] [UPDATER] Update check failed: Update check failed: "), std::string::npos);
}

TEST_F(UpdatePolicyTest, AStartupCheckThatFindsAnotherRunningLeavesALineAndStillAsksForARebuild) {
    {
        auto conn = store.lock();
        ASSERT_TRUE(set_setting(*conn, "menu_rebuild_needed", "false").ok());
    }
    reply_with(flags(false, false, false, false, false));
    // Holds the gate until the end of the test, so the check below is refused before it sends a
    // request.
    auto busy = try_begin_update_check();
    set_debug_logging_enabled(true);
    startup_update_check_thread(services);
    // The switch is not part of the fixture, so it is put back at once to keep it from reaching
    // later tests.
    set_debug_logging_enabled(false);
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(get("menu_rebuild_needed"), "true");
    // The search starts at the end of the preceding bracket, so the changing value before it need
    // not match.
    EXPECT_NE(console.err_text().find("s] [UPDATER] Start-up update check skipped: another update check is running\n"),
              std::string::npos)
        << console.err_text();
}

TEST_F(UpdatePolicyTest, BlockedVersionExitRequestsShutdown) {
    reply_with(flags(false, false, false, true, false));
    // For a blocked version only Exit asks for shutdown; Closed or Later would lead to a critical
    // toast, as the table test shows.
    dialog_answer = {UpdateDialogChoice::Exit, false};
    startup_update_check_thread(services);
    EXPECT_EQ(shown, std::vector<DecisionKind>{DecisionKind::Blocked});
    EXPECT_EQ(shutdowns, 1);
    EXPECT_TRUE(toasts.empty());
}

TEST_F(UpdatePolicyTest, PeriodicCheckHonoursTheScheduleAndTheGate) {
    reply_with(flags(false, true, false, false, false));
    {
        auto conn = store.lock();
        // Stamps the last check with the current store time, which makes it zero hours old and so
        // not due.
        ASSERT_TRUE(set_setting(*conn, "last_update_check_timestamp", std::to_string(store.clock().unix_now())).ok());
    }
    periodic_update_check_thread(services);
    EXPECT_TRUE(service.requests().empty()) << "not due";

    // 25 hours exceed the 24-hour default, so from here on only the gate can hold the check back.
    store.clock().advance(std::chrono::hours(25));
    {
        // The ticket ends with this block. The refused run must leave the check due, since the
        // next call is expected to go through.
        auto busy = try_begin_update_check();
        periodic_update_check_thread(services);
        EXPECT_TRUE(service.requests().empty()) << "another check runs";
    }
    dialog_answer = {UpdateDialogChoice::Proceed, true};
    periodic_update_check_thread(services);
    EXPECT_EQ(shown, std::vector<DecisionKind>{DecisionKind::ForceUpdate});
    EXPECT_TRUE(installs.empty()) << "the window's own install is not repeated";
}

// Unlike the background path, a manual check opens the dialog for a merely available update and
// starts each of these rows with a "Checking for updates..." toast.
TEST_F(UpdatePolicyTest, ManualCheckOutcomes) {
    struct Case {
        const char* name;
        std::string flags;
        bool with_update;
        DialogOutcome answer;
        std::vector<DecisionKind> shown;
        std::vector<std::string> toasts;
        std::vector<std::string> installs;
        int shutdowns;
    } cases[] = {
        {"no update", flags(false, false, false, false, false), false, {}, {},
         {"Quorvellane|Checking for updates...|0", "Quorvellane|Quorvellane 1.0.75 is the latest version.|0"}, {}, 0},
        {"maintenance", flags(false, false, false, false, true), false, {}, {},
         {"Quorvellane|Checking for updates...|0",
          "Maintenance|Update service is temporarily unavailable. Please try again later.|0"},
         {}, 0},
        {"skip", flags(true, false, false, false, false), true, {UpdateDialogChoice::Skip, false},
         {DecisionKind::UpdateAvailable},
         {"Quorvellane|Checking for updates...|0", "Quorvellane|Version 1.0.76 will not be shown again.|0"}, {}, 0},
        {"rollback now installs", flags(false, false, true, false, false), true, {UpdateDialogChoice::Proceed, false},
         {DecisionKind::ForceRollback}, {"Quorvellane|Checking for updates...|0"}, {"1.0.76"}, 0},
        {"rollback installed by window", flags(false, false, true, false, false), true,
         {UpdateDialogChoice::Proceed, true}, {DecisionKind::ForceRollback}, {"Quorvellane|Checking for updates...|0"}, {}, 0},
        {"blocked exit", flags(false, false, false, true, false), true, {UpdateDialogChoice::Exit, false},
         {DecisionKind::Blocked}, {"Quorvellane|Checking for updates...|0"}, {}, 1},
    };
    for (const auto& c : cases) {
        reply_with(c.flags, c.with_update);
        {
            auto conn = store.lock();
            // The skip row stores 1.0.76 as skipped and later rows offer the same version, so the
            // list is emptied to keep the rows independent.
            ASSERT_TRUE(set_setting(*conn, "skipped_update_versions", "").ok());
        }
        shown.clear();
        toasts.clear();
        installs.clear();
        shutdowns = 0;
        dialog_answer = c.answer;
        run_manual_update_check(services);
        EXPECT_EQ(shown, c.shown) << c.name;
        EXPECT_EQ(toasts, c.toasts) << c.name;
        EXPECT_EQ(installs, c.installs) << c.name;
        EXPECT_EQ(shutdowns, c.shutdowns) << c.name;
    }
}

TEST_F(UpdatePolicyTest, ManualCheckFailureAndBusyGate) {
    service.set_handler([](const platform::HttpRequest&) { return json_reply(429, ""); });
    run_manual_update_check(services);
    // A 429 reply gets its own wording, and the toast carries the whole error text behind the
    // manual check's prefix.
    EXPECT_EQ(toasts.back(),
              "Quorvellane|Failed to check for updates: Update check failed: Too many update check requests. Please wait a "
              "few minutes and try again.|3");
    auto busy = try_begin_update_check();
    toasts.clear();
    run_manual_update_check(services);
    // The refusal is the only toast, so the gate is tried before "Checking for updates..." is
    // shown.
    EXPECT_EQ(toasts, std::vector<std::string>{"Quorvellane|An update check is already running.|0"});
}

// Each check runs as the whole body of a thread: a throw inside it must end the check, not the
// program, be reported where the check reports failures, and free the one-check gate.
TEST_F(UpdatePolicyTest, ACheckThatThrowsIsReportedAndEndsOnlyTheCheck) {
    // Throws while the client is being made. The single toast expected next shows that this
    // happens before the "Checking for updates..." toast.
    services.make_client = []() -> UpdateResult<UpdaterClient> { throw std::runtime_error("unexpected reply"); };
    run_manual_update_check(services);
    EXPECT_EQ(toasts, std::vector<std::string>{"Quorvellane|Failed to check for updates: unexpected reply|3"});
    // Gets as far as the throwing factory only if the manual check gave the gate back. Its failure
    // is looked for in the console, not among the toasts.
    periodic_update_check_thread(services);
    EXPECT_NE(console.err_text().find("[ERROR] [UPDATER] Periodic update check failed: unexpected reply"),
              std::string::npos);
    EXPECT_TRUE(try_begin_update_check()) << "the gate was released";
}

// The result is true only for the Skip answer here; an empty store and Later both give false. The
// empty store also opens no dialog, since just two are recorded at the end.
TEST_F(UpdatePolicyTest, OfferedUpdateItemSkipsOnRequest) {
    EXPECT_FALSE(open_offered_update(services)) << "nothing stored";
    {
        auto conn = store.lock();
        ASSERT_TRUE(set_setting(*conn, "available_update_info", serialize_update_info(release())).ok());
    }
    dialog_answer = {UpdateDialogChoice::Later, false};
    EXPECT_FALSE(open_offered_update(services));
    dialog_answer = {UpdateDialogChoice::Skip, false};
    EXPECT_TRUE(open_offered_update(services));
    EXPECT_EQ(get("skipped_update_versions"), "1.0.76");
    EXPECT_EQ(shown, (std::vector<DecisionKind>{DecisionKind::UpdateAvailable, DecisionKind::UpdateAvailable}));
}

}  // namespace
}  // namespace qv::update
