#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/lock.h"

namespace qv {
namespace {

TEST(Error, ContextChainsOutermostFirst) {
    Result<int> r = Error("disk full");
    auto wrapped = std::move(r).context("Failed to create mappings table");
    ASSERT_FALSE(wrapped.ok());
    EXPECT_EQ(wrapped.error().message(), "Failed to create mappings table");
    EXPECT_EQ(wrapped.error().full(), "Failed to create mappings table: disk full");
}

TEST(Guarded, HolderThatThrowsLeavesTheLockFoundBroken) {
    Guarded<int> g(1);
    try {
        auto l = g.lock();
        ASSERT_TRUE(l.ok());
        **l = 2;
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    auto again = g.lock();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message(), kPoisonedLockText);
}

TEST(Guarded, NormalReleaseKeepsTheLockUsable) {
    Guarded<int> g(1);
    { auto l = g.lock(); ASSERT_TRUE(l.ok()); **l = 5; }
    auto l = g.lock();
    ASSERT_TRUE(l.ok());
    EXPECT_EQ(**l, 5);
}

TEST(FakeClock, SleepAdvancesBothClocks) {
    FakeClock c(1000);
    auto s0 = c.steady_now();
    c.sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(c.unix_now(), 1002);
    EXPECT_EQ(c.steady_now() - s0, std::chrono::milliseconds(2500));
}

}  // namespace
}  // namespace qv

#include "core/secret.h"

namespace qv {
namespace {

TEST(SecretString, MovingAShortSecretLeavesNothingOfItBehind) {
    alignas(SecretString) unsigned char storage[sizeof(SecretString)];
    auto* original = new (storage) SecretString(std::string("4821"));
    SecretString moved(std::move(*original));
    original->~SecretString();
    const std::string raw(reinterpret_cast<const char*>(storage), sizeof storage);
    EXPECT_EQ(raw.find("821"), std::string::npos);
    EXPECT_EQ(moved.view(), "4821");
}

TEST(SecretString, MoveAssignmentWipesTheSource) {
    SecretString a(std::string("pin9"));
    SecretString b;
    b = std::move(a);
    EXPECT_EQ(b.view(), "pin9");
    EXPECT_TRUE(a.empty());
}

}  // namespace
}  // namespace qv

#include "core/console.h"
#include "core/thread_guard.h"

namespace qv {
namespace {

TEST(ThreadGuard, AThrowStaysInsideItsThreadAndIsHandedToTheFeature) {
    CapturingConsole console;
    ScopedConsole scoped{console};
    std::vector<std::string> reported;
    std::thread t(guarded("Worker", [] { throw std::runtime_error("boom"); },
                          [&](const std::string& what) { reported.push_back(what); }));
    t.join();
    std::thread u(guarded("Other worker", [] { throw 7; }));
    u.join();
    EXPECT_EQ(reported, std::vector<std::string>{"boom"});
    EXPECT_EQ(console.err_text(), "[ERROR] Worker failed: boom\n[ERROR] Other worker failed: unknown exception\n");
}

TEST(ThreadGuard, AFailureReportThatThrowsIsOnlyPrinted) {
    CapturingConsole console;
    ScopedConsole scoped{console};
    EXPECT_FALSE(run_guarded("Task", [] { throw std::runtime_error("first"); },
                             [](const std::string&) { throw std::runtime_error("second"); }));
    EXPECT_EQ(console.err_text(),
              "[ERROR] Task failed: first\n[ERROR] Task failed: its failure report threw too: second\n");
    EXPECT_TRUE(run_guarded("Task", [] {}));
}

}  // namespace
}  // namespace qv
