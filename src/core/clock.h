// Time and waiting, injected so that timers (30 s snapshots, 50 ms waits, 2 s caches, retries)
// run instantly in tests. Production code asks clock() for the time and sleeps through it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "core/injected.h"

namespace qv {

class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock time in whole Unix seconds (UTC).
    virtual std::int64_t unix_now() = 0;
    // Wall-clock time with sub-second precision, for local-time stamps in file names and logs.
    virtual std::chrono::system_clock::time_point system_now() = 0;
    // Monotonic time for intervals and caches.
    virtual std::chrono::steady_clock::time_point steady_now() = 0;
    virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

inline Clock& clock() { return Injected<Clock>::get(); }
using ScopedClock = Injected<Clock>::Scoped;

// A clock that moves only when told to (sleep_for advances it).
class FakeClock final : public Clock {
public:
    explicit FakeClock(std::int64_t unix_seconds = 1'700'000'000) {
        system_ = std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
    }
    std::int64_t unix_now() override {
        std::lock_guard l(m_);
        return std::chrono::duration_cast<std::chrono::seconds>(system_.time_since_epoch()).count();
    }
    std::chrono::system_clock::time_point system_now() override {
        std::lock_guard l(m_);
        return system_;
    }
    std::chrono::steady_clock::time_point steady_now() override {
        std::lock_guard l(m_);
        return steady_;
    }
    void sleep_for(std::chrono::milliseconds d) override { advance(d); }

    void advance(std::chrono::milliseconds d) {
        std::lock_guard l(m_);
        system_ += d;
        steady_ += d;
    }
    void set_unix(std::int64_t unix_seconds) {
        std::lock_guard l(m_);
        system_ = std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
    }

private:
    std::mutex m_;
    std::chrono::system_clock::time_point system_;
    std::chrono::steady_clock::time_point steady_{};
};

}  // namespace qv
