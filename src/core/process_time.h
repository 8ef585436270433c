// The program's time origin: uptime is counted from the start of the process.
#pragma once

#include <chrono>

namespace qv {

// The monotonic instant (clock().steady_now()) at which the program started. It is fixed during
// static initialisation, before main() runs, so the uptime counts from the start of the process and
// not from the first log call.
std::chrono::steady_clock::time_point process_start() noexcept;
// Seconds elapsed since process_start(): whole seconds plus nanoseconds / 10^9.
double seconds_since_start() noexcept;

// Tests: moves the time origin (for example to a FakeClock's steady time) for the life of the object.
class ScopedProcessStartForTesting {
public:
    explicit ScopedProcessStartForTesting(std::chrono::steady_clock::time_point start);
    ~ScopedProcessStartForTesting();
    ScopedProcessStartForTesting(const ScopedProcessStartForTesting&) = delete;
    ScopedProcessStartForTesting& operator=(const ScopedProcessStartForTesting&) = delete;

private:
    std::chrono::steady_clock::time_point previous_;
};

}  // namespace qv
