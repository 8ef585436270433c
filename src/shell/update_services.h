// The updater wired to the rest of the program: toasts through the toast channel, the update window
// (on whatever thread asks for it, with that thread's own ImGui context), the shutdown request, and
// the main loop's timer for the periodic check. The checks themselves are started by the update
// wiring, each on a thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "update/policy.h"

namespace qv {

// Builds the services on a client factory (the composition root passes one that makes an
// UpdaterClient on the platform HTTP client and the site's base address).
update::UpdateServices make_update_services(std::function<update::UpdateResult<update::UpdaterClient>()> make_client);

// The main loop's update timer: due `hours` (at least one) after the loop's first turn or after
// the last periodic check it started; while the updater's schedule says not due, asked again on
// every turn. Main thread only.
class PeriodicUpdateTimer {
public:
    // Starts the period (the end of the loop's first turn).
    void start(std::chrono::steady_clock::time_point now) { started_ = now; }
    // Whether to start a periodic check now; restarts the period when it answers true.
    // schedule_due is asked only once the period has run out.
    bool poll(std::chrono::steady_clock::time_point now, std::uint32_t hours, const std::function<bool()>& schedule_due);

private:
    std::optional<std::chrono::steady_clock::time_point> started_;
};

}  // namespace qv
