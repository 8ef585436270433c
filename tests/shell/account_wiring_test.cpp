#include "shell/account_wiring.h"

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "account/deep_link.h"
#include "account/sign_in_gate.h"
#include "account/sign_in_window_model.h"
#include "core/console.h"
#include "engine/hook_state.h"
#include "platform/message_box.h"
#include "platform/shell.h"
#include "fakes/fake_firestore.h"
#include "fakes/scripted_http_client.h"
#include "platform/fake/memory_tray.h"
#include "platform/fake/memory_window_front.h"
#include "ui/headless_host.h"
#include "shell/main_loop.h"
#include "shell/program_windows.h"
#include "shell/tray_menu.h"
#include "sync/time_text.h"
#include "ui/window_registry.h"
#include "sync/conflict_queue.h"
#include "support/runtime_tasks.h"
#include "support/store_fixture.h"
#include "support/wait_until.h"

namespace qv {
namespace {

using testing::FakeFirestore;
using testing::ScriptedHttpClient;
using testing::TempStore;

constexpr const char* kSite = "http://127.0.0.1:8915";
constexpr const char* kSecureToken = "http://127.0.0.1:8916";
constexpr const char* kBackups = "users/user-1/apps/quorvellane/backups";
const std::string kIdToken = "eyJhbGciOiJSUzI1NiJ9.eyJ1aWQiOiJ1c2VyLTEifQ.wiring_Signature_0123456789";

// Requests for the document store go to the fake cloud, everything else to the scripted maker API.
class Router final : public platform::HttpClient {
public:
    Router(FakeFirestore& cloud, ScriptedHttpClient& maker) : cloud_(cloud), maker_(maker) {}
    platform::HttpOutcome send(const platform::HttpRequest& r) override {
        return r.url.rfind(FakeFirestore::kBaseUrl, 0) == 0 ? cloud_.send(r) : maker_.send(r);
    }
    platform::HttpOutcome send_streaming(const platform::HttpRequest& r, const platform::HttpBodySink& sink) override {
        return r.url.rfind(FakeFirestore::kBaseUrl, 0) == 0 ? cloud_.send_streaming(r, sink) : maker_.send_streaming(r, sink);
    }

private:
    FakeFirestore& cloud_;
    ScriptedHttpClient& maker_;
};

class AccountWiringTest : public ::testing::Test {
protected:
    AccountWiringTest() {
        std::filesystem::create_directories(store.root() / "tmp");
        maker.reply("POST", "/api/v1/apps/track-usage", 200, R"({"success":true})");
        maker.reply("POST", "/api/v1/auth/tokens/validate", 200,
                    nlohmann::json{{"success", true},
                                   {"data",
                                    {{"uid", "user-1"}, {"email", "ann@example.com"}, {"email_verified", true},
                                     {"expires_at", "2099-01-01T00:00:00Z"}}}}
                        .dump());
        AccountWiringDeps deps;
        deps.http = &router;
        deps.urls = ServiceUrls{kSite, kSecureToken, FakeFirestore::kBaseUrl};
        deps.toast = [this](const std::string& m, bool e) {
            std::lock_guard l(m_);
            toasts.emplace_back(m, e);
        };
        deps.database = store.handle;
        deps.hook_state = hook_state;
        deps.mappings_changed = [this] {
            if (on_mappings_changed) on_mappings_changed();
        };
        deps.open_url = [](std::string_view) -> Status { return {}; };
        deps.hardware_id = [this] { return read_hardware_id(); };
        deps.run_conflict_window = [this](ConflictResolutionApp app) -> Status {
            if (!conflict_window) return Error("Failed to run conflict resolution dialog: no window in tests");
            return conflict_window(std::move(app));
        };
        wiring = std::make_unique<AccountWiring>(std::move(deps));
    }
    ~AccountWiringTest() override { wiring.reset(); }

    void sign_in(const std::string& uid = "user-1") {
        AuthToken t;
        t.id_token = SecretString(std::string_view(kIdToken));
        t.refresh_token = SecretString(std::string_view("refresh-token-value"));
        t.email = "ann@example.com";
        t.uid = uid;
        t.expires_at = store.clock().unix_now() + 3600;
        t.hardware_id = "hw-1234";
        t.created_at = store.clock().unix_now() - 60;
        auto c = store.lock();
        ASSERT_TRUE(store_new_sign_in(*c, t).ok());
    }
    void add_trigger(const std::string& trigger) {
        auto c = store.lock();
        MappingRecord r;
        r.trigger = trigger;
        r.replacement_plaintext = "text of " + trigger;
        ASSERT_TRUE(insert_mapping(*c, r).ok());
    }
    void set(const char* key, const std::string& value) {
        auto c = store.lock();
        ASSERT_TRUE(set_setting(*c, key, value).ok());
    }
    bool signed_in() {
        auto c = store.lock();
        auto t = get_auth_token(*c);
        return t.ok() && t->has_value();
    }
    std::vector<std::string> usage_events() {
        std::vector<std::string> out;
        for (const auto& r : maker.requests())
            if (r.url.find("/apps/track-usage") != std::string::npos) out.push_back(r.body);
        return out;
    }
    // Turns of the loop, one right after the other (what they hand to workers is awaited apart).
    void turns(int n) {
        for (int i = 0; i < n; ++i) wiring->loop_step();
    }

    // Turns the loop until `done` holds (work handed to workers may take a while on a loaded
    // machine); a failure naming `what` when it still does not after the deadline.
    template <class Done>
    ::testing::AssertionResult turns_until(std::string_view what, Done done) {
        return testing::wait_until(what, [&] {
            if (done()) return true;
            wiring->loop_step();
            return false;
        });
    }

    std::size_t token_validations() {
        std::size_t validations = 0;
        for (const auto& r : maker.requests())
            if (r.url.find("/auth/tokens/validate") != std::string::npos) ++validations;
        return validations;
    }

    TempStore store;
    // The record the keyboard hook would read, bound to the test store.
    const HookStateHandle hook_state = init_hook_state(store.handle);
    FakeFirestore cloud;
    ScriptedHttpClient maker;
    Router router{cloud, maker};
    std::mutex m_;
    std::vector<std::pair<std::string, bool>> toasts;
    // What the sync's "rows changed" hook does; set before any sync starts.
    std::function<void()> on_mappings_changed;
    std::function<Status(ConflictResolutionApp)> conflict_window;  // the conflict window's run
    std::function<Result<std::string>()> read_hardware_id = []() -> Result<std::string> {
        return std::string("hw-1234");
    };
    std::unique_ptr<AccountWiring> wiring;
};

TEST_F(AccountWiringTest, ShutdownSyncsReportsUsageAndMakesTheFirstAutomaticBackup) {
    sign_in();
    add_trigger("brb");
    wiring->shutdown_steps("system");

    EXPECT_GE(cloud.count("PATCH", "mappings"), 1u);
    ASSERT_EQ(cloud.ids(kBackups).size(), 1u);
    const auto events = usage_events();
    ASSERT_EQ(events.size(), 1u);
    const auto body = nlohmann::json::parse(events[0]);
    EXPECT_NE(events[0].find("shutdown"), std::string::npos);
    EXPECT_NE(body.dump().find("\"system\""), std::string::npos);
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back(), std::make_pair(std::string("Automatic backup was performed. Manage within Ruxo dashboard."), false));
}

TEST_F(AccountWiringTest, ShutdownMakesNoBackupWithinThirtyDaysOfTheLastOne) {
    sign_in();
    add_trigger("brb");
    set("last_cloud_backup_at", std::to_string(store.clock().unix_now() - 10 * 86'400));
    wiring->shutdown_steps("user");
    EXPECT_TRUE(cloud.ids(kBackups).empty());
    EXPECT_EQ(usage_events().size(), 1u);
    EXPECT_TRUE(toasts.empty());
}

// The final sync keeps its one-a-second upload spacing, so 500 changed triggers would hold the end
// of the program for minutes: it stops at its time limit, the usage event still goes, and what was
// not sent goes at the next sync.
TEST_F(AccountWiringTest, ShutdownSyncStopsAtItsTimeLimitAndTheNextSyncSendsTheRest) {
    constexpr const char* kMappings = "users/user-1/apps/quorvellane/mappings";
    sign_in();
    for (int i = 0; i < 500; ++i) add_trigger("t" + std::to_string(i));
    set("last_cloud_backup_at", std::to_string(store.clock().unix_now()));

    const auto start = store.clock().steady_now();
    wiring->shutdown_steps("user", start + kUserShutdownBudget.final_sync);
    EXPECT_LE(store.clock().steady_now() - start, kUserShutdownBudget.final_sync);
    const std::size_t sent = cloud.ids(kMappings).size();
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, 500u);
    EXPECT_EQ(usage_events().size(), 1u);

    std::optional<AuthToken> token;
    {
        auto c = store.lock();
        auto t = get_auth_token(*c);
        ASSERT_TRUE(t.ok() && t->has_value());
        token = std::move(**t);
    }
    ASSERT_TRUE(wiring->post_sign_in().final_sync(*token).ok());
    EXPECT_EQ(cloud.ids(kMappings).size(), 500u);
    EXPECT_EQ(cloud.count("PATCH", "/mappings/"), 500u) << "a trigger was sent twice";
}

TEST_F(AccountWiringTest, ShutdownWhileSignedOutMakesNoRequest) {
    add_trigger("brb");
    wiring->shutdown_steps("user");
    EXPECT_EQ(cloud.request_count(), 0u);
    EXPECT_TRUE(maker.requests().empty());
}

TEST_F(AccountWiringTest, UnsolicitedHandedOverLinkIsDroppedAndStoresNothing) {
    ASSERT_FALSE(wiring->account().gate().pending());
    ASSERT_TRUE(write_deep_link_file("qvell://auth?token=" + kIdToken + "&refresh_token=refresh-token-value").ok());
    ASSERT_TRUE(turns_until("the loop to take the hand-over file",
                            [] { return !std::filesystem::exists(deep_link_handoff_path()); }));
    wiring.reset();  // waits for the hand-over worker to finish with the link
    EXPECT_FALSE(std::filesystem::exists(deep_link_handoff_path()));
    EXPECT_FALSE(signed_in());
    EXPECT_TRUE(maker.requests().empty());
    EXPECT_TRUE(toasts.empty());
}

TEST_F(AccountWiringTest, SignedInLoopChecksTheSignInOffTheLoopAndSyncsEvery900Seconds) {
    sign_in();
    add_trigger("brb");
    // First turn: the sign-in check (on a worker); the first sync period starts.
    EXPECT_TRUE(turns_until("the sign-in check's validation", [&] { return token_validations() >= 1; }));
    EXPECT_EQ(wiring->background().runs(), 0u);

    store.clock().advance(std::chrono::seconds(900));
    turns(3);
    wiring->background().wait_idle();
    EXPECT_EQ(wiring->background().runs(), 1u);
    EXPECT_GE(cloud.count("PATCH", "mappings"), 1u);
    EXPECT_TRUE(signed_in());
}

TEST_F(AccountWiringTest, SignedOutLoopStartsNoSync) {
    add_trigger("brb");
    turns(3);
    store.clock().advance(std::chrono::seconds(1800));
    turns(3);
    wiring->background().wait_idle();
    EXPECT_EQ(wiring->background().runs(), 0u);
    EXPECT_EQ(cloud.request_count(), 0u);
}

TEST_F(AccountWiringTest, TheProgramsEditorPullRestoresCloudTriggersThroughTheWiring) {
    sign_in();
    add_trigger("brb");
    const std::string when = sync::format_rfc3339(sync::Instant{store.clock().unix_now(), 0});
    cloud.put("users/user-1/apps/quorvellane/mappings/omw",
              sync::Json{{"trigger", "omw"}, {"replacement_plaintext", "on my way"}, {"replacement_encrypted", ""},
                         {"replacement_format", 0}, {"is_sensitive", false}, {"updated_at", when}});
    const auto pull = program_editor_callbacks(nullptr, wiring.get()).pull_from_cloud;
    ASSERT_TRUE(pull);
    const Status pulled = pull(SecretString(std::string_view(kIdToken)), "user-1");
    ASSERT_TRUE(pulled.ok()) << pulled.error().full();
    {
        auto c = store.lock();
        auto row = get_mapping(*c, "omw");
        ASSERT_TRUE(row.ok() && row->has_value());
        EXPECT_EQ((*row)->replacement_plaintext, std::optional<std::string>("on my way"));
    }
    EXPECT_EQ(cloud.count("PATCH"), 0u);  // a pull uploads nothing
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back(), std::make_pair(std::string("1 trigger restored from Ruxo cloud"), false));
}

// A sign-in on a device that already holds triggers of its own. The sign-in's pull adds cloud
// triggers only to an empty store; the full sync that every sign-in starts merges both sides, and
// the hook's lookup is rebuilt, so a trigger that exists only in the cloud expands at once.
class AccountWiringSignInTest : public AccountWiringTest {
protected:
    AccountWiringSignInTest() {
        add_trigger("brb");
        const std::string when = sync::format_rfc3339(sync::Instant{store.clock().unix_now() - 3600, 0});
        cloud.put("users/user-1/apps/quorvellane/mappings/cld1",
                  sync::Json{{"trigger", "cld1"}, {"replacement_plaintext", "from the cloud"},
                             {"replacement_encrypted", ""}, {"replacement_format", 0}, {"is_sensitive", false},
                             {"updated_at", when}});
        on_mappings_changed = [this] { refresh_hook_lookup(hook_state); };
        reload_lookup();
    }
    ~AccountWiringSignInTest() override { wiring.reset(); }

    void reload_lookup() { refresh_hook_lookup(hook_state); }
    bool lookup_finds(const std::string& trigger) {
        auto hs = lock_hook_state(hook_state);
        return hs.ok() && (**hs).lookup.by_trigger().count(trigger) > 0;
    }
    std::optional<std::string> local_text(const std::string& trigger) {
        auto c = store.lock();
        auto row = get_mapping(*c, trigger);
        if (!row.ok() || !row->has_value()) return std::nullopt;
        return (*row)->replacement_plaintext;
    }
    void expect_both_sides_merged() {
        EXPECT_EQ(local_text("cld1"), std::optional<std::string>("from the cloud"));
        EXPECT_TRUE(lookup_finds("cld1")) << "the lookup was rebuilt after the sync changed rows";
        EXPECT_TRUE(lookup_finds("brb"));
        EXPECT_EQ(local_text("brb"), std::optional<std::string>("text of brb")) << "the local trigger stays";
        EXPECT_EQ(cloud.ids("users/user-1/apps/quorvellane/mappings").size(), 2u) << "the local trigger went up";
    }
};

struct NoWindow final : SignInWindowCommands {
    void bring_to_front() override {}
    void set_title(const std::string&) override {}
    void close() override {}
};

TEST_F(AccountWiringSignInTest, TheSignInWindowsSignInMergesTheCloudsTriggersAtOnce) {
    ASSERT_FALSE(lookup_finds("cld1"));
    // The window's own account service on the wiring's sync, with its usage event sent inline.
    SignInGate gate;
    AccountDeps deps;
    deps.http = &router;
    deps.database = store.handle;
    deps.hook_state = hook_state;
    deps.endpoints = AccountEndpoints{kSite, kSecureToken};
    deps.toast = [](const std::string&, bool) {};
    deps.request_menu_rebuild = [] {};
    deps.open_url = [](std::string_view) -> Status { return {}; };
    deps.spawn_task = [](std::function<void()> f) { f(); };
    deps.hardware_id = []() -> Result<std::string> { return std::string("hw-1234"); };
    deps.sync = &wiring->post_sign_in();
    deps.gate = &gate;
    AccountService account(std::move(deps));
    NoWindow window;
    AuthDialogApp app;
    app.hardware_id = "hw-1234";
    app.version = "1.0.75";
    SignInWindowModel model(account, window, app);

    model.sign_in_pressed();
    ASSERT_TRUE(write_deep_link_file("qvell://auth?token=" + kIdToken + "&refresh_token=refresh-token-value").ok());
    model.frame();
    model.frame();
    ASSERT_EQ(model.app().state.kind, AuthDialogState::Kind::SignedIn);
    wiring->background().wait_idle();
    EXPECT_EQ(wiring->background().runs(), 1u) << "expansion was already on: the sync starts all the same";
    expect_both_sides_merged();
}

TEST_F(AccountWiringSignInTest, AHandedOverLinksSignInMergesTheCloudsTriggersAtOnce) {
    wiring->account().gate().page_opened();
    ASSERT_TRUE(write_deep_link_file("qvell://auth?token=" + kIdToken + "&refresh_token=refresh-token-value").ok());
    ASSERT_TRUE(turns_until("the sign-in to be stored", [&] { return signed_in(); }));
    EXPECT_TRUE(turns_until("the lookup to find the cloud's trigger", [&] { return lookup_finds("cld1"); }));
    wiring->background().wait_idle();
    expect_both_sides_merged();
}

TEST(ProgramEditorCallbacks, WithoutTheSyncWiringThePullFailsWithoutARequest) {
    const Status pulled = program_editor_callbacks(nullptr, nullptr).pull_from_cloud(SecretString(std::string_view("t")), "user-1");
    EXPECT_FALSE(pulled.ok());
}

class AccountWiringTrayTest : public AccountWiringTest {
protected:
    AccountWiringTrayTest() {
        wiring->add_tray_commands(services);
        EXPECT_TRUE(menu.build().ok());
        builds_before = tray.modify_calls;
    }
    void run(TrayCommand c) { services.later.at(c)(menu); }
    int rebuilds() const { return tray.modify_calls - builds_before; }

    TrayCommandServices services;
    platform::MemoryTray tray;
    TrayMenu menu{tray,
                  [] {
                      TrayMenuState s;
                      s.any_window_open = any_window_open();
                      return s;
                  },
                  [] { return Result<platform::RgbaImage>(tray_white_icon()); }};
    int builds_before = 0;
};

TEST_F(AccountWiringTrayTest, EveryAccountAndCloudItemHasItsCommand) {
    for (auto c : {TrayCommand::SignInOut, TrayCommand::AccountDashboard, TrayCommand::ManageCloudBackups,
                   TrayCommand::ManageCloudTriggers, TrayCommand::BackupToCloud, TrayCommand::ResolveConflicts})
        EXPECT_TRUE(services.later.count(c) && services.later.at(c)) << tray_command_id(c);
    EXPECT_TRUE(static_cast<bool>(services.start_background_sync));
}

TEST_F(AccountWiringTrayTest, BackupToCloudWhileSignedOutAsksForASignInAndSendsNothing) {
    run(TrayCommand::BackupToCloud);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0], std::make_pair(std::string("Please sign in to backup triggers to cloud."), false));
    EXPECT_EQ(cloud.request_count(), 0u);
}

TEST_F(AccountWiringTrayTest, BackupToCloudWritesOneBackupDocument) {
    sign_in();
    add_trigger("brb");
    run(TrayCommand::BackupToCloud);
    EXPECT_EQ(cloud.ids(kBackups).size(), 1u);
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back(), std::make_pair(std::string("Triggers backed up to cloud successfully."), false));
}

TEST_F(AccountWiringTrayTest, ResolveConflictsWithNothingPendingOnlyRebuildsTheMenu) {
    wiring->conflicts().clear();
    run(TrayCommand::ResolveConflicts);
    EXPECT_EQ(rebuilds(), 1);
    EXPECT_FALSE(is_window_open(WindowKind::ConflictResolution));
}

class AccountWiringConflictTest : public AccountWiringTrayTest {
protected:
    AccountWiringConflictTest() : scoped_boxes(boxes), scoped_console(console) {
        reset_window_registry_for_testing();
        wiring->conflicts().clear();
        sync::SyncConflict c;
        c.trigger = "omw";
        wiring->conflicts().append_new({c});
    }
    ~AccountWiringConflictTest() override {
        wiring->conflicts().clear();
        reset_window_registry_for_testing();
    }
    platform::RecordingMessageBoxes boxes;
    platform::ScopedMessageBoxes scoped_boxes;
    CapturingConsole console;
    ScopedConsole scoped_console;
};

TEST_F(AccountWiringConflictTest, TheWindowRunsRegisteredWithTheMenuGreyedOutAndIsReleasedAfter) {
    bool registered = false, exit_greyed = false, answers_to_the_wiring = false;
    std::size_t shown = 0;
    conflict_window = [&](ConflictResolutionApp app) -> Status {
        shown = app.conflicts.size();
        answers_to_the_wiring = app.queue == &wiring->conflicts();
        registered = is_window_open(WindowKind::ConflictResolution);
        exit_greyed = !platform::find_tray_item(tray.menu(), tray_command_id(TrayCommand::Exit))->enabled;
        return {};
    };
    run(TrayCommand::ResolveConflicts);
    EXPECT_EQ(shown, 1u);
    EXPECT_TRUE(answers_to_the_wiring) << "the window's answers go to the queue the syncs read";
    EXPECT_TRUE(registered);
    EXPECT_TRUE(exit_greyed);
    EXPECT_FALSE(is_window_open(WindowKind::ConflictResolution));
    EXPECT_TRUE(platform::find_tray_item(tray.menu(), tray_command_id(TrayCommand::Exit))->enabled);
    EXPECT_EQ(rebuilds(), 2);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(AccountWiringConflictTest, AWindowThatCannotRunIsReportedWithAWarningBoxAndReleased) {
    run(TrayCommand::ResolveConflicts);  // the fixture's window cannot run
    EXPECT_EQ(console.err_text(),
              "Failed to show conflict resolution dialog: Failed to run conflict resolution dialog: no window in tests\n");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].caption, "Error");
    EXPECT_EQ(boxes.shown[0].text, "Failed to open conflict resolution dialog. Please try again.");
    EXPECT_EQ(boxes.shown[0].icon, platform::RecordingMessageBoxes::Icon::Warning);
    EXPECT_FALSE(is_window_open(WindowKind::ConflictResolution));
    EXPECT_EQ(rebuilds(), 2);
}

TEST_F(AccountWiringConflictTest, AWindowAlreadyOpenIsSaidAndNothingRuns) {
    const auto held = register_window(WindowKind::ConflictResolution);
    bool ran = false;
    conflict_window = [&](ConflictResolutionApp) -> Status {
        ran = true;
        return {};
    };
    run(TrayCommand::ResolveConflicts);
    EXPECT_FALSE(ran);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0], std::make_pair(std::string("The Conflict Resolution window is already open. Please close it first."), false));
    EXPECT_EQ(rebuilds(), 1);
    EXPECT_TRUE(is_window_open(WindowKind::ConflictResolution));
    unregister_window(*held);
}

// The loop with a tray menu that shows the program's real state, as the program runs it: a turn
// whose workers changed the sign-in rebuilds the menu.
class AccountWiringLoopMenuTest : public AccountWiringTest {
protected:
    AccountWiringLoopMenuTest() : scoped_env(env) {
        (void)env.set("FIREBASE_API_KEY", "test-api-key");
        EXPECT_TRUE(menu.build().ok());
    }
    void turn() {
        if (!wiring->loop_step()) return;
        ++sign_in_changes;
        menu.rebuild();
    }
    std::string sign_in_out_text() const {
        const auto* item = platform::find_tray_item(tray.menu(), tray_command_id(TrayCommand::SignInOut));
        return item ? item->text : std::string("(no sign-in item)");
    }

    platform::MemoryEnvironment env;
    platform::ScopedEnvironment scoped_env;
    platform::MemoryTray tray;
    TrayMenu menu{tray,
                  [this] {
                      TrayStateSources sources;
                      sources.database = store.handle;
                      sources.hook_state = hook_state;
                      return read_tray_menu_state(sources);
                  },
                  [] { return Result<platform::RgbaImage>(tray_white_icon()); }};
    int sign_in_changes = 0;
};

// The check makes an expired ID token usable first; the secure-token service refuses the refresh,
// which ends the sign-in with its own toast. The user is signed out from then on: the enabled state
// is refreshed and the menu rebuilt once, to the signed-out menu, and no second toast follows.
TEST_F(AccountWiringLoopMenuTest, ARefreshRefusedByTheSignInCheckLeavesTheSignedOutMenuAndOneToast) {
    sign_in();
    {
        auto c = store.lock();
        auto t = get_auth_token(*c);
        ASSERT_TRUE(t.ok() && t->has_value());
        AuthToken expired = std::move(**t);
        expired.expires_at = store.clock().unix_now() - 60;
        ASSERT_TRUE(store_auth_token(*c, expired).ok());
    }
    maker.reply("POST", "/v1/token", 400, R"({"error":{"message":"INVALID_REFRESH_TOKEN"}})");
    menu.rebuild();
    ASSERT_EQ(sign_in_out_text(), "Sign out ann@example.com");
    {
        // Out of step, so that the refresh of the enabled state shows.
        auto hs = lock_hook_state(hook_state);
        ASSERT_TRUE(hs.ok());
        (**hs).config.enabled = !(**hs).enabled;
    }
    const int builds_before = tray.modify_calls;

    ASSERT_TRUE(testing::wait_until("the loop to see the sign-out", [&] {
        turn();
        return sign_in_changes > 0;
    }));
    EXPECT_FALSE(signed_in());
    EXPECT_EQ(sign_in_out_text(), "Sign in / Sign up");
    EXPECT_EQ(tray.modify_calls - builds_before, 1);
    {
        auto hs = lock_hook_state(hook_state);
        ASSERT_TRUE(hs.ok());
        EXPECT_EQ((**hs).config.enabled, (**hs).enabled) << "the enabled state was refreshed";
    }

    // Later turns, past a quick retry's time and the next check's: nothing more happens.
    for (auto wait : {std::chrono::seconds(60), std::chrono::seconds(900)}) {
        store.clock().advance(wait);
        for (int i = 0; i < 3; ++i) turn();
    }
    wiring.reset();  // waits for any worker still running
    EXPECT_EQ(sign_in_changes, 1);
    EXPECT_EQ(tray.modify_calls - builds_before, 1);
    EXPECT_FALSE(take_tray_menu_rebuild_request(store.handle)) << "no second rebuild was asked for";
    EXPECT_EQ(toasts, (std::vector<std::pair<std::string, bool>>{
                          {"Your session has expired. Please sign in again.", false}}));
}

TEST_F(AccountWiringTrayTest, SignOutEmptiesTheStoredSignInAndRebuildsTheMenu) {
    sign_in();
    run(TrayCommand::SignInOut);
    EXPECT_FALSE(signed_in());
    EXPECT_GE(rebuilds(), 1);
    // The "sign_out" usage event goes out on a runtime worker that uses the account service; the
    // program never destroys its wiring, but this test does, so it lets that worker finish first.
    ASSERT_TRUE(testing::wait_for_runtime_tasks());
    EXPECT_EQ(usage_events().size(), 1u);
}

// The sign-out's final sync runs on the program's cloud sync: what it could not send reaches the
// error stream, and the sign-out goes on.
TEST_F(AccountWiringTrayTest, ASignOutsFinalSyncReportsTheUploadsItCouldNotMake) {
    CapturingConsole console;
    ScopedConsole scoped_console(console);
    sign_in();
    add_trigger("brb");
    cloud.fail(FakeFirestore::Fault::http(500).on("PATCH").at("mappings/").repeat(-1));
    run(TrayCommand::SignInOut);
    ASSERT_TRUE(testing::wait_for_runtime_tasks());
    EXPECT_FALSE(signed_in());
    EXPECT_NE(console.err_text().find("[WARN] [SIGN_OUT] Final sync completed with errors: [Failed to upload trigger "
                                      "'brb': Firestore operation failed (status: 500 Internal Server Error)]\n"),
              std::string::npos)
        << console.err_text();
}

// A sign-in the cloud sync cannot be set up for: the final sync says so, and the sign-out goes on.
TEST_F(AccountWiringTrayTest, ASignOutWhoseFinalSyncCannotBeSetUpSaysSo) {
    CapturingConsole console;
    ScopedConsole scoped_console(console);
    sign_in("");
    run(TrayCommand::SignInOut);
    ASSERT_TRUE(testing::wait_for_runtime_tasks());
    EXPECT_FALSE(signed_in());
    EXPECT_NE(console.err_text().find("[WARN] [SIGN_OUT] Final sync failed (non-blocking): Failed to initialize cloud "
                                      "sync: User ID cannot be empty\n"),
              std::string::npos)
        << console.err_text();
    EXPECT_EQ(cloud.request_count(), 0u);
}

TEST_F(AccountWiringTrayTest, SignInWithAnUnreadableHardwareIdentifierOpensNothingAndLeavesTheHandoverFiles) {
    CapturingConsole console;
    ScopedConsole use_console(console);
    read_hardware_id = []() -> Result<std::string> { return Error("The registry value cannot be read"); };
    write_auth_error_file("The sign-in was cancelled in the browser.");
    ASSERT_TRUE(write_deep_link_file("qvell://auth?token=" + kIdToken).ok());
    ui::HeadlessHost host;
    ui::ScopedWindowHost use(host);
    run(TrayCommand::SignInOut);
    EXPECT_TRUE(host.runs().empty());
    EXPECT_NE(console.err_text().find("Failed to show auth dialog: The registry value cannot be read"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(auth_error_handoff_path()));
    EXPECT_TRUE(std::filesystem::exists(deep_link_handoff_path()));
    EXPECT_EQ(rebuilds(), 0);
}

TEST_F(AccountWiringTrayTest, TheSignInItemsWindowComesToTheFrontWhenTheBrowserHandsBackAnError) {
    platform::MemoryWindowFront front;
    front.windows = {"Signing into Quorvellane"};
    platform::ScopedWindowFront use_front(front);
    write_auth_error_file("left over from an earlier sign-in");
    ui::HeadlessHost host([&](ui::HeadlessWindow& w) {
        w.frame();
        ASSERT_TRUE(w.click("Sign In"));
        ASSERT_TRUE(front.raised.empty());
        write_auth_error_file("The sign-in was cancelled in the browser.");
        store.clock().advance(std::chrono::milliseconds(600));
        w.frame();
        w.request_close();
        w.frame();
    });
    ui::ScopedWindowHost use(host);
    run(TrayCommand::SignInOut);
    ASSERT_EQ(host.runs().size(), 1u);
    EXPECT_EQ(front.raised, std::vector<std::string>{"Signing into Quorvellane"});
    EXPECT_FALSE(std::filesystem::exists(auth_error_handoff_path()));
    EXPECT_EQ(rebuilds(), 1);
}

}  // namespace
}  // namespace qv
