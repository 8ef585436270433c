// Waiting in a test for something another thread brings about: the condition is looked at every
// couple of milliseconds until it holds or a generous deadline passes. The test goes on as soon as
// the work is done, and when it never is the test fails, naming what it waited for, instead of
// hanging.
//
//     ASSERT_TRUE(testing::wait_until("the usage event", [&] { return !usage_events().empty(); }));
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <thread>

namespace qv::testing {

// Far longer than any awaited step takes, even on a loaded machine or under Wine.
inline constexpr std::chrono::milliseconds kWaitDeadline = std::chrono::seconds(30);

template <class Condition>
::testing::AssertionResult wait_until(std::string_view what, Condition&& holds,
                                      std::chrono::milliseconds timeout = kWaitDeadline) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return ::testing::AssertionFailure() << "gave up after " << timeout.count() << " ms waiting for " << what;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return ::testing::AssertionSuccess();
}

}  // namespace qv::testing
