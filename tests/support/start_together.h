// Lets a fixed number of threads wait until all of them have arrived, then go on together.
//
// Built on a mutex and a condition variable rather than std::barrier: under Wine, threads waiting
// on std::barrier in the MinGW build (libstdc++'s atomic wait without futexes) now and then were
// never woken, which hung the tests that used it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qv::testing {

class StartTogether {
public:
    explicit StartTogether(int count) : left_(count) {}

    // True once every thread has arrived; false when they did not all arrive within `timeout`
    // (the test then fails instead of hanging).
    bool arrive_and_wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(m_);
        if (--left_ <= 0) {
            cv_.notify_all();
            return true;
        }
        return cv_.wait_for(lock, timeout, [this] { return left_ <= 0; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int left_;
};

}  // namespace qv::testing
