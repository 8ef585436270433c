#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/console.h"
#include "core/thread_guard.h"

namespace qv {
namespace {

TEST(GuardedThread, TheBodyRunsOnAThreadOfItsOwnAndAThrowReachesTheFeature) {
    CapturingConsole console;
    ScopedConsole scoped{console};
    // Each thread owns a share of its promise: the test may end while the thread is still unwinding.
    auto ran_on = std::make_shared<std::promise<std::thread::id>>();
    auto id = ran_on->get_future();
    ASSERT_TRUE(start_guarded_thread("Worker", [ran_on] { ran_on->set_value(std::this_thread::get_id()); }).ok());
    EXPECT_NE(id.get(), std::this_thread::get_id());

    auto reported = std::make_shared<std::promise<std::string>>();
    auto what = reported->get_future();
    ASSERT_TRUE(start_guarded_thread("Worker", [] { throw std::runtime_error("boom"); },
                                     [reported](const std::string& w) { reported->set_value(w); })
                    .ok());
    EXPECT_EQ(what.get(), "boom");
}

}  // namespace
}  // namespace qv
