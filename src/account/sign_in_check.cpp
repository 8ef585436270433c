/*
 * Turns a check's result into an outcome and paces the checks from it: the caller asks due(),
 * calls started(), and reports to finished(), which alone clears the running flag.
 */
#include "account/sign_in_check.h"

#include <algorithm>

#include "core/clock.h"

namespace qv {

SignInCheckOutcome classify_sign_in_check(const Result<bool>& result) {
    if (!result.ok()) return SignInCheckOutcome::NoAnswer;
    return *result ? SignInCheckOutcome::Kept : SignInCheckOutcome::SignedOut;
}

bool SignInCheckSchedule::due() const {
    if (running_) return false;
    return !next_due_ || clock().steady_now() >= *next_due_;
}

void SignInCheckSchedule::started() { running_ = true; }

void SignInCheckSchedule::finished(SignInCheckOutcome outcome) {
    running_ = false;
    const auto now = clock().steady_now();
    if (outcome == SignInCheckOutcome::NoAnswer) {
        ++failures_;
        auto wait = kFirstRetry;
        // A third failure in a row doubles 60 s twice, to 240 s; a fifth reaches 960 s, cut to 900
        // s below.
        for (int i = 1; i < failures_ && wait < kInterval; ++i) wait *= 2;
        next_due_ = now + std::min<std::chrono::seconds>(wait, kInterval);
        return;
    }
    failures_ = 0;
    next_due_ = now + kInterval;
}

}  // namespace qv
