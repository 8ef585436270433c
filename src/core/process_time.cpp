/*
 * Keeps the time origin as a tick count in one atomic and measures uptime against it on the steady
 * time of clock(). The first call of start_ticks reads the clock; later ones return the stored
 * count, which the test class replaces and restores.
 */
#include "core/process_time.h"

#include <atomic>

#include "core/clock.h"

namespace qv {

namespace {

std::atomic<std::chrono::steady_clock::rep>& start_ticks() {
    static std::atomic<std::chrono::steady_clock::rep> ticks{
        clock().steady_now().time_since_epoch().count()};
    return ticks;
}

// Fixes the origin while static objects are constructed, before main() starts.
[[maybe_unused]] const bool g_start_fixed = (start_ticks(), true);

}  // namespace

std::chrono::steady_clock::time_point process_start() noexcept {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(start_ticks().load(std::memory_order_relaxed)));
}

double seconds_since_start() noexcept {
    auto elapsed = clock().steady_now() - process_start();
    // Whole seconds and the remainder are converted separately: 2.5 s gives 2 plus 500000000 /
    // 1e9.
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

// previous_ is read before the body overwrites the origin, so nested objects must end in reverse
// order.
ScopedProcessStartForTesting::ScopedProcessStartForTesting(std::chrono::steady_clock::time_point start)
    : previous_(process_start()) {
    start_ticks().store(start.time_since_epoch().count());
}

ScopedProcessStartForTesting::~ScopedProcessStartForTesting() {
    start_ticks().store(previous_.time_since_epoch().count());
}

}  // namespace qv
