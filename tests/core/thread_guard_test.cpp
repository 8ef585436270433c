#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/console.h"
#include "core/thread_guard.h"
#include "support/wait_until.h"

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

    // The threads are detached: the test ends only once each has let go of its closure, that is,
    // once its body and the handling of its exception are over. A process ending while a thread is
    // still unwinding can wait forever under Windows for the unwinder's lock that thread held.
    EXPECT_TRUE(testing::wait_until("the first worker to let go of its closure",
                                    [&] { return ran_on.use_count() == 1; }));
    EXPECT_TRUE(testing::wait_until("the throwing worker to let go of its closure",
                                    [&] { return reported.use_count() == 1; }));
}

}  // namespace
}  // namespace qv
