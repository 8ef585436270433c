/*
 * Holds two independent grounds for accepting a link, a waiting window and a recent page opening,
 * under one mutex; either ground alone makes pending() true.
 */
#include "account/sign_in_gate.h"

#include <string>

#include "core/clock.h"
#include "log/logging.h"

namespace qv {

void SignInGate::page_opened() {
    std::lock_guard l(m_);
    page_opened_at_ = clock().steady_now();
}

void SignInGate::set_window_waiting(bool waiting) {
    std::lock_guard l(m_);
    window_waiting_ = waiting;
}

void SignInGate::sign_in_completed() {
    std::lock_guard l(m_);
    // Ends the page's ground only; a waiting window still counts until set_window_waiting(false).
    page_opened_at_.reset();
}

bool SignInGate::pending() {
    std::lock_guard l(m_);
    if (window_waiting_) return true;
    return page_opened_at_ && clock().steady_now() - *page_opened_at_ < kPageOpenWindow;
}

void log_ignored_sign_in_link(std::string_view link) {
    debug_log("[WARN] Ignored a qvell://auth link (" + std::to_string(link.size()) +
              " chars): no sign-in started by this program is pending");
}

}  // namespace qv
