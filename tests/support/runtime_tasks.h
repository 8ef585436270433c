// Waiting in a test for the tasks on the process-wide runtime, detached ones included, which nobody
// can wait for otherwise (a usage event, the updater's download).
//
// One task per worker is queued behind them, and each waits for all the others: they can only all
// run at the same moment once every worker has finished what it took before, and the queue hands
// tasks out in the order they came, so every task queued before the call has then ended.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>

#include "net/runtime.h"
#include "support/start_together.h"
#include "support/wait_until.h"

namespace qv::testing {

inline ::testing::AssertionResult wait_for_runtime_tasks(std::chrono::milliseconds timeout = kWaitDeadline) {
    const auto runtime = runtime_handle().runtime();
    const std::size_t workers = runtime->worker_count();
    auto together = std::make_shared<StartTogether>(static_cast<int>(workers) + 1);
    for (std::size_t i = 0; i < workers; ++i) runtime->spawn([together, timeout] { together->arrive_and_wait(timeout); });
    if (together->arrive_and_wait(timeout)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "gave up after " << timeout.count()
                                         << " ms waiting for the runtime's tasks to end";
}

}  // namespace qv::testing
