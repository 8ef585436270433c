// The triggers editor's cloud pulls, driven headless against the in-process fake document store:
// the pull when the window opens (rows read again when it ends, the table read-only and Save
// disabled meanwhile), the pull on Cancel followed by a reload of the hook's lookup, no request
// without a usable sign-in, and failures that never stop the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "fakes/fake_firestore.h"
#include "fakes/fake_sync_account.h"
#include "support/editor_store.h"
#include "support/store_fixture.h"
#include "sync/cloud_sync.h"
#include "sync/conflict_queue.h"
#include "sync/time_text.h"
#include "ui/headless_host.h"
#include "ui/window_registry.h"
#include "ui/windows/triggers_editor.h"

namespace qv {
namespace {

using testing::FakeFirestore;
using testing::stored_triggers;
using ui::HeadlessHost;
using ui::HeadlessWindow;
using ui::UiKey;

// Rows are read in the model's own order, so comparing the result with a list checks the sorting
// as well as which triggers are there.
std::vector<std::string> triggers_of(const TriggersEditorApp& app) {
    std::vector<std::string> out;
    for (const auto& r : app.rows) out.push_back(r.trigger);
    return out;
}

// Fixture that runs the real editor pull against a fake cloud, with a store of its own for each
// test. The window calls the pull away from the test's thread, so what the pull touches here is
// atomic or guarded by m.
class EditorPullTest : public testing::StoreTest {
protected:
    // The window registry lives outside the fixture, so an entry left by one test would be seen by
    // the next. It is cleared on both sides of each test.
    void SetUp() override { reset_window_registry_for_testing(); }
    void TearDown() override {
        release();  // a test that failed half-way must not leave the worker waiting
        reset_window_registry_for_testing();
    }

    void put_cloud(const std::string& trigger, const std::string& text) {
        // The stamp comes from the store's clock, not the real one, so cloud rows and the
        // sign-in's expiry share one time line.
        const std::string when = sync::format_rfc3339(sync::Instant{store.clock().unix_now(), 0});
        cloud.put("users/" + std::string(testing::kEditorUid) + "/apps/quorvellane/mappings/" + trigger,
                  sync::Json{{"trigger", trigger}, {"replacement_plaintext", text}, {"replacement_encrypted", ""},
                             {"replacement_format", 0}, {"is_sensitive", false}, {"updated_at", when}});
    }

    // Holds every pull at its start until release().
    void hold_pulls() { held = true; }
    // Safe to call twice: exchange lets just the first call after hold_pulls() through, and
    // setting a promise a second time would throw. The gate cannot be closed again once set, so a
    // test has one hold and one release.
    void release() {
        if (held.exchange(false)) gate.set_value();
    }

    TriggersEditorCallbacks callbacks() {
        TriggersEditorCallbacks c;
        c.triggers_changed = [this] { ++triggers_changed; };
        c.after_save = [this] { ++saves; };
        // The lambda takes its own copy of the shared future, because threads may wait on one
        // shared state only through separate future objects.
        c.pull_from_cloud = [this, wait = gate_future](const SecretString& id_token, const std::string& uid) -> Status {
            // Counted before the wait, so a held pull already shows up in the total.
            ++pulls;
            // If release() falls between the check and the wait, nothing hangs: the future is
            // ready by then and the wait returns at once.
            if (held) wait.wait();
            sync::SyncHooks hooks{&account, queue,
                                  [this](const std::string& text, bool) {
                                      // The lock is needed because toasts is a plain vector,
                                      // filled while the pull runs beside the test's script.
                                      std::lock_guard l(m);
                                      toasts.push_back(text);
                                  },
                                  [this] { ++lookup_rebuilds; }};
            auto context = sync::CloudSyncContext::make(
                {store.handle, {&cloud, FakeFirestore::kBaseUrl}, std::move(hooks)}, id_token, uid);
            // A context that cannot be made becomes the pull's own failure, which the window sees
            // like any failed request.
            if (!context) return std::move(context).error();
            return sync::pull_from_cloud_for_editor(*context);
        };
        return c;
    }
    // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    // After a failed load the caller gets an empty model and the test is already marked as failed.
    TriggersEditorApp load() {
        auto app = load_mappings_for_editor(store.handle, callbacks());
        EXPECT_TRUE(app.ok()) << app.error().full();
        return app.ok() ? std::move(*app) : TriggersEditorApp{};
    }
    // The script runs inside this call, so a test can check the store and the counters as soon as
    // it returns. The host is installed just for that time, while the member keeps the object
    // alive afterwards.
    Status open(HeadlessHost::Script script) {
        host = std::make_unique<HeadlessHost>(std::move(script));
        ui::ScopedWindowHost use(*host);
        return open_triggers_window(load());
    }
    // The cast is unchecked. It holds because the fixture opens no other kind of window on its
    // host.
    static TriggersEditorWindow& window(HeadlessWindow& w) { return *static_cast<TriggersEditorWindow*>(w.app()); }
    // Runs frames until the window's pull has been handled (or the window closed).
    static void frames_until_pulled(HeadlessWindow& w) {
        w.frame();  // the opening pull starts with the first frame
        // The loop is bounded: 5000 rounds with a sleep of 1 ms give a stuck pull at least 5
        // seconds, then the test's own checks fail instead of hanging. closed() is tested first so
        // that a closed window is not asked for its state.
        for (int i = 0; i < 5000 && !w.closed() && window(w).pulling(); ++i) {
            w.frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // One more frame lets the window draw the state the finished pull left behind, so widget
        // checks after this see the new rows.
        w.frame();
    }
    static bool has_label(HeadlessWindow& w, const char* label) {
        const auto labels = w.widget_labels();
        return std::find(labels.begin(), labels.end(), label) != labels.end();
    }

    FakeFirestore cloud;
    testing::FakeSyncAccount account{"hw-editor", testing::kEditorUid};
    sync::ConflictQueue queue;
    std::atomic<bool> held{false};
    std::promise<void> gate;
    // Must stay below gate: members are initialised in the order they are declared, and this one
    // takes its future from the promise.
    std::shared_future<void> gate_future = gate.get_future().share();
    std::atomic<int> pulls{0}, lookup_rebuilds{0};
    int triggers_changed = 0, saves = 0;
    std::mutex m;
    std::vector<std::string> toasts;
    // Two by two pixels of four bytes each make the 16 bytes. The icon is declared before
    // use_icon, which refers to it and so has to be destroyed first.
    platform::StaticAppIcon icon{platform::RgbaImage{2, 2, std::vector<std::uint8_t>(16, 255)}};
    platform::ScopedAppIcon use_icon{icon};
    std::unique_ptr<HeadlessHost> host;
};

TEST_F(EditorPullTest, OpeningPullsTheCloudsTriggersIntoTheStoreAndTheRows) {
    testing::sign_in_for_editor(store);
    testing::seed_plain(store, "omw", "on my way");
    put_cloud("brb", "be right back");
    ASSERT_TRUE(open([&](HeadlessWindow& w) {
                    frames_until_pulled(w);
                    EXPECT_FALSE(w.closed());
                    // The pulled row joins the local one and sorts ahead of it, so the rows were
                    // read again and not just appended to.
                    EXPECT_EQ(triggers_of(window(w).model()), (std::vector<std::string>{"brb", "omw"}));
                    EXPECT_FALSE(window(w).model().cloud_progress.has_value());
                    w.request_close();
                    w.frame();
                }).ok());
    EXPECT_EQ(pulls, 1);
    EXPECT_EQ(stored_triggers(store).at("brb").replacement, "be right back");
    // The toast counts what the pull brought, one trigger, and not the two that are now stored.
    EXPECT_EQ(toasts, (std::vector<std::string>{"1 trigger restored from Ruxo cloud"}));
    EXPECT_EQ(lookup_rebuilds, 1);
}

TEST_F(EditorPullTest, WhileTheOpeningPullRunsTheRowsAreReadOnlySaveIsOffAndProgressIsShown) {
    testing::sign_in_for_editor(store);
    testing::seed_plain(store, "omw", "on my way");
    put_cloud("brb", "be right back");
    // Has to come before the window opens, since the opening pull starts with the first frame.
    hold_pulls();
    ASSERT_TRUE(open([&](HeadlessWindow& w) {
                    w.frames(3);
                    TriggersEditorApp& app = window(w).model();
                    EXPECT_EQ(app.cloud_progress, std::optional<std::string>(kEditorPullProgress));
                    EXPECT_EQ(triggers_of(app), (std::vector<std::string>{"omw"}));  // the local rows meanwhile
                    EXPECT_NE(w.focused_widget(), std::optional<std::string>("Save"));
                    // Enter and the three clicks try each way to change or save the rows during
                    // the pull. A click reports true because the button is on screen; that it did
                    // nothing shows in the unchanged model below.
                    w.press_key(UiKey::Enter);
                    EXPECT_TRUE(w.click("Save"));
                    EXPECT_TRUE(w.click("Delete"));
                    EXPECT_TRUE(w.click("Add"));
                    EXPECT_FALSE(w.closed());
                    EXPECT_FALSE(app.adding);
                    EXPECT_EQ(app.rows.size(), 1u);

                    release();
                    frames_until_pulled(w);
                    EXPECT_FALSE(app.cloud_progress.has_value());
                    EXPECT_EQ(triggers_of(app), (std::vector<std::string>{"brb", "omw"}));
                    // Focus moves to Save only while it is enabled, so a frame is drawn with the
                    // pull over before focus is checked.
                    w.frame();
                    EXPECT_EQ(w.focused_widget(), std::optional<std::string>("Save"));
                    EXPECT_TRUE(w.click("Save"));
                    w.frame();
                    EXPECT_TRUE(w.closed());
                }).ok());
    // Exactly one save: the Enter and the click made during the pull left no save waiting to run
    // later.
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(stored_triggers(store).size(), 2u);
}

TEST_F(EditorPullTest, CancelPullsWithTheWindowShowingProgressThenReloadsTheLookupAndCloses) {
    testing::sign_in_for_editor(store);
    testing::seed_plain(store, "omw", "on my way");
    ASSERT_TRUE(open([&](HeadlessWindow& w) {
                    frames_until_pulled(w);
                    ASSERT_EQ(pulls, 1);
                    // Added after the opening pull has ended, so only the pull started by Cancel
                    // can bring it into the store.
                    put_cloud("brb", "be right back");  // another device added it meanwhile
                    hold_pulls();
                    EXPECT_TRUE(w.click("Cancel"));
                    w.frames(3);
                    EXPECT_FALSE(w.closed());
                    EXPECT_TRUE(window(w).pulling());
                    EXPECT_FALSE(has_label(w, "Save"));
                    // The lookup must not be reloaded yet. It would be built from the store before
                    // the new trigger had arrived.
                    EXPECT_EQ(triggers_changed, 0);
                    release();
                    frames_until_pulled(w);
                    EXPECT_TRUE(w.closed());
                }).ok());
    EXPECT_EQ(pulls, 2);
    EXPECT_EQ(triggers_changed, 1);
    EXPECT_EQ(stored_triggers(store).count("brb"), 1u);
    EXPECT_FALSE(is_window_open(WindowKind::TriggersEditor));
}

TEST_F(EditorPullTest, CancelDuringTheOpeningPullWaitsForItAndThenReloadsTheLookup) {
    testing::sign_in_for_editor(store);
    put_cloud("brb", "be right back");
    hold_pulls();
    ASSERT_TRUE(open([&](HeadlessWindow& w) {
                    w.frames(2);
                    EXPECT_TRUE(w.click("Cancel"));
                    w.frames(2);
                    EXPECT_FALSE(w.closed());
                    release();
                    frames_until_pulled(w);
                    EXPECT_TRUE(w.closed());
                }).ok());
    EXPECT_EQ(pulls, 1);  // the running pull serves Cancel too
    EXPECT_EQ(triggers_changed, 1);
    EXPECT_EQ(stored_triggers(store).count("brb"), 1u);
}

TEST_F(EditorPullTest, TheCloseBoxDuringAPullClosesOnceItIsDoneWithoutAnotherPull) {
    testing::sign_in_for_editor(store);
    hold_pulls();
    ASSERT_TRUE(open([&](HeadlessWindow& w) {
                    w.frames(2);
                    w.request_close();
                    w.frames(2);
                    EXPECT_FALSE(w.closed());
                    release();
                    frames_until_pulled(w);
                    EXPECT_TRUE(w.closed());
                }).ok());
    EXPECT_EQ(pulls, 1);
    // Nothing reports a change here, while Cancel during the opening pull gives one. The close box
    // waits for the running pull but asks for no reload.
    EXPECT_EQ(triggers_changed, 0);
}

TEST_F(EditorPullTest, WithoutAUsableSignInNothingIsPulledAndCancelClosesAtOnce) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> expires_in;  // none: no sign-in stored
    };
    // The last case sets the expiry to the current second: a token with expires_at equal to now
    // already counts as expired.
    for (const Case& c : {Case{"signed out", std::nullopt}, Case{"ID token expired", -1}, Case{"expires now", 0}}) {
        SCOPED_TRACE(c.name);
        {
            // Removes the token left by the case before. The block gives the lock back before the
            // store is used again.
            auto conn = store.lock();
            ASSERT_TRUE(remove_auth_token(*conn).ok());
        }
        if (c.expires_in) {
            testing::sign_in_for_editor(store);
            auto conn = store.lock();
            auto token = get_auth_token(*conn);
            ASSERT_TRUE(token.ok() && token->has_value());
            // Only the expiry of a complete sign-in is changed, so nothing else about the token
            // can explain why no pull starts.
            AuthToken t = **token;
            t.expires_at = store.clock().unix_now() + *c.expires_in;
            ASSERT_TRUE(store_auth_token(*conn, t).ok());
        }
        put_cloud("brb", "be right back");
        ASSERT_TRUE(open([&](HeadlessWindow& w) {
                        w.frames(2);
                        EXPECT_FALSE(window(w).pulling());
                        EXPECT_EQ(w.focused_widget(), std::optional<std::string>("Save"));
                        EXPECT_TRUE(w.click("Cancel"));
                        EXPECT_TRUE(w.closed());
                    }).ok());
        // These counters run on across the cases, so a single pull or request in an earlier one
        // would fail here too.
        EXPECT_EQ(pulls, 0);
        EXPECT_EQ(cloud.request_count(), 0u);
        EXPECT_EQ(stored_triggers(store).count("brb"), 0u);
    }
}

TEST_F(EditorPullTest, AFailedPullLeavesTheWindowAsItWasAndCancelThenDoesNotReloadTheLookup) {
    testing::sign_in_for_editor(store);
    testing::seed_plain(store, "omw", "on my way");
    put_cloud("brb", "be right back");
    // The fault has to outlast the opening pull, because the pull started by Cancel must fail as
    // well.
    cloud.fail(FakeFirestore::Fault::http(503, "UNAVAILABLE").repeat(-1));
    ASSERT_TRUE(open([&](HeadlessWindow& w) {
                    frames_until_pulled(w);
                    TriggersEditorApp& app = window(w).model();
                    EXPECT_FALSE(w.closed());
                    EXPECT_FALSE(app.error.has_value());
                    EXPECT_EQ(triggers_of(app), (std::vector<std::string>{"omw"}));
                    EXPECT_TRUE(w.click("Cancel"));
                    frames_until_pulled(w);
                    EXPECT_TRUE(w.closed());
                }).ok());
    EXPECT_EQ(pulls, 2);
    // Both pulls failed and the store did not change, so Cancel has nothing new to make the lookup
    // read.
    EXPECT_EQ(triggers_changed, 0);
    EXPECT_TRUE(toasts.empty());
    EXPECT_EQ(stored_triggers(store).count("brb"), 0u);
}

TEST_F(EditorPullTest, SensitiveTriggersBroughtByTheOpeningPullRaiseThePinGate) {
    testing::sign_in_for_editor(store);
    testing::seed_plain(store, "omw", "on my way");
    // Sealed with the key of the signed-in uid and sent as hex with an empty plaintext, the shape
    // the pull expects for a sensitive trigger.
    auto sealed = encrypt_with_user_key(testing::kEditorUid, "hunter22");
    ASSERT_TRUE(sealed.ok());
    const std::string when = sync::format_rfc3339(sync::Instant{store.clock().unix_now(), 0});
    cloud.put("users/" + std::string(testing::kEditorUid) + "/apps/quorvellane/mappings/pw",
              sync::Json{{"trigger", "pw"}, {"replacement_plaintext", ""}, {"replacement_encrypted", to_hex(*sealed)},
                         {"replacement_format", 0}, {"is_sensitive", true}, {"updated_at", when}});
    ASSERT_TRUE(open([&](HeadlessWindow& w) {
                    frames_until_pulled(w);
                    // The store held only a plain trigger when the window opened, so this gate can
                    // only come from reading the store again after the pull.
                    EXPECT_TRUE(window(w).model().gates.pin_setup_required);
                    EXPECT_EQ(w.widget_labels(), (std::vector<std::string>{"Cancel", "Set PIN"}));
                    w.request_close();
                    w.frame();
                }).ok());
    EXPECT_TRUE(stored_triggers(store).at("pw").is_sensitive);
}

}  // namespace
}  // namespace qv
