/*
 * Checks how background sync requests are merged, refused and reported, and how the conflict queue
 * keeps conflicts and decisions. The fixture hands BackgroundSync a runner that stands in for the
 * real sync and blocks until the test releases it, which makes "a sync is running" a state the
 * test can hold. The usual order is to request a sync, wait until the runner has started, request
 * more, release, then wait for idle before reading any result. Toasts raised by the sync are
 * collected in the fixture. The conflict queue tests need neither the fixture nor a worker.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "core/console.h"
#include "fakes/fake_firestore.h"
#include "fakes/fake_sync_account.h"
#include "sync/background_sync.h"
#include "sync/conflict_queue.h"

namespace qv::testing {
namespace {

// A sync runner that blocks until released, counting its runs.
struct GatedRunner {
    // Guards the fields below. One condition variable carries both signals, "a run has started"
    // and "the gate is open", so each waiter checks its own predicate and the notifications go to
    // all.
    std::mutex m;
    std::condition_variable cv;
    // Stays true once released, so later runs pass straight through.
    bool open = false;
    int started = 0;
    // What each run returns. Tests change it only before the first request or after wait_idle,
    // when no run is reading it.
    Result<sync::SyncResult> outcome = sync::SyncResult{};

    Result<sync::SyncResult> operator()(sync::CloudSyncContext&) {
        std::unique_lock l(m);
        // Counted and announced before blocking; otherwise wait_started could not see a run that
        // is held at the gate.
        ++started;
        cv.notify_all();
        cv.wait(l, [&] { return open; });
        return outcome;
    }
    void wait_started(int n) {
        std::unique_lock l(m);
        cv.wait(l, [&] { return started >= n; });
    }
    void release() {
        std::lock_guard l(m);
        open = true;
        cv.notify_all();
    }
};

class BackgroundSyncTest : public ::testing::Test {
protected:
    sync::SyncHooks hooks() {
        // The toast callback may be called on the worker's thread, hence the lock. It captures the
        // fixture, which outlives the BackgroundSync held in the test body.
        return {&account, queue, [this](const std::string& text, bool error) {
                    std::lock_guard l(m);
                    toasts.push_back({text, error});
                },
                {}};
    }
    std::unique_ptr<sync::BackgroundSync> make() {
        return std::make_unique<sync::BackgroundSync>(
            sync::CloudSyncParts{nullptr, sync::FirestoreEndpoint{&cloud, FakeFirestore::kBaseUrl}, hooks()},
            [this](sync::CloudSyncContext& c) { return runner(c); });
    }

    FakeFirestore cloud;
    FakeSyncAccount account;
    sync::ConflictQueue queue;
    GatedRunner runner;
    std::mutex m;
    std::vector<std::pair<std::string, bool>> toasts;
};

TEST_F(BackgroundSyncTest, RequestsWhileASyncRunsCoalesceIntoOneMoreRun) {
    auto bg = make();
    bg->start_background_sync();
    // Makes sure the first run has begun, so the six requests that follow arrive during it. They
    // collapse into a single further run, giving 2 in total rather than 7.
    runner.wait_started(1);
    for (int i = 0; i < 5; ++i) bg->start_background_sync();
    bg->trigger_sync_now();
    runner.release();
    bg->wait_idle();
    EXPECT_EQ(bg->runs(), 2u);
    EXPECT_EQ(runner.started, 2);
}

TEST_F(BackgroundSyncTest, ARequestReturnsAtOnceEvenWhileASyncIsBlocked) {
    auto bg = make();
    bg->start_background_sync();
    runner.wait_started(1);
    const auto before = std::chrono::steady_clock::now();
    bg->start_background_sync();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    // The held run has to be let go before bg is destroyed at the end of the test.
    runner.release();
}

// Covers both refusals in turn: signed out, then signed in with the account unavailable. Neither
// raises a toast.
TEST_F(BackgroundSyncTest, NothingRunsWithoutAUsableSignIn) {
    account.signed_in = false;
    auto bg = make();
    bg->start_background_sync();
    bg->wait_idle();
    EXPECT_EQ(bg->runs(), 0u);
    account.signed_in = true;
    account.available = false;
    bg->start_background_sync();
    bg->wait_idle();
    EXPECT_EQ(bg->runs(), 0u);
    EXPECT_TRUE(toasts.empty());
}

TEST_F(BackgroundSyncTest, AFailedSyncShowsItsClassifiedErrorButProblemsInTheResultStaySilent) {
    // Opens the gate in advance, so both runs below finish without further help.
    runner.release();
    // A successful result that lists a problem, which must not raise a toast; the Error set
    // further down must, with general wording in place of its own text.
    runner.outcome = sync::SyncResult{{"Unable to connect to sync service"}, 0, 0};
    auto bg = make();
    bg->start_background_sync();
    bg->wait_idle();
    EXPECT_TRUE(toasts.empty());
    runner.outcome = Error("poisoned lock").context("Failed to acquire database lock");
    bg->start_background_sync();
    bg->wait_idle();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].first, "Sync error occurred\n\nPlease try again later. If the problem persists, contact support.");
    EXPECT_TRUE(toasts[0].second);
}

// A sync that throws must not take the program down with its worker thread; it is reported like a
// failed sync, and the next request starts a worker again.
TEST_F(BackgroundSyncTest, ASyncThatThrowsIsReportedAndTheNextRequestStillRuns) {
    qv::CapturingConsole console;
    qv::ScopedConsole scoped{console};
    // Declared before bg because the runner captures it by reference and must not outlive it.
    int runs = 0;
    auto bg = std::make_unique<sync::BackgroundSync>(
        sync::CloudSyncParts{nullptr, sync::FirestoreEndpoint{&cloud, FakeFirestore::kBaseUrl}, hooks()},
        [&](sync::CloudSyncContext&) -> Result<sync::SyncResult> {
            if (++runs == 1) throw std::runtime_error("operation timeout while reading");
            return sync::SyncResult{};
        });
    bg->start_background_sync();
    bg->wait_idle();
    {
        std::lock_guard l(m);
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_TRUE(toasts[0].second);
    }
    EXPECT_NE(console.err_text().find("[ERROR] [SYNC_ERROR] Background sync failed: operation timeout while reading"),
              std::string::npos);
    bg->start_background_sync();
    bg->wait_idle();
    EXPECT_EQ(runs, 2);
}

TEST(ConflictQueueTest, PendingConflictsAreAddedOnceTakenWholeAndClearedAtSignOut) {
    sync::ConflictQueue q;
    sync::SyncConflict c;
    c.trigger = "x";
    // All three conflicts carry the trigger "x", within one call and across two, so one is kept.
    q.append_new({c, c});
    q.append_new({c});
    EXPECT_EQ(q.pending_conflict_count(), 1u);
    EXPECT_EQ(q.take_pending().size(), 1u);
    EXPECT_FALSE(q.has_pending_conflicts());
    // Taking the pending conflicts also forgets their triggers, so "x" can be queued again.
    q.append_new({c});
    q.record_decision({"x", sync::ConflictChoice::UseLocal});
    // A second decision for the same trigger replaces the first instead of adding an entry.
    q.record_decision({"x", sync::ConflictChoice::UseCloud});
    ASSERT_EQ(q.decisions().size(), 1u);
    EXPECT_EQ(q.decision_for("x"), sync::ConflictChoice::UseCloud);
    q.clear();
    EXPECT_FALSE(q.has_pending_conflicts());
    EXPECT_TRUE(q.decisions().empty());
}

TEST(ConflictQueueTest, ABrokenLockIsReportedAndTheQueueStillServes) {
    CapturingConsole console;
    ScopedConsole scoped(console);
    sync::ConflictQueue q;
    q.poison_for_testing();
    sync::SyncConflict c;
    c.trigger = "x";
    q.append_new({c});
    EXPECT_EQ(q.pending_conflict_count(), 1u);
    EXPECT_NE(console.err_text().find("Warning: Failed to acquire conflict queue lock: "), std::string::npos);
}

}  // namespace
}  // namespace qv::testing
