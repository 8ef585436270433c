#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/console.h"
#include "core/thread_role.h"
#include "net/runtime.h"
#include "support/start_together.h"
#include "support/wait_until.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(LazyRuntime, IsNotCreatedBeforeFirstUse) {
    std::atomic<int> made{0};
    LazyRuntime lazy([&] {
        ++made;
        return std::make_shared<AsyncRuntime>(1);
    });
    EXPECT_FALSE(lazy.created());
    EXPECT_EQ(made.load(), 0);
    auto rt = lazy.get();
    EXPECT_TRUE(lazy.created());
    EXPECT_EQ(made.load(), 1);
}

TEST(LazyRuntime, ThreadsArrivingTogetherShareOneRuntime) {
    constexpr int kThreads = 16;
    std::atomic<int> made{0}, asking{0};
    LazyRuntime lazy([&] {
        ++made;
        // A slow creation: it ends only once every thread has asked, so the others arrive while
        // it is still going on.
        EXPECT_TRUE(testing::wait_until("every thread to ask for the runtime", [&] { return asking.load() == kThreads; }));
        return std::make_shared<AsyncRuntime>(2);
    });
    testing::StartTogether start(kThreads);
    std::vector<std::shared_ptr<AsyncRuntime>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            EXPECT_TRUE(start.arrive_and_wait());
            ++asking;
            seen[i] = lazy.get();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(made.load(), 1);
    EXPECT_EQ(lazy.creations(), 1u);
    for (const auto& rt : seen) {
        ASSERT_NE(rt, nullptr);
        EXPECT_EQ(rt.get(), seen[0].get());
    }
}

TEST(Runtime, ProcessWideRuntimeIsTheSameForEveryHandle) {
    auto a = runtime_handle();
    auto b = runtime_handle();
    EXPECT_EQ(a.runtime().get(), b.runtime().get());
    EXPECT_TRUE(runtime_created());
    EXPECT_GE(a.runtime()->worker_count(), 2u);
}

TEST(Runtime, BlockOnHandsBackTheTasksValueAndRunsItOnAWorker) {
    const auto caller = std::this_thread::get_id();
    Result<std::thread::id> r = block_on([] { return Result<std::thread::id>(std::this_thread::get_id()); });
    ASSERT_TRUE(r.ok());
    EXPECT_NE(*r, caller);
}

TEST(Runtime, BlockOnHandsBackTheTasksErrorUnchanged) {
    Status r = block_on([] { return Status(Error("USER_DISABLED").context("Failed to refresh token")); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "Failed to refresh token: USER_DISABLED");
}

TEST(Runtime, ManyWaitingThreadsHaveTheirTasksRunSideBySide) {
    // Every task waits until all are running at once: this only finishes when the runtime runs
    // them in parallel.
    auto rt = std::make_shared<AsyncRuntime>(4);
    testing::StartTogether all_running(4);
    std::vector<std::thread> callers;
    std::atomic<int> done{0};
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            auto r = detail::run_blocking(*rt, [&] {
                if (!all_running.arrive_and_wait()) return Result<int>(Error("the tasks did not run side by side"));
                return Result<int>(1);
            });
            if (r.ok()) ++done;
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(done.load(), 4);
}

TEST(Runtime, WaitingFromInsideAWorkerRunsInlineInsteadOfDeadlocking) {
    auto rt = std::make_shared<AsyncRuntime>(1);
    std::promise<int> outer;
    rt->spawn([&] {
        auto inner = detail::run_blocking(*rt, [] { return Result<int>(7); });
        outer.set_value(inner.ok() ? *inner : -1);
    });
    auto f = outer.get_future();
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(f.get(), 7);
}

TEST(Runtime, DetachedTasksRunWithoutTheCallerWaiting) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<std::string> finished;
    runtime_handle().spawn([released, &finished] {
        released.wait();
        finished.set_value("usage event sent");
    });
    // spawn returned although the task cannot finish yet.
    release.set_value();
    auto f = finished.get_future();
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(f.get(), "usage event sent");
}

TEST(Runtime, ATaskThatThrowsIsReportedAndTheWorkerCarriesOn) {
    CapturingConsole out;
    ScopedConsole scoped(out);
    auto rt = std::make_shared<AsyncRuntime>(1);
    rt->spawn([] { throw std::runtime_error("socket closed"); });
    std::promise<void> after;
    rt->spawn([&] { after.set_value(); });
    auto f = after.get_future();
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(out.err_text(), "[ERROR] A background task failed: socket closed\n");
}

TEST(Runtime, BlockOnIsRefusedOnAThreadThatMustNotWait) {
    // The keyboard hook's thread marks itself this way when it starts.
    std::thread hook_like([] {
        forbid_waiting_on_this_thread();
        std::atomic<bool> ran{false};
        Result<int> r = block_on([&] {
            ran = true;
            return Result<int>(1);
        });
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), kBlockOnHookThreadText);
        EXPECT_FALSE(ran.load());
        EXPECT_FALSE(may_block_on_current_thread());
    });
    hook_like.join();

    // Any other thread may still wait.
    EXPECT_TRUE(may_block_on_current_thread());
    std::thread other([&] { EXPECT_TRUE(block_on([] { return Result<int>(2); }).ok()); });
    other.join();
}

TEST(RuntimeDeathTest, ARunThatNeedsNoNetworkStartsNoRuntimeAndAStuckTaskDoesNotDelayTheExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (runtime_created()) std::exit(2);
            // A detached task that never finishes by itself, under way when the process ends.
            auto started = std::make_shared<std::promise<void>>();
            auto under_way = started->get_future();
            runtime_handle().spawn([started] {
                started->set_value();
                std::promise<void> never;
                never.get_future().wait();
            });
            if (under_way.wait_for(30s) != std::future_status::ready) {
                std::fputs("the stuck task never started\n", stderr);
                std::exit(3);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qv
