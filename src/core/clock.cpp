/*
 * Supplies the real time behind clock() while no replacement is installed, by forwarding to the
 * standard clocks and the standard thread sleep.
 */
#include "core/clock.h"

#include <thread>

namespace qv {
namespace {
class SystemClock final : public Clock {
public:
    std::int64_t unix_now() override {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    std::chrono::system_clock::time_point system_now() override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point steady_now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};
}  // namespace

template <>
Clock& Injected<Clock>::default_instance() {
    // Constructed on first use, so code that runs during static initialisation, as in
    // process_time.cpp, can already ask for the time.
    static SystemClock c;
    return c;
}
}  // namespace qv
