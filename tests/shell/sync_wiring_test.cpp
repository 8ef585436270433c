/*
 * Checks how background jobs report their end to a polling loop. LoopWorker and EditorCloudPull
 * each run a job on their own, and the tests spin on take_finished until it delivers the result.
 */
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

TEST(LoopWorker, ReportsTheEndOfItsJobOnceAndRefusesASecondWhileBusy) {
    LoopWorker worker;
    std::atomic<bool> release{false};
    std::atomic<int> runs{0};
    // The job spins until release is set, which keeps the worker busy for certain while the checks
    // below run.
    ASSERT_TRUE(worker.start([&] {
        while (!release.load()) std::this_thread::yield();
        ++runs;
    }));
    EXPECT_TRUE(worker.busy());
    EXPECT_FALSE(worker.start([&] { ++runs; }));
    EXPECT_FALSE(worker.take_finished());
    release.store(true);
    while (!worker.take_finished()) std::this_thread::yield();
    // The end is handed out once: the successful call in the loop consumed it and also made the
    // worker free again.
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
    // The lambda only throws, so its return type must be written out; it would otherwise be
    // deduced as void.
    ASSERT_TRUE(pull.start([]() -> Status { throw std::runtime_error("lost reply"); }));
    std::optional<Status> outcome;
    while (!(outcome = pull.take_finished())) std::this_thread::yield();
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error().message(), "The cloud pull ended unexpectedly");
}

}  // namespace
}  // namespace qv
