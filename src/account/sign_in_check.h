// When the main loop checks the stored sign-in again, and what a check's result means for the next
// one. A pure schedule on the injected monotonic clock: the first check is due at once, a check that
// got an answer is followed by the next one 900 s later, and a check that got no answer (network
// trouble, a service outage) is retried sooner with a doubling back-off (60 s, 120 s, ... capped at
// 900 s) so that a dead network is not asked every turn and a short outage is not waited out for
// fifteen minutes.
//
// Threading: owned by the main loop; not locked.
#pragma once

#include <chrono>
#include <optional>

#include "core/error.h"

namespace qv {

enum class SignInCheckOutcome {
    Kept,        // the sign-in stays (validated, refreshed, or kept for offline grace)
    SignedOut,   // the sign-in is over: the service refused it and it has been ended, or it is gone
    NoAnswer,    // the check could not be made; the sign-in stays
};

// check_token_validity's result read as an outcome.
SignInCheckOutcome classify_sign_in_check(const Result<bool>& result);

class SignInCheckSchedule {
public:
    static constexpr std::chrono::seconds kInterval{900};
    static constexpr std::chrono::seconds kFirstRetry{60};

    // True when a check should start now (never while one is running).
    bool due() const;
    // A check starts (on a worker).
    void started();
    // The check's outcome arrived (on the main loop).
    void finished(SignInCheckOutcome outcome);
    // When the next check is due; none before the first check.
    std::optional<std::chrono::steady_clock::time_point> next_due() const { return next_due_; }
    int consecutive_failures() const { return failures_; }

private:
    std::optional<std::chrono::steady_clock::time_point> next_due_;
    bool running_ = false;
    int failures_ = 0;
};

}  // namespace qv
