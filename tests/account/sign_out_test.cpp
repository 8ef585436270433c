#include <gtest/gtest.h>

#include "account/account_fixture.h"
#include "account/sign_in_rules.h"
#include "core/console.h"
#include "engine/hook_state.h"
#include "fakes/fake_firestore.h"
#include "fakes/fake_sync_account.h"
#include "log/logging.h"
#include "store/config.h"
#include "sync/cloud_sync.h"

namespace qv {
namespace {

using nlohmann::json;
using testing::AccountHarness;
using testing::kUsagePath;

struct SignOutTest : ::testing::Test, AccountHarness {
    SignOutTest() {
        http.reply("POST", kUsagePath, 200, "{}");
        auto c = store.lock();
        MappingRecord m;
        m.trigger = "omw";
        m.replacement_plaintext = "on my way";
        EXPECT_TRUE(insert_mapping(*c, m).ok());
        EXPECT_TRUE(set_pin(*c, "1234").ok());
        for (auto [k, v] : {std::pair{"sync_queue", "[1]"}, {"last_cloud_sync_at", "1699990000"},
                            {"last_cloud_backup_at", "1699990000"}, {"sync_total_syncs", "7"},
                            {"sync_total_conflicts", "2"}, {"sync_last_error", "boom"},
                            {"available_update_info", "{}"}, {"skipped_update_versions", "[\"1.0.80\"]"},
                            {"last_update_check_timestamp", "1699990000"}, {"enabled", "true"}, {"show_popup", "false"},
                            {"user_cleared_triggers", "true"}, {"unrelated", "stays"}})
            EXPECT_TRUE(set_setting(*c, k, v).ok());
    }
    std::optional<std::string> setting(const char* key) {
        auto c = store.lock();
        auto v = get_setting(*c, key);
        EXPECT_TRUE(v.ok());
        return v.ok() ? *v : std::nullopt;
    }
    std::size_t mapping_count() {
        auto c = store.lock();
        auto all = get_all_mappings(*c);
        return all.ok() ? all->size() : 99;
    }
    bool pin_set() {
        auto c = store.lock();
        auto p = has_pin(*c);
        return p.ok() && *p;
    }

    CapturingConsole console;
    ScopedConsole console_scope{console};
};

TEST_F(SignOutTest, ResetsTheStoreToANewInstallationAfterTheFinalSync) {
    store_sign_in(3600);
    account->sign_out_user();
    EXPECT_EQ(sync.final_syncs, (std::vector<std::string>{"user-1"}));
    EXPECT_EQ(sync.conflict_clears, 1);
    auto events = http.requests_to(kUsagePath);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(json::parse(events[0].body)["eventType"], "sign_out");

    EXPECT_FALSE(stored());
    EXPECT_EQ(mapping_count(), 0u);
    EXPECT_FALSE(pin_set());
    const std::pair<const char*, std::optional<std::string>> expected[] = {
        {"sync_queue", "[]"}, {"last_cloud_sync_at", ""}, {"last_cloud_backup_at", ""}, {"sync_total_syncs", "0"},
        {"sync_total_conflicts", "0"}, {"sync_last_error", ""}, {"available_update_info", ""},
        {"skipped_update_versions", ""}, {"last_update_check_timestamp", ""},
        {"enabled", "true"}, {"show_popup", "true"}, {"version", "2"},
        {"user_cleared_triggers", std::nullopt}, {"unrelated", "stays"},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(setting(key), value) << key;

    auto hs = lock_hook_state(hook_state);
    ASSERT_TRUE(hs.ok());
    EXPECT_TRUE((**hs).enabled);
    EXPECT_TRUE((**hs).config.mappings.empty());
}

TEST_F(SignOutTest, KeepsACopyOfTheDatabaseWithTheTriggersItDeletes) {
    store_sign_in(3600);
    account->sign_out_user();
    std::vector<std::filesystem::path> copies;
    for (const auto& e : std::filesystem::directory_iterator(store.config_dir())) {
        const std::string name = e.path().filename().string();
        if (name.rfind("config.backup.", 0) == 0 && name.find("_signout") != std::string::npos) copies.push_back(e.path());
    }
    ASSERT_EQ(copies.size(), 1u);
    auto copy = open_database_at(copies[0]);
    ASSERT_TRUE(copy.ok()) << copy.error().full();
    auto c = lock_database(*copy);
    ASSERT_TRUE(c.ok());
    auto exists = mapping_exists(**c, "omw");
    ASSERT_TRUE(exists.ok());
    EXPECT_TRUE(*exists);
}

TEST_F(SignOutTest, AFailingResetStepRollsTheWholeResetBack) {
    store_sign_in(3600);
    {
        auto c = store.lock();
        ASSERT_TRUE((*c).execute("CREATE TRIGGER block_pin BEFORE DELETE ON pin_auth BEGIN SELECT RAISE(ABORT, 'blocked'); END").ok());
    }
    account->sign_out_user();
    EXPECT_EQ(mapping_count(), 1u) << "all or nothing";
    EXPECT_TRUE(stored());
    EXPECT_TRUE(pin_set());
    EXPECT_EQ(setting("sync_total_syncs"), "7");
    ASSERT_FALSE(toasts.empty());
    EXPECT_TRUE(toasts.back().is_error);
    EXPECT_EQ(toasts.back().message.rfind("Failed to sign out: Failed to clear PIN auth", 0), 0u) << toasts.back().message;
    EXPECT_NE(console.err_text().find("[ERROR] [SIGN_OUT] Failed to reset application: "), std::string::npos);
}

TEST_F(SignOutTest, AFailedFinalSyncStillSignsOut) {
    store_sign_in(3600);
    sync.final_sync_failure =
        FinalSyncFailure{FinalSyncFailure::Step::Sync, Error("Network failure (connection): offline")};
    account->sign_out_user();
    EXPECT_FALSE(stored());
    EXPECT_EQ(mapping_count(), 0u);
    EXPECT_NE(console.err_text().find("[WARN] [SIGN_OUT] Final sync failed (non-blocking): "), std::string::npos);
}

// What the final sync ended with is printed and logged; the sign-out goes on after each of them.
TEST_F(SignOutTest, TheFinalSyncsOutcomeIsPrintedAndLogged) {
    using Step = FinalSyncFailure::Step;
    struct Case {
        const char* name;
        std::optional<FinalSyncFailure> failure;
        std::vector<std::string> errors;
        std::string printed;  // the warning line on the error stream; empty: none
        std::string logged;   // the start of the debug line
    };
    const Case cases[] = {
        {"made", std::nullopt, {}, "", "Final sync before sign-out completed successfully - User: "},
        {"made with problems", std::nullopt,
         {"Failed to upload trigger 'omw': Firestore operation failed (status: 500 Internal Server Error)",
          "Failed to pull remote changes: offline"},
         "[WARN] [SIGN_OUT] Final sync completed with errors: [Failed to upload trigger 'omw': Firestore operation "
         "failed (status: 500 Internal Server Error), Failed to pull remote changes: offline]\n",
         "Final sync before sign-out completed successfully - User: "},
        {"not set up", FinalSyncFailure{Step::Setup, Error("User ID cannot be empty")}, {},
         "[WARN] [SIGN_OUT] Final sync failed (non-blocking): Failed to initialize cloud sync: User ID cannot be "
         "empty\n",
         "[WARN] Final sync before sign-out failed: Failed to initialize cloud sync: User ID cannot be empty - User: "},
        {"failed",
         FinalSyncFailure{Step::Sync, Error("database is locked").context("Failed to read local mappings")},
         {},
         "[WARN] [SIGN_OUT] Final sync failed (non-blocking): Failed to perform final sync: Failed to read local "
         "mappings: database is locked\n",
         "[WARN] Final sync before sign-out failed: Failed to perform final sync: Failed to read local mappings: "
         "database is locked - User: "},
    };
    set_debug_logging_enabled(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console.clear();
        store_sign_in(3600);
        sync.final_sync_failure = c.failure;
        sync.final_sync_errors = c.errors;
        account->sign_out_user();
        const std::string err = console.err_text();
        EXPECT_FALSE(stored());
        EXPECT_EQ(mapping_count(), 0u);
        if (c.printed.empty()) {
            EXPECT_EQ(err.find("[WARN] [SIGN_OUT]"), std::string::npos) << err;
        } else {
            EXPECT_NE(err.find(c.printed), std::string::npos) << err;
        }
        EXPECT_NE(err.find("] " + c.logged), std::string::npos) << err;
    }
    set_debug_logging_enabled(false);
}

TEST_F(SignOutTest, AnOverAgeSessionIsRemovedFirstAndSkipsTheEventAndFinalSync) {
    store_sign_in(3600, testing::kRefreshToken, kSessionLifetimeSeconds + 1);
    account->sign_out_user();
    EXPECT_TRUE(sync.final_syncs.empty());
    EXPECT_TRUE(http.requests_to(kUsagePath).empty());
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.front().message, "Your session has expired after 30 days. Please sign in again.");
    EXPECT_EQ(mapping_count(), 0u);
}

// A worker (a sync, a refresh) that read the sign-in before the sign-out must not write after it.
TEST_F(SignOutTest, AWorkerStartedBeforeTheSignOutCannotWriteAfterIt) {
    store_sign_in(3600);
    auto before = account->read_sign_in();
    ASSERT_TRUE(before.ok() && before->token);
    account->sign_out_user();
    store_sign_in(3600);  // the same user signs in again at once
    auto late = account->store_if_current(before->generation, "user-1", *before->token);
    ASSERT_TRUE(late.ok());
    EXPECT_FALSE(*late);
}


// The device's record of which triggers it had in step with the cloud belongs to the signed-out
// account: left behind, the next sign-in's first sync reads each of them as deleted here.
TEST_F(SignOutTest, ForgetsWhichTriggersThisDeviceHadInStepWithTheCloud) {
    {
        auto c = store.lock();
        ASSERT_TRUE(replace_sync_seen(*c, "user-1", {{"omw", 100, 100}}).ok());
        ASSERT_TRUE(replace_sync_seen(*c, "user-2", {{"brb", 100, std::nullopt}}).ok());
    }
    store_sign_in(3600);
    account->sign_out_user();
    ASSERT_FALSE(stored());
    auto c = store.lock();
    for (const char* uid : {"user-1", "user-2"}) {
        auto seen = get_sync_seen(*c, uid);
        ASSERT_TRUE(seen.ok()) << seen.error().full();
        EXPECT_TRUE(seen->empty()) << uid;
    }
}

TEST_F(SignOutTest, ASyncAfterSigningBackInKeepsTheUsersCloudTriggers) {
    const std::string mappings = "users/user-1/apps/quorvellane/mappings";
    testing::FakeFirestore cloud;
    testing::FakeSyncAccount device("hw-1234", "user-1");
    sync::ConflictQueue queue;
    auto full_sync = [&] {
        sync::CloudSyncParts parts{store.handle, {&cloud, testing::FakeFirestore::kBaseUrl}, {&device, queue, {}, {}}};
        auto ctx = sync::CloudSyncContext::make(std::move(parts), SecretString(std::string_view(device.token)), "user-1");
        ASSERT_TRUE(ctx.ok());
        auto r = sync::perform_sync(*ctx);
        ASSERT_TRUE(r.ok()) << r.error().full();
        EXPECT_TRUE(r->errors.empty()) << r->errors.front();
    };
    full_sync();
    ASSERT_TRUE(cloud.has(mappings + "/omw"));

    store_sign_in(3600);
    account->sign_out_user();
    ASSERT_EQ(mapping_count(), 0u);
    {
        auto c = store.lock();
        MappingRecord imported;
        imported.trigger = "imported";
        imported.replacement_plaintext = "while signed out";
        ASSERT_TRUE(insert_mapping(*c, imported).ok());
    }
    store.clock().advance(std::chrono::seconds(60));
    full_sync();  // the same account signed in again

    EXPECT_TRUE(cloud.has(mappings + "/omw"));
    EXPECT_TRUE(cloud.has(mappings + "/imported"));
    EXPECT_EQ(cloud.count("DELETE", "mappings/"), 0u);
    auto c = store.lock();
    auto back = mapping_exists(*c, "omw");
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(*back);
}

}  // namespace
}  // namespace qv
